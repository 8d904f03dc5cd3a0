/*
 * Operates the settings dialog like a user and checks three results: the texts that appear in the
 * chat panel, the settings file and the key store. A typical test stores starting values, builds
 * the page, opens the dialog, notes how many texts the panel holds, acts, and compares the texts
 * added since. Tests with several cases destroy the page at the end of a round, so the next one
 * starts without its dialog or texts. Held reads, a failing key store and an unwritable settings
 * file stage the situations that a plain click cannot.
 */
#include "DialogFixture.h"
#include "UrlRecorder.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

namespace {

// A widget with no effect, or with an effect of another kind, counts as fully opaque.
double opacityOf(QWidget* w) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

class SettingsDialogTest : public DialogFixture {
protected:
    // Reads through its own QSettings and not through the page. Nullopt means the value is absent,
    // which differs from a stored empty string, the result expected after saving an empty address.
    std::optional<QString> storedProxy() {
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        const QVariant v = s.value(QStringLiteral("ProxyUrl"));
        return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    // The QSettings object writes its pending change when it is destroyed, so the value is in the
    // file once this returns.
    void setStoredProxy(const QString& proxy) {
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        s.setValue(QStringLiteral("ProxyUrl"), proxy);
    }
    // Callers assert the result before using it, because the dialog may fail to open.
    ContentDialog* openSettings() {
        page->SettingsBtn->click();
        return waitForDialog();
    }
    // Finds line edits by object name and gives null for a widget of another type; the check box
    // and the multi-line prompt are looked up separately.
    static QLineEdit* field(ContentDialog* d, const char* name) {
        return d->content()->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
};

TEST_F(SettingsDialogTest, TheDialogShowsTheStoredValuesInItsSixChildrenAndTheSectionBelow) {
    // Stored before the page and the dialog are built, so both start from these values.
    setStoredProxy(QStringLiteral("http://192.168.1.10:5550"));
    setStoredKey(QStringLiteral("sk-stored"));
    makePage();
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title(), QStringLiteral("Настройки"));
    EXPECT_EQ(d->primaryButton()->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(d->secondaryButton()->text(), QStringLiteral("Отмена"));

    // Direct children come in the order they were added, so the indexes below also fix the order
    // from top to bottom.
    const QList<QWidget*> children = d->content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The six, then the collapsed "Дополнительно" section.
    ASSERT_EQ(children.size(), 7);
    EXPECT_EQ(children[6]->objectName(), QStringLiteral("advanced"));
    // A cast gives null when the child at that place has another type; the assertion below stops
    // the test before such a pointer is used.
    auto* proxyLabel = qobject_cast<QLabel*>(children[0]);
    auto* srv = qobject_cast<QLineEdit*>(children[1]);
    auto* keyLabel = qobject_cast<QLabel*>(children[2]);
    auto* key = qobject_cast<QLineEdit*>(children[3]);
    auto* note = qobject_cast<QLabel*>(children[4]);
    auto* link = qobject_cast<QPushButton*>(children[5]);
    ASSERT_TRUE(proxyLabel && srv && keyLabel && key && note && link);

    EXPECT_EQ(proxyLabel->text(), QStringLiteral("Адрес прокси (ПК):"));
    EXPECT_EQ(srv->text(), QStringLiteral("http://192.168.1.10:5550"));
    EXPECT_EQ(srv->placeholderText(), QStringLiteral("http://0.0.0.0:5550"));
    EXPECT_EQ(srv->minimumWidth(), 300);
    EXPECT_EQ(keyLabel->text(), QStringLiteral("API-ключ OpenAI (sk-…):"));
    EXPECT_EQ(key->text(), QStringLiteral("sk-stored"));
    // Password echo changes only what is painted: text() still returns the real key, which is why
    // it could be compared above.
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(key->placeholderText(), QStringLiteral("sk-************************"));
    EXPECT_EQ(key->minimumWidth(), 300);
    EXPECT_EQ(note->text(),
              QStringLiteral("Если ключ пустой — запросы пойдут через прокси (если указан). Если ключ "
                             "заполнен и прокси пуст — будет прямой доступ к OpenAI."));
    EXPECT_TRUE(note->wordWrap());
    // A font sized in points reports -1 here, so this also proves that the size was set in pixels.
    EXPECT_EQ(note->font().pixelSize(), 12);
    EXPECT_DOUBLE_EQ(opacityOf(note), 0.7);
    EXPECT_EQ(link->text(), QStringLiteral("Как настроить подключение (краткая инструкция)"));
    EXPECT_EQ(link->font().pixelSize(), 12);
    EXPECT_DOUBLE_EQ(opacityOf(link), 0.85);
    EXPECT_TRUE(link->styleSheet().contains(QStringLiteral("#00BFFF")));
    auto* stack = qobject_cast<QVBoxLayout*>(d->content()->layout());
    ASSERT_TRUE(stack);
    // The alignment belongs to the layout item, not to the button. Left-aligned, the link keeps
    // its own width instead of stretching across the dialog.
    EXPECT_EQ(stack->itemAt(stack->indexOf(link))->alignment(), Qt::AlignLeft);
    // The gaps between the children: 4 under the labels, 12 under the proxy, 8 around the note.
    EXPECT_EQ(srv->y() - (proxyLabel->y() + proxyLabel->height()), 4);
    // A gap is the top of the lower widget minus the bottom of the upper one. A box at y 20 with
    // height 30 ends at 50, so this label would have to start at 62.
    EXPECT_EQ(keyLabel->y() - (srv->y() + srv->height()), 12);
    EXPECT_EQ(note->y() - (key->y() + key->height()), 8);
    EXPECT_EQ(link->y() - (note->y() + note->height()), 8);
}

TEST_F(SettingsDialogTest, WithNothingStoredBothFieldsAreEmpty) {
    // With no key stored, building the page brings up the first-run prompt.
    setStoredKey(std::nullopt);
    keys->failing = false;
    makePage();
    // The first-run prompt opens first: skip it.
    ContentDialog* prompt = waitForDialog();
    ASSERT_TRUE(prompt);
    QTest::keyClick(prompt, Qt::Key_Escape);
    // The settings can open only after the prompt has gone, since one dialog is allowed at a time.
    ASSERT_TRUE(waitForNoDialog());
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    EXPECT_TRUE(field(d, "srvBox")->text().isEmpty());
    EXPECT_TRUE(field(d, "keyBox")->text().isEmpty());
}

TEST_F(SettingsDialogTest, OutcomesOfASave) {
    // One row holds the typed texts, the values that must be stored afterwards and the exact panel
    // texts in order.
    struct Case {
        const char* name;
        const char* proxy;
        const char* key;
        QString storedProxy;
        std::optional<QString> storedKey;
        // Titles and messages alternate, so one message takes two entries and a warning followed
        // by a success takes four.
        std::vector<QString> shown;
    };
    const QString sys = QStringLiteral("Система");
    const QString cleared = QStringLiteral("Прокси сохранён. API-ключ очищен.");
    const QString saved = QStringLiteral("Прокси и API-ключ сохранены.");
    const QString warning = QStringLiteral(
        "Похоже, что это не похоже на ключ OpenAI (ожидается префикс sk-). Сохранён как есть.");
    // Both fields are trimmed, but the address keeps its final slash. The key "  sk-new  " becomes
    // "sk-new" and gives two texts. " SK-upper " becomes "SK-upper", fails the case-sensitive
    // check for sk- and gives four, yet it is stored all the same.
    const Case cases[] = {
        {"both empty", "", "", QString(), std::nullopt, {sys, cleared}},
        {"address, empty key",
         "  http://10.0.0.2:5550/  ",
         "",
         QStringLiteral("http://10.0.0.2:5550/"),
         std::nullopt,
         {sys, cleared}},
        {"key of spaces counts as empty",
         "http://a",
         "    ",
         QStringLiteral("http://a"),
         std::nullopt,
         {sys, cleared}},
        {"prefixed key", "", "  sk-new  ", QString(), QStringLiteral("sk-new"), {sys, saved}},
        {"other key warns first",
         "http://b",
         " SK-upper ",
         QStringLiteral("http://b"),
         QStringLiteral("SK-upper"),
         {QStringLiteral("Ошибка"), warning, sys, saved}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old values are planted in both places, so an empty result proves that the save cleared
        // them.
        setStoredProxy(QStringLiteral("http://old:5550"));
        setStoredKey(QStringLiteral("sk-old"));
        makePage();
        ContentDialog* d = openSettings();
        ASSERT_TRUE(d);
        field(d, "srvBox")->setText(QString::fromUtf8(c.proxy));
        field(d, "keyBox")->setText(QString::fromUtf8(c.key));
        // Counted just before the click, so texts already in the panel stay out of the comparison.
        const size_t before = panelTexts().size();
        QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
        // Waits for the expected number of texts first; settling afterwards gives a surplus
        // message time to show up and break the exact comparison.
        ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= c.shown.size(); }));
        settle();
        EXPECT_EQ(textsSince(before), c.shown);
        EXPECT_EQ(storedProxy(), c.storedProxy);
        EXPECT_EQ(storedKey(), c.storedKey);
        // Ends this round's page before the next round stores new values.
        page.reset();
    }
}

TEST_F(SettingsDialogTest, SavingAtOnceStoresTheSameValuesAgain) {
    setStoredProxy(QStringLiteral("http://pc:5550"));
    // This key lacks the sk- prefix. Saving it untouched judges it again, so four texts come:
    // error title, warning, system title and success, with the messages at indexes 1 and 3.
    setStoredKey(QStringLiteral("legacy-key"));
    makePage();
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    const size_t before = panelTexts().size();
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= 4; }));
    EXPECT_EQ(textsSince(before)[1],
              QStringLiteral(
                  "Похоже, что это не похоже на ключ OpenAI (ожидается префикс sk-). Сохранён как есть."));
    EXPECT_EQ(textsSince(before)[3], QStringLiteral("Прокси и API-ключ сохранены."));
    EXPECT_EQ(storedProxy(), QStringLiteral("http://pc:5550"));
    EXPECT_EQ(storedKey(), QStringLiteral("legacy-key"));
}

