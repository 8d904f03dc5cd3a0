#include "DialogFixture.h"
#include "UrlRecorder.h"

#include <QKeySequence>
#include <QSettings>

namespace {

enum class Which { Prompt, Settings };
// The widget that has the keyboard focus when the key is pressed.
enum class Focus { FirstField, SecondField, Primary, Secondary, HelpLink };
enum class Outcome { StaysOpen, LinkOpened, Primary, Secondary, None };

struct KeyCase {
    Which dialog;
    Focus focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Outcome outcome;
};

const char* name(Which w) {
    return w == Which::Prompt ? "prompt" : "settings";
}
const char* name(Focus f) {
    switch (f) {
    case Focus::FirstField:
        return "first field";
    case Focus::SecondField:
        return "second field";
    case Focus::Primary:
        return "Сохранить";
    case Focus::Secondary:
        return "secondary button";
    case Focus::HelpLink:
        return "help link";
    }
    return "?";
}

} // namespace

class DialogKeyboardTest : public DialogFixture {
protected:
    const QString storedProxy = QStringLiteral("http://old:5550");

    // Opens the dialog with the key store and settings it needs and waits until it has the keyboard.
    ContentDialog* open(Which which) {
        if (which == Which::Prompt) {
            setStoredKey(std::nullopt);
            makePage();
        } else {
            setStoredKey(QStringLiteral("sk-stored"));
            QSettings(ctx.settingsFile, QSettings::IniFormat)
                .setValue(QStringLiteral("ProxyUrl"), storedProxy);
            makePage();
            page->SettingsBtn->click();
        }
        ContentDialog* dialog = waitForDialog();
        if (dialog) {
            // The page window here is shown after its prompt opened; bring the dialog up as the
            // application's launch does.
            settle();
            dialog->activateWindow();
            EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }, 5000));
        }
        return dialog;
    }

    static QWidget* widgetOf(ContentDialog* d, Which which, Focus f) {
        switch (f) {
        case Focus::FirstField:
            return which == Which::Prompt ? d->content()
                                          : d->content()->findChild<QLineEdit*>(QStringLiteral("srvBox"));
        case Focus::SecondField:
            return d->content()->findChild<QLineEdit*>(QStringLiteral("keyBox"));
        case Focus::Primary:
            return d->primaryButton();
        case Focus::Secondary:
            return d->secondaryButton();
        case Focus::HelpLink:
            return d->content()->findChild<QPushButton*>(QStringLiteral("helpLink"));
        }
        return nullptr;
    }
};

