/*
 * Checks when the page asks for an OpenAI key and what follows from the user's answer, both in the
 * key store and in the texts of the conversation. A test first puts the store in the state it
 * needs, then calls makePage, because the key is looked up while the page is being built. It then
 * finds the dialog among the top-level widgets, answers it and compares the result. Loops drop the
 * page at the end of a round so that the next one starts with no dialog. One test replaces the
 * in-memory store with the system keyring.
 */
#include "DialogFixture.h"
#include "platform/KeychainStore.h"

#include <QAccessible>
#include <QSettings>
#include <QToolButton>
#include <QUuid>

namespace {

// Skip presses the secondary button, while Escape and CloseWindow press none. The difference is
// visible: only Skip leaves a notice in the conversation.
enum class Answer { Save, Skip, Escape, CloseWindow };

// An empty stored means the store must hold no entry at all, not an entry with empty text. The
// texts in shown are the ones added after the answer, in order: the heading, then the message.
struct PromptCase {
    const char* name;
    std::optional<QString> typed; // nothing: leave the field untouched
    Answer answer;
    std::optional<QString> stored;
    std::vector<QString> shown;
};

// Returns without waiting for the dialog to close or the key to be saved, so the caller has to
// wait for both.
void answer(ContentDialog* dialog, Answer a) {
    switch (a) {
    case Answer::Save:
        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        break;
    case Answer::Skip:
        QTest::mouseClick(dialog->secondaryButton(), Qt::LeftButton);
        break;
    case Answer::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Answer::CloseWindow:
        dialog->close();
        break;
    }
}

} // namespace

class KeyPromptTest : public DialogFixture {};

TEST_F(KeyPromptTest, AStoredKeyOpensNoPromptWhateverItLooksLike) {
    for (const char* key : {"sk-test-key", "no-prefix-at-all"}) {
        SCOPED_TRACE(key);
        setStoredKey(QString::fromUtf8(key));
        makePage();
        // The absence of a dialog gives no event to wait for, so a prompt gets a fixed time to
        // appear before the check.
        settle();
        EXPECT_TRUE(openDialogs().empty());
        // Only the new chat's own notice is shown; neither of the prompt's.
        const auto shown = panelTexts();
        for (const QString& notice : {QStringLiteral("Ключ сохранён."),
                                      QStringLiteral("Продолжаем без ключа — используйте ПК-прокси.")})
            EXPECT_EQ(std::count(shown.begin(), shown.end(), notice), 0);
        page.reset();
    }
}

TEST_F(KeyPromptTest, ThePromptAsksInAMaskedBox) {
    setStoredKey(std::nullopt);
    makePage(false);
    ContentDialog* dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), QStringLiteral("API-ключ OpenAI"));
    EXPECT_EQ(dialog->primaryButton()->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(dialog->secondaryButton()->text(), QStringLiteral("Пропустить"));
    // The prompt's content is the line edit itself, while the settings dialog has its key box as a
    // named child of the content.
    auto* box = qobject_cast<QLineEdit*>(dialog->content());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->placeholderText(), QStringLiteral("Вставьте API-ключ sk-..."));
    EXPECT_EQ(box->minimumWidth(), 300);
    EXPECT_TRUE(box->text().isEmpty());
    // Masked as the settings dialog masks it: what is typed is not shown.
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    typeText(box, QStringLiteral("sk-secret"));
    EXPECT_EQ(box->text(), QStringLiteral("sk-secret"));
    // text() returns the real characters even in a masked box; displayText() returns what is
    // drawn, so only it can prove the masking.
    EXPECT_FALSE(box->displayText().contains(QStringLiteral("secret")));
    EXPECT_TRUE(dialog->isModal());
}

TEST_F(KeyPromptTest, ChatsLoadWhileThePromptIsOpen) {
    setStoredKey(std::nullopt);
    makePage(false);
    // The in-memory store answers at once, so the dialog is requested during construction.
    EXPECT_EQ(openDialogs().size(), 1u);
    // The current chat has to appear with the prompt still unanswered; the count after it shows
    // that loading neither closed the prompt nor opened a second one.
    EXPECT_TRUE(waitUntil([&] { return page->Current() != nullptr; }));
    EXPECT_EQ(openDialogs().size(), 1u);
}