TEST_F(SettingsDialogTest, CancelEscapeAndClosingChangeNothing) {
    // Round 0 uses the cancel button, round 1 presses Escape inside a field and round 2 closes the
    // dialog from code.
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        setStoredProxy(QStringLiteral("http://old:5550"));
        setStoredKey(QStringLiteral("sk-old"));
        makePage();
        ContentDialog* d = openSettings();
        ASSERT_TRUE(d);
        // Both fields are changed, so a save by mistake would show in the file as well as in the
        // key store.
        field(d, "srvBox")->setText(QStringLiteral("http://new"));
        field(d, "keyBox")->setText(QString());
        const size_t before = panelTexts().size();
        if (how == 0)
            QTest::mouseClick(d->secondaryButton(), Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(field(d, "srvBox"), Qt::Key_Escape);
        else
            d->close();
        ASSERT_TRUE(waitForNoDialog());
        // Gives a late message or write time to appear before the test concludes that nothing
        // happened.
        settle();
        EXPECT_TRUE(textsSince(before).empty());
        EXPECT_EQ(storedProxy(), QStringLiteral("http://old:5550"));
        EXPECT_EQ(storedKey(), QStringLiteral("sk-old"));
        page.reset();
    }
}

TEST_F(SettingsDialogTest, AKeyringThatRefusesTheKeyIsReportedAndTheAppGoesOn) {
    makePage();
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    // Switched on after the dialog has opened, so its own read of the key still succeeds and just
    // the save fails.
    keys->failing = true;
    // The address box stays empty. Saving it stores an empty string, which is not equal to
    // nullopt, so the later check on the address proves that it was written.
    field(d, "keyBox")->setText(QStringLiteral("sk-new"));
    const size_t before = panelTexts().size();
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= 2; }));
    settle();
    // Exactly two texts: no success message may follow the failure.
    EXPECT_EQ(textsSince(before),
              (std::vector<QString>{QStringLiteral("Ошибка"),
                                    QStringLiteral("Не удалось сохранить API-ключ: Хранилище "
                                                   "ключей недоступно.")}));
    // The proxy was stored before the key, and the dialog opens again.
    EXPECT_EQ(storedProxy(), QString());
    keys->failing = false;
    EXPECT_TRUE(openSettings());
}

