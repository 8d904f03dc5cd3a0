/*
 * Checks the row with the message box, the mode toggle and the send button by driving a real page
 * with mouse, keyboard and accessibility actions. The tests cover the toggle's labels and
 * placeholder for two search providers, the repaint after a toggle, the send button's state as the
 * text changes, and the keys that must edit the text and not send it. Each test builds its page
 * through the fixture, and settings such as the search provider are put in place before that.
 */
#include "ConversationFixture.h"

#include <QAccessible>
#include <QImage>
#include <QScreen>
#include <QWindow>

namespace {

class InputRowTest : public ConversationFixture {
protected:
    // What the window last put on the screen where the widget is: the backing store's
    // pixels, not a fresh rendering of the widget.
    static QImage onScreen(QWidget* w) {
        // grabWindow() is given the top-level window's id, so the widget's origin has to be in
        // that window's coordinates.
        const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
        return w->screen()
            ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
            .toImage();
    }
};

// A screen reader's action on a control, through the interface AT-SPI is fed from.
void accessibleAction(QWidget* w, const QString& action) {
    // A failed ASSERT leaves only this helper, not the calling test; the caller still has to check
    // that the action took effect.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a && a->actionInterface());
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(action)) << action.toStdString();
    a->actionInterface()->doAction(action);
}

TEST_F(InputRowTest, StartsInChatModeAndTheToggleSwitchesTheRowBothWays) {
    struct Case {
        QString provider;
        QString searchTip;
        QString searchPlaceholder;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("google"), QStringLiteral("Режим: Поиск (Google)"),
         QStringLiteral("Поисковый запрос в Google…")},
        {QStringLiteral("searxng"), QStringLiteral("Режим: Поиск (SearXNG)"),
         QStringLiteral("Поисковый запрос в SearXNG…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider.toStdString());
        // Set before makePage(), so the page is built with this provider; each case gets a new
        // page.
        ctx.deployment.searchProvider = c.provider;
        makePage(false);
        // Shared by the start of the case and the return from search mode, so both must show the
        // very same chat row.
        const auto expectChatRow = [&] {
            EXPECT_FALSE(page->IsSearchMode());
            EXPECT_EQ(page->ModeIcon->Glyph(), QString(QChar(0xE77B)));
            EXPECT_EQ(page->ModeBtn->toolTip(), QStringLiteral("Режим: GPT"));
            EXPECT_EQ(page->ModeBtn->accessibleName(), QStringLiteral("Режим: GPT"));
            EXPECT_EQ(page->InputBox->placeholderText(), QStringLiteral("Введите сообщение…"));
        };
        EXPECT_FALSE(page->ModeBtn->isChecked());
        EXPECT_FALSE(icon());
        EXPECT_EQ(sendColor(), Gray);
        expectChatRow();

        // Text is in the box before the first toggle, because a mode switch must change the
        // placeholder and leave the typed text alone in both directions.
        type(QStringLiteral("набранный текст"));
        QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
        EXPECT_TRUE(page->IsSearchMode());
        EXPECT_EQ(page->ModeIcon->Glyph(), QString(QChar(0xE11A)));
        EXPECT_EQ(page->ModeBtn->toolTip(), c.searchTip);
        EXPECT_EQ(page->ModeBtn->accessibleName(), c.searchTip);
        EXPECT_EQ(page->InputBox->placeholderText(), c.searchPlaceholder);
        EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("набранный текст"));

        QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
        expectChatRow();
        EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("набранный текст"));
    }
}