TEST_F(KeyPromptTest, OutcomesOfThePrompt) {
    // In the first case "  sk-new-key  " is stored as "sk-new-key" and two texts appear. A box
    // with only spaces and a tab trims to nothing, so Save then behaves like Escape: no entry and
    // no text.
    const PromptCase cases[] = {
        {"save trims",
         QStringLiteral("  sk-new-key  "),
         Answer::Save,
         QStringLiteral("sk-new-key"),
         {QStringLiteral("Система"), QStringLiteral("Ключ сохранён.")}},
        {"save without the prefix warns nothing",
         QStringLiteral("abc123"),
         Answer::Save,
         QStringLiteral("abc123"),
         {QStringLiteral("Система"), QStringLiteral("Ключ сохранён.")}},
        {"save empty", std::nullopt, Answer::Save, std::nullopt, {}},
        {"save blank", QStringLiteral("   \t "), Answer::Save, std::nullopt, {}},
        {"skip",
         QStringLiteral("sk-typed"),
         Answer::Skip,
         std::nullopt,
         {QStringLiteral("Система"), QStringLiteral("Продолжаем без ключа — используйте ПК-прокси.")}},
        {"escape", QStringLiteral("sk-typed"), Answer::Escape, std::nullopt, {}},
        {"window closed", QStringLiteral("sk-typed"), Answer::CloseWindow, std::nullopt, {}},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier Save leaves its key in the store, and with that key present the next round
        // would open no prompt.
        setStoredKey(std::nullopt);
        makePage();
        ContentDialog* dialog = waitForDialog();
        ASSERT_TRUE(dialog);
        // Counted once the prompt is open, so texts already in the conversation stay out of the
        // comparison.
        const size_t before = panelTexts().size();
        if (c.typed)
            typeText(qobject_cast<QLineEdit*>(dialog->content()), *c.typed);
        answer(dialog, c.answer);
        EXPECT_TRUE(waitForNoDialog());
        // Several cases expect no text and no entry, so there is nothing to wait for; the pause
        // gives an unwanted save or notice time to show up.
        settle();
        EXPECT_EQ(storedKey(), c.stored);
        EXPECT_EQ(textsSince(before), c.shown);
        page.reset();
    }
}

TEST_F(KeyPromptTest, ABlankStoredKeyOrAProxyStillAsks) {
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // so the proxy is on disk before the page is made.
    QSettings(ctx.settingsFile, QSettings::IniFormat)
        .setValue(QStringLiteral("ProxyUrl"), QStringLiteral("http://127.0.0.1:5550"));
    // An entry exists here, but it is blank, and that counts as having no key.
    setStoredKey(QStringLiteral("   "));
    makePage(false);
    EXPECT_TRUE(waitForDialog());
}

TEST_F(KeyPromptTest, AKeyringThatRefusesTheKeyIsReportedAndTheAppGoesOn) {
    setStoredKey(std::nullopt);
    keys->failing = true; // reading fails too, which counts as no key
    makePage();
    ContentDialog* dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    const size_t before = panelTexts().size();
    typeText(qobject_cast<QLineEdit*>(dialog->content()), QStringLiteral("sk-abc"));
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    // The report is two texts, heading and message, so waiting for the first alone could compare
    // half of it.
    ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= 2; }));
    EXPECT_EQ(textsSince(before),
              (std::vector<QString>{QStringLiteral("Ошибка"),
                                    QStringLiteral("Не удалось сохранить API-ключ: Хранилище "
                                                   "ключей недоступно.")}));
    // The page still works: the settings dialog opens.
    page->SettingsBtn->click();
    // waitForDialog also expects exactly one open dialog, so a prompt still open beside the
    // settings would fail here.
    EXPECT_TRUE(waitForDialog());
}