TEST_F(SettingsDialogTest, OnlyOneDialogAtATime) {
    makePage();
    // The handler is called twice in a row with no wait between, so the second call arrives while
    // the first is still under way.
    page->SettingsBtn_Click();
    page->SettingsBtn_Click();
    ASSERT_TRUE(waitForDialog());
    settle();
    EXPECT_EQ(openDialogs().size(), 1u);
}

// The first-run prompt's keyring read counts as an open dialog, and so does the settings
// dialog's: one dialog opens, never two.
TEST_F(SettingsDialogTest, OnlyOneDialogAlsoWhileTheKeyringIsRead) {
    // One row tells which key is stored, which of the two dialogs starts first and which one must
    // win.
    struct Case {
        const char* name;
        std::optional<QString> key;
        bool clickDuringTheRead; // else: the prompt is started again during the dialog's read
        QString opens;           // the dialog's title, or empty for none
    };
    const Case cases[] = {
        {"settings clicked while the prompt reads, no key", std::nullopt, true,
         QStringLiteral("API-ключ OpenAI")},
        // The prompt finds a key and shows nothing: the click is not lost.
        {"settings clicked while the prompt reads, a key", QStringLiteral("sk-stored"), true,
         QStringLiteral("Настройки")},
        {"prompt started while the settings dialog reads", std::nullopt, false, QStringLiteral("Настройки")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStoredKey(c.key);
        if (c.clickDuringTheRead) {
            // Held before the page is built, so the prompt's read at startup hangs and the click
            // below lands in the middle of it.
            keys->holdReads();
            makePage();
            page->SettingsBtn->click();
        } else {
            // Past the prompt, then the settings dialog's read is held and the prompt runs again.
            setStoredKey(QStringLiteral("sk-stored"));
            // A key is stored at this point, so the prompt finds it and shows nothing.
            makePage();
            settle();
            // This row has no key, so the prompt restarted below would have a reason to open. That
            // makes the single settings dialog at the end a real result.
            setStoredKey(c.key);
            keys->holdReads();
            page->SettingsBtn->click();
            // Started without waiting for it: its read is held, so waiting here would block before
            // the release below.
            page->EnsureApiKeyAsync();
        }
        settle();
        // While the reads are held, neither dialog may be on screen.
        EXPECT_TRUE(openDialogs().empty());
        keys->releaseReads();
        if (c.opens.isEmpty()) {
            settle();
            EXPECT_TRUE(openDialogs().empty());
        } else {
            ContentDialog* d = waitForDialog();
            ASSERT_TRUE(d);
            EXPECT_EQ(d->title(), c.opens);
        }
        // Every read has ended: still one dialog at most.
        ASSERT_TRUE(waitUntil([&] { return keys->readsDone == keys->reads; }));
        settle();
        // Checked again once the reads have finished, because the losing side could still open its
        // dialog late.
        EXPECT_EQ(openDialogs().size(), c.opens.isEmpty() ? 0u : 1u);
        page.reset();
        ASSERT_TRUE(waitForNoDialog());
    }
}

// A click on «Настройки» right as the prompt closes, while it still stores the key: the settings
// dialog opens once the key is stored, and shows it.
TEST_F(SettingsDialogTest, AClickAsThePromptClosesOpensTheSettingsWithTheNewKey) {
    // No key is stored, so the prompt opens and can take the typed one.
    setStoredKey(std::nullopt);
    makePage();
    ContentDialog* prompt = waitForDialog();
    ASSERT_TRUE(prompt);
    typeText(prompt->content(), QStringLiteral("sk-typed"));
    QTest::mouseClick(prompt->primaryButton(), Qt::LeftButton);
    // Follows the prompt's button directly, with no wait, so the click can meet a key that is
    // still being stored.
    page->SettingsBtn->click();
    ContentDialog* d = waitForDialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title(), QStringLiteral("Настройки"));
    // Seeing the typed key here proves that the dialog read the store after the prompt had written
    // to it.
    EXPECT_EQ(field(d, "keyBox")->text(), QStringLiteral("sk-typed"));
    settle();
    // Settling first would reveal a second dialog opened by a delayed reaction to the same click.
    EXPECT_EQ(openDialogs().size(), 1u);
}