// No button is the default: Enter presses only the button that has the focus, Enter in a text
// field or on the help link presses none, and Escape closes the dialog without a button.
TEST_F(DialogKeyboardTest, EnterPressesOnlyTheFocusedButtonAndEscapeClosesWithout) {
    const auto none = Qt::NoModifier;
    const auto keypad = Qt::KeypadModifier;
    std::vector<KeyCase> cases;
    for (Which w : {Which::Prompt, Which::Settings}) {
        std::vector<Focus> fields{Focus::FirstField};
        if (w == Which::Settings)
            fields.push_back(Focus::SecondField);
        for (Focus f : fields) {
            cases.push_back({w, f, Qt::Key_Return, none, Outcome::StaysOpen});
            cases.push_back({w, f, Qt::Key_Enter, keypad, Outcome::StaysOpen});
            cases.push_back({w, f, Qt::Key_Escape, none, Outcome::None});
        }
        cases.push_back({w, Focus::Primary, Qt::Key_Return, none, Outcome::Primary});
        cases.push_back({w, Focus::Primary, Qt::Key_Escape, none, Outcome::None});
        cases.push_back({w, Focus::Secondary, Qt::Key_Return, none, Outcome::Secondary});
        cases.push_back({w, Focus::Secondary, Qt::Key_Enter, keypad, Outcome::Secondary});
        cases.push_back({w, Focus::Secondary, Qt::Key_Escape, none, Outcome::None});
    }
    cases.push_back({Which::Settings, Focus::HelpLink, Qt::Key_Return, none, Outcome::LinkOpened});
    cases.push_back({Which::Settings, Focus::HelpLink, Qt::Key_Enter, keypad, Outcome::LinkOpened});
    cases.push_back({Which::Settings, Focus::HelpLink, Qt::Key_Escape, none, Outcome::None});

    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(name(c.dialog)) + ", " + name(c.focus) + ", " +
                     QKeySequence(c.key).toString().toStdString());
        UrlRecorder launcher;
        ContentDialog* d = open(c.dialog);
        ASSERT_TRUE(d);
        // The prompt's box holds a key, so a press of «Сохранить» would store it.
        if (c.dialog == Which::Prompt)
            typeText(d->content(), QStringLiteral("sk-typed"));
        std::vector<ContentDialogResult> results;
        QObject::connect(d, &ContentDialog::resultReady, d,
                         [&results](ContentDialogResult r) { results.push_back(r); });
        QWidget* target = widgetOf(d, c.dialog, c.focus);
        ASSERT_TRUE(target);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == target; }, 5000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
            << " active "
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                             : "none");
        const size_t before = panelTexts().size();

        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        settle();

        switch (c.outcome) {
        case Outcome::StaysOpen:
        case Outcome::LinkOpened:
            EXPECT_TRUE(results.empty());
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(launcher.opened.size(), c.outcome == Outcome::LinkOpened ? 1 : 0);
            break;
        case Outcome::Primary:
        case Outcome::Secondary:
        case Outcome::None:
            EXPECT_TRUE(waitForNoDialog());
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(int(results.front()),
                      int(c.outcome == Outcome::Primary     ? ContentDialogResult::Primary
                          : c.outcome == Outcome::Secondary ? ContentDialogResult::Secondary
                                                            : ContentDialogResult::None));
            EXPECT_TRUE(launcher.opened.isEmpty());
            break;
        }
        // What a press of no button leaves: nothing stored, nothing shown.
        if (c.outcome != Outcome::Primary) {
            const std::vector<QString> shown = textsSince(before);
            if (c.dialog == Which::Settings || c.outcome != Outcome::Secondary) {
                EXPECT_TRUE(shown.empty());
            }
            EXPECT_EQ(storedKey(), c.dialog == Which::Prompt
                                       ? std::nullopt
                                       : std::optional<QString>(QStringLiteral("sk-stored")));
        } else if (c.dialog == Which::Prompt) {
            EXPECT_EQ(storedKey(), QStringLiteral("sk-typed"));
        }
        page.reset();
    }
}

// The keyboard starts in the dialog's first field, so a key can be pasted at once; Tab then
// walks the fields (and the key box's show toggle) before the buttons.
TEST_F(DialogKeyboardTest, TheFirstFieldHasTheKeyboardWhenADialogOpens) {
    for (Which w : {Which::Prompt, Which::Settings}) {
        SCOPED_TRACE(name(w));
        ContentDialog* d = open(w);
        ASSERT_TRUE(d);
        QWidget* first = widgetOf(d, w, Focus::FirstField);
        EXPECT_EQ(d->focusWidget(), first);
        EXPECT_EQ(QApplication::focusWidget(), first);

        std::vector<QWidget*> order{first};
        // The key box's show toggle follows the key box.
        QWidget* showKey = d->content()->findChild<QWidget*>(QStringLiteral("showKeyBtn"));
        ASSERT_TRUE(showKey);
        if (w == Which::Prompt)
            order.push_back(showKey);
        if (w == Which::Settings) {
            order.push_back(widgetOf(d, w, Focus::SecondField));
            order.push_back(showKey);
            order.push_back(widgetOf(d, w, Focus::HelpLink));
            // The collapsed "Дополнительно" section below them: only its toggle is reachable.
            order.push_back(d->content()->findChild<QWidget*>(QStringLiteral("advancedToggle")));
        }
        order.push_back(d->primaryButton());
        order.push_back(d->secondaryButton());
        for (size_t i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), order[i]) << "step " << i;
        }
        page.reset();
    }
}