// The prompt against the real Secret Service (scripts/with-keyring), in a namespace of its own.
TEST_F(KeyPromptTest, AKeySavedInTheRealKeyringStopsThePrompt) {
    // A fresh UUID in the name keeps the test away from the user's own entries and from those of
    // other runs.
    auto store = std::make_shared<KeychainStore>(QStringLiteral("QuilletTest-") +
                                                 QUuid::createUuid().toString(QUuid::Id128));
    // Has to be set before makePage. From here on storedKey() says nothing about the result, since
    // it looks in the in-memory store; the key is read back through this store instead.
    ctx.keyStore = store;
    makePage();
    ContentDialog* dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    typeText(qobject_cast<QLineEdit*>(dialog->content()), QStringLiteral(" sk-real-keyring "));
    const size_t before = panelTexts().size();
    QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return textsSince(before).size() >= 2; }));
    const auto shown = textsSince(before);
    // On a machine with no keyring the error text becomes the reason for the skip. Inside the
    // keyring session the same error is not excused and fails the comparison below.
    if (shown.front() == QStringLiteral("Ошибка") && !qEnvironmentVariableIsSet("QUILLET_IN_KEYRING_SESSION"))
        GTEST_SKIP() << "no keyring service: " << shown.back().toStdString();
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("Система"), QStringLiteral("Ключ сохранён.")}));
    EXPECT_EQ(runTask(store->read(QStringLiteral("OpenAI"), QStringLiteral("default"))),
              QStringLiteral("sk-real-keyring"));

    // The second page gets the same store through ctx, so it has to find the key that the first
    // one saved.
    page.reset();
    makePage();
    settle();
    EXPECT_TRUE(openDialogs().empty());
    // Keyring entries outlive the process, so the test takes its own away.
    runTask(store->remove(QStringLiteral("OpenAI"), QStringLiteral("default")));
}

// Both key boxes have a show toggle: named for a screen reader, reached with Tab, toggled with
// Space or the reader's action; the key shown is the key stored.
TEST_F(KeyPromptTest, BothKeyBoxesShowTheKeyOnlyWhileTheirToggleIsOn) {
    for (const bool prompt : {true, false}) {
        SCOPED_TRACE(prompt ? "prompt" : "settings");
        // The settings round needs a stored key, or the prompt would open at startup as well.
        setStoredKey(prompt ? std::nullopt : std::optional<QString>(QStringLiteral("sk-stored")));
        makePage();
        if (!prompt)
            QTest::mouseClick(page->SettingsBtn, Qt::LeftButton);
        ContentDialog* dialog = waitForDialog();
        ASSERT_TRUE(dialog);
        QLineEdit* box = prompt ? qobject_cast<QLineEdit*>(dialog->content())
                                : dialog->content()->findChild<QLineEdit*>(QStringLiteral("keyBox"));
        ASSERT_TRUE(box);
        if (prompt)
            typeText(box, QStringLiteral(" sk-typed "));
        // Taken from the box before any toggling, so it covers both the typed key with its spaces
        // and the one the settings loaded.
        const QString key = box->text();
        auto* toggle = box->findChild<QToolButton*>(QStringLiteral("showKeyBtn"));
        ASSERT_TRUE(toggle);
        EXPECT_TRUE(toggle->isVisible());
        // Qt owns the returned interface, so it is not deleted here. Its state() is asked again
        // after each change, because an earlier result would not follow the button.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(toggle);
        ASSERT_TRUE(a && a->actionInterface());
        EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Показать ключ"));
        EXPECT_FALSE(a->state().checked);
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);

        // The reader's toggle action shows the key.
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_TRUE(a->state().checked);
        EXPECT_EQ(box->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(box->displayText(), key);
        // The text does not run under the toggle.
        EXPECT_GE(box->width() - box->textMargins().right(), toggle->x());

        // From the box, Tab reaches the toggle, and Space masks the key again.
        dialog->activateWindow();
        // A widget has the keyboard focus only in the active window, and activation may arrive
        // later, so it is awaited before the box is focused.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
        box->setFocus();
        ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_TRUE(toggle->hasFocus());
        QTest::keyClick(toggle, Qt::Key_Space);
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(a->state().checked);

        QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
        EXPECT_TRUE(waitForNoDialog());
        // The save may finish after the dialog has closed, so the store is polled. In the prompt
        // round " sk-typed " has to arrive as "sk-typed".
        ASSERT_TRUE(waitUntil([&] { return storedKey() == key.trimmed(); }));
        page.reset();
    }
}