// A settings file that cannot be written: the failure is shown, the key is not touched and the
// page keeps the address that is on disk.
TEST_F(SettingsDialogTest, AFailedWriteOfTheAddressIsShownAndLeavesTheKey) {
    // One row makes the settings file unwritable in its own way and tells which address the page
    // must report afterwards.
    struct Case {
        const char* name;
        std::function<bool()> block;         // false: cannot be made here
        std::optional<QString> addressAfter; // what the page goes on with
    };
    const QString configDir = QFileInfo(ctx.settingsFile).path();
    const QString old = QStringLiteral("http://old:5550");
    const Case cases[] = {
        {"Quillet.ini is a folder", [&] { return QDir().mkpath(ctx.settingsFile); }, std::nullopt},
        {"the config folder is a file",
         [&] {
             // Puts a plain file where the folder should be, so the settings path inside it cannot
             // exist.
             QFile f(configDir);
             return f.open(QIODevice::WriteOnly);
         },
         std::nullopt},
        {"Quillet.ini refuses writes",
         [&] {
             // The old address has to be written before the protection is set; it is what the page
             // must still report after the failed save.
             setStoredProxy(old);
             return setWriteProtected(ctx.settingsFile, true);
         },
         old},
    };
    // However the test ends, the temporary folder can be removed again.
    struct Unblock {
        // A failed assertion leaves the test early, but this destructor still runs and lifts the
        // protection.
        QString path;
        ~Unblock() { setWriteProtected(path, false); }
    } unblock{ctx.settingsFile};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before may have left a folder or a plain file at this path. Each of the two
        // calls deals with one of these, so the next block starts from nothing.
        QDir(configDir).removeRecursively();
        QFile::remove(configDir);
        if (!c.block()) {
            // No immutable flag on this file system (or no right to set it): nothing to try.
            std::fprintf(stderr, "skipped \"%s\": cannot make a file refuse writes here\n", c.name);
            continue;
        }
        setStoredKey(QStringLiteral("sk-old"));
        makePage();
        ContentDialog* d = openSettings();
        ASSERT_TRUE(d);
        field(d, "srvBox")->setText(QStringLiteral("http://new:5550"));
        // Clearing the key would erase "sk-old" if the save went on after the failed address, so
        // the surviving key shows that it stopped there.
        field(d, "keyBox")->setText(QString());
        const size_t before = panelTexts().size();
        QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= 2; }));
        settle();
        EXPECT_EQ(textsSince(before),
                  (std::vector<QString>{QStringLiteral("Ошибка"),
                                        QStringLiteral("Не удалось сохранить адрес прокси: Не удалось "
                                                       "записать файл настроек «") +
                                            ctx.settingsFile + QStringLiteral("».")}));
        EXPECT_EQ(storedKey(), QStringLiteral("sk-old"));
        // The page must not go on with the typed address. It reports nothing in the first two
        // cases and the old address in the third.
        EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), c.addressAfter);
        page.reset();
        // Only the write-protected case expects an address, so this picks out the round whose file
        // must be unlocked before it can be deleted.
        if (c.addressAfter)
            setWriteProtected(ctx.settingsFile, false);
    }
    QFile::remove(configDir);
    QDir(configDir).removeRecursively();
}