TEST_F(InputRowTest, EveryWayOfTogglingTheModeShowsTheModeAtOnce) {
    struct Way {
        const char* name;
        std::function<void(QWidget*)> toggle;
    };
    // Every way must begin in chat mode; the second toggle in the loop below restores that for the
    // next one.
    const Way ways[] = {
        {"mouse click", [](QWidget* b) { QTest::mouseClick(b, Qt::LeftButton); }},
        {"space key", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Space); }},
        {"screen reader's toggle",
         [](QWidget* b) { accessibleAction(b, QAccessibleActionInterface::toggleAction()); }},
    };
    makePage(false);
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // The focus away from the empty box, so no blinking cursor paints over its placeholder.
    page->ModeBtn->setFocus();
    QWidget* box = page->InputBox->viewport();
    // Everything pending painted now, so the picture of the chat mode is complete.
    page->repaint();
    // The reference picture for all the ways: search mode must differ from it, and the return to
    // chat mode must match it exactly.
    const QImage chatLook = onScreen(box);
    ASSERT_FALSE(chatLook.isNull());
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.toggle(page->ModeBtn);
        // Polled, since a toggle may take effect after the call returns, and asserted, since the
        // checks below mean nothing in the wrong mode.
        ASSERT_TRUE(waitUntil([&] { return page->ModeBtn->isChecked(); }, 3000));
        EXPECT_TRUE(page->IsSearchMode());
        EXPECT_EQ(page->ModeIcon->Glyph(), QString(QChar(0xE11A)));
        EXPECT_EQ(page->ModeBtn->toolTip(), QStringLiteral("Режим: Поиск (Google)"));
        EXPECT_EQ(page->ModeBtn->accessibleName(), QStringLiteral("Режим: Поиск (Google)"));
        EXPECT_EQ(page->InputBox->placeholderText(), QStringLiteral("Поисковый запрос в Google…"));
        // The new placeholder is on the screen without waiting for the user to type.
        EXPECT_TRUE(waitUntil([&] { return onScreen(box) != chatLook; }, 3000));

        way.toggle(page->ModeBtn);
        ASSERT_TRUE(waitUntil([&] { return !page->ModeBtn->isChecked(); }, 3000));
        EXPECT_FALSE(page->IsSearchMode());
        EXPECT_EQ(page->ModeIcon->Glyph(), QString(QChar(0xE77B)));
        EXPECT_EQ(page->ModeBtn->toolTip(), QStringLiteral("Режим: GPT"));
        EXPECT_EQ(page->ModeBtn->accessibleName(), QStringLiteral("Режим: GPT"));
        EXPECT_EQ(page->InputBox->placeholderText(), QStringLiteral("Введите сообщение…"));
        // Equality is pixel for pixel, so anything else drawn in the box, such as a cursor, would
        // make this fail.
        EXPECT_TRUE(waitUntil([&] { return onScreen(box) == chatLook; }, 3000));
    }
}

// The button follows whether the text has anything but whitespace, not whether the box is empty:
// three spaces leave it grey.
TEST_F(InputRowTest, SendButtonFollowsTheText) {
    makePage(false);
    type(QStringLiteral("   "));
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);
    type(QStringLiteral("я"));
    EXPECT_TRUE(icon());
    EXPECT_EQ(sendColor(), White);
    // Typing adds to what is there, so the box goes from three spaces and a letter back to three
    // spaces, which is blank again.
    QTest::keyClick(page->InputBox, Qt::Key_Backspace);
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);
    // Text set by code counts as well as typed text.
    page->InputBox->setPlainText(QStringLiteral("да"));
    EXPECT_TRUE(icon());
    EXPECT_EQ(sendColor(), White);
    // A line feed, a tab and a no-break space together still count as blank.
    page->InputBox->setPlainText(QStringLiteral("\n\t\u00A0"));
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);
}

TEST_F(InputRowTest, KeysThatDoNotSendReachTheTextBox) {
    struct Case {
        const char* name;
        QString before;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString after;
    };
    // Shift+Enter breaks the line even when there is text to send, from the main key (Key_Return)
    // and the keypad (Key_Enter) alike. Plain Enter does so only when the text is blank: two
    // spaces become two spaces and a line feed.
    const std::vector<Case> cases = {
        {"shift+enter breaks the line", QStringLiteral("строка"), Qt::Key_Return, Qt::ShiftModifier,
         QStringLiteral("строка\n")},
        {"shift+keypad enter", QStringLiteral("строка"), Qt::Key_Enter,
         Qt::ShiftModifier | Qt::KeypadModifier, QStringLiteral("строка\n")},
        {"enter on a disabled button", QString(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\n")},
        {"enter on blank text", QStringLiteral("  "), Qt::Key_Return, Qt::NoModifier, QStringLiteral("  \n")},
        {"another key", QStringLiteral("строка"), Qt::Key_A, Qt::NoModifier, QStringLiteral("строкаa")},
    };
    // A reply is ready although none should be needed, so a send made by mistake would run to its
    // end and leave messages behind.
    direct.reply(completionReply(QStringLiteral("ok")));
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->InputBox->setPlainText(c.before);
        // setPlainText() leaves the cursor at the start; without this move the letter case would
        // give "aстрока" where "строкаa" is expected.
        page->InputBox->moveCursor(QTextCursor::End);
        const int panelBefore = page->ChatPanel->count();
        const int countBefore = page->userMessageCount();
        QTest::keyClick(page->InputBox, c.key, c.modifiers);
        QTest::qWait(50);
        EXPECT_EQ(page->InputBox->toPlainText(), c.after);
        EXPECT_EQ(page->ChatPanel->count(), panelBefore);
        EXPECT_EQ(page->userMessageCount(), countBefore);
    }
    // A request started by any of the cases gets time to arrive before the count is taken.
    QTest::qWait(200);
    EXPECT_TRUE(direct.requests().empty());
    EXPECT_TRUE(page->Current()->Messages.empty());
}

} // namespace