TEST_F(SettingsDialogTest, TheBundledHelpPageOpensFromTheDataFolderAndTheDialogStaysOpen) {
    // Has to exist before the link is clicked, since the test reads the opened address from it.
    UrlRecorder launcher;
    makePage();
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    const size_t before = panelTexts().size();
    QTest::mouseClick(d->content()->findChild<QPushButton*>(QStringLiteral("helpLink")), Qt::LeftButton);
    ASSERT_EQ(launcher.opened.size(), 1);
    const QUrl url = launcher.opened.front();
    // The page must open from disk; toLocalFile() below gives a usable path only for such an
    // address.
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_TRUE(url.toLocalFile().startsWith(ctx.dataDir));
    // This local file hides the fixture's page for the rest of the test.
    QFile page(url.toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("Как настроить подключение")));
    EXPECT_TRUE(html.contains(QStringLiteral("http://192.168.1.10:5550")));
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(textsSince(before).empty());
}

TEST_F(SettingsDialogTest, AConfiguredHelpAddressOpensAsIsAndABadOneIsIgnored) {
    // The second address lacks the closing bracket of its IPv6 host, so strict parsing rejects it.
    for (const char* address : {"https://help.example/quillet", "http://[::1"}) {
        SCOPED_TRACE(address);
        // Created anew in each round, so the list of opened addresses starts empty.
        UrlRecorder launcher;
        ctx.deployment.helpUrl = QString::fromLatin1(address);
        makePage();
        ContentDialog* d = openSettings();
        ASSERT_TRUE(d);
        const size_t before = panelTexts().size();
        QTest::mouseClick(d->content()->findChild<QPushButton*>(QStringLiteral("helpLink")), Qt::LeftButton);
        // The expected result follows from the same strict parsing: a valid address must be opened
        // once and unchanged, an invalid one not at all.
        if (QUrl(QString::fromLatin1(address), QUrl::StrictMode).isValid())
            EXPECT_EQ(launcher.opened, QList<QUrl>{QUrl(QString::fromLatin1(address))});
        else
            EXPECT_TRUE(launcher.opened.isEmpty());
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(textsSince(before).empty());
        page.reset();
    }
}

// The "Дополнительно" section opens on its toggle, stores what was typed (trimmed), keeps the
// stored temperature when the typed one is no number from 0 to 2 and says why, and shows the
// stored values again after a restart.
TEST_F(SettingsDialogTest, TheModelsSettingsAreValidatedAndSurviveARestart) {
    // One row holds the typed temperature, the value that must be in the file afterwards and the
    // error text, if there is one.
    struct Case {
        const char* name;
        const char* temperature;
        QString storedTemperature;
        QString error; // empty: none
    };
    // The message names 1.2 as the kept value, which holds because the first row stores 1.2 and
    // the end of a round puts it back.
    const QString keptWhy =
        QStringLiteral("Температура «%1» не сохранена: нужно число от 0 до 2. Осталось 1.2.");
    // " 1,2 " is trimmed and its comma read as a decimal point, giving 1.2. The value 2.5 lies
    // above the range and leaves 1.2 in place, while 2 itself is still accepted.
    const Case cases[] = {
        {"in range, comma", " 1,2 ", QStringLiteral("1.2"), QString()},
        {"too high", "2.5", QStringLiteral("1.2"), keptWhy.arg(QStringLiteral("2.5"))},
        {"negative", "-0.1", QStringLiteral("1.2"), keptWhy.arg(QStringLiteral("-0.1"))},
        {"not a number", "тепло", QStringLiteral("1.2"), keptWhy.arg(QStringLiteral("тепло"))},
        {"empty", "", QStringLiteral("1.2"), keptWhy.arg(QString())},
        {"upper bound", "2", QStringLiteral("2"), QString()},
    };
    // A stored key keeps the first-run prompt away. The rounds leave the key field alone, so the
    // same key is saved again without a warning.
    setStoredKey(QStringLiteral("sk-stored"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePage();
        ContentDialog* d = openSettings();
        ASSERT_TRUE(d);
        auto* toggle = d->content()->findChild<QToolButton*>(QStringLiteral("advancedToggle"));
        auto* body = d->content()->findChild<QWidget*>(QStringLiteral("advancedBody"));
        ASSERT_TRUE(toggle && body);
        EXPECT_EQ(toggle->text(), QStringLiteral("Дополнительно"));
        // The section starts collapsed whenever the dialog is opened, so each round has to open it
        // first.
        EXPECT_FALSE(body->isVisible());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_TRUE(body->isVisible());
        field(d, "modelBox")->setText(QStringLiteral("  gpt-4.1  "));
        field(d, "temperatureBox")->setText(QString::fromUtf8(c.temperature));
        d->content()
            ->findChild<QPlainTextEdit*>(QStringLiteral("systemPromptBox"))
            ->setPlainText(QStringLiteral("\n Отвечай кратко.\nПо-русски. \n"));
        // The prompt typed above loses its outer spaces and line breaks, but the break between its
        // two sentences has to survive.
        d->content()->findChild<QCheckBox*>(QStringLiteral("streamBox"))->setChecked(true);
        const size_t before = panelTexts().size();
        QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
        // A valid temperature gives just the success pair; a rejected one puts an error pair in
        // front, which makes four.
        ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= (c.error.isEmpty() ? 2u : 4u); }));
        settle();
        const std::vector<QString> shown = textsSince(before);
        if (c.error.isEmpty()) {
            EXPECT_EQ(shown.size(), 2u);
        } else {
            // Asserted, not just expected, because the next lines index into the list.
            ASSERT_EQ(shown.size(), 4u);
            EXPECT_EQ(shown[0], QStringLiteral("Ошибка"));
            EXPECT_EQ(shown[1], c.error);
        }
        page.reset();

        // A restart reads them back from the file.
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        // Checked for the rejected temperatures too: a bad number does not stop the other three
        // settings from being stored.
        EXPECT_EQ(s.value(QStringLiteral("Model")).toString(), QStringLiteral("gpt-4.1"));
        EXPECT_EQ(s.value(QStringLiteral("Temperature")).toString(), c.storedTemperature);
        EXPECT_EQ(s.value(QStringLiteral("SystemPrompt")).toString(),
                  QStringLiteral("Отвечай кратко.\nПо-русски."));
        EXPECT_EQ(s.value(QStringLiteral("Stream")).toString(), QStringLiteral("true"));
        makePage();
        d = openSettings();
        ASSERT_TRUE(d);
        EXPECT_EQ(field(d, "modelBox")->text(), QStringLiteral("gpt-4.1"));
        EXPECT_EQ(field(d, "temperatureBox")->text(), c.storedTemperature);
        EXPECT_EQ(d->content()->findChild<QPlainTextEdit*>(QStringLiteral("systemPromptBox"))->toPlainText(),
                  QStringLiteral("Отвечай кратко.\nПо-русски."));
        EXPECT_TRUE(d->content()->findChild<QCheckBox*>(QStringLiteral("streamBox"))->isChecked());
        // Leaves through Cancel, so reading the values back does not store them again.
        QTest::mouseClick(d->secondaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForNoDialog());
        page.reset();
        // The next case starts from 1.2.
        s.setValue(QStringLiteral("Temperature"), QStringLiteral("1.2"));
        // Writes the value out before the next round builds its page; without it the round after
        // "upper bound" would begin at 2.
        s.sync();
    }
}

TEST_F(SettingsDialogTest, WithNothingStoredTheSectionShowsTheDefaults) {
    makePage();
    ContentDialog* d = openSettings();
    ASSERT_TRUE(d);
    // Nothing was written to the settings beforehand, so these values are the built-in defaults.
    EXPECT_EQ(field(d, "modelBox")->text(), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(field(d, "temperatureBox")->text(), QStringLiteral("0.7"));
    EXPECT_TRUE(
        d->content()->findChild<QPlainTextEdit*>(QStringLiteral("systemPromptBox"))->toPlainText().isEmpty());
    EXPECT_FALSE(d->content()->findChild<QCheckBox*>(QStringLiteral("streamBox"))->isChecked());
}
