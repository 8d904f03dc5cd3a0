// «Остановить» and «Повторить» and the page's keys, driven by the X server's own input and
// read through the accessibility interfaces a screen reader is fed from.
#include "../conversation/ConversationFixture.h"
#include "AccessibilityEvents.h"
#include "RealInput.h"
#include "chatview/ConversationView.h"
#include "store/ChatListModel.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>

namespace {

// A chat long enough to fill the view several times over, ending with an answer.
QByteArray longChat(const char* title) {
    QByteArray messages;
    for (int i = 0; i < 40; ++i) {
        const QString text = QStringLiteral("сообщение %1: ").arg(i) + QString(300, QChar(u'ж'));
        messages += (i ? "," : "") +
                    json::dump(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", json::toStd(text)}});
    }
    return R"({"title":")" + QByteArray(title) + R"(","messages":[)" + messages + "]}";
}

class EndActionsTest : public ConversationFixture {
protected:
    // The page on a file of three chats, the first of them long, shown on the server's screen.
    void openPage() {
        holdCompletions();
        ASSERT_NO_FATAL_FAILURE(startOnChatFile(
            "[" + longChat("A") + R"(,{"title":"B","messages":[]},{"title":"C","messages":[]}])"));
        page->resize(700, 500);
        ASSERT_TRUE(RealInput::showAndActivate(page.get()));
    }
    bool retryShown() const { return page->ChatPanel->indexOf(page->retryOffer->line()) >= 0; }
    bool stopShown() const { return page->ChatPanel->indexOf(page->waitingSign->stopLine()) >= 0; }
    // Sends a question and stops it, so the chat offers «Повторить».
    void askAndStop() {
        const size_t before = held.requests().size();
        typeAndEnter(QStringLiteral("вопрос"));
        ASSERT_TRUE(waitForRequests(before + 1));
        ASSERT_TRUE(waitUntil([&] { return stopShown(); }));
        QTest::keyClick(page->InputBox, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return retryShown(); }));
    }
    QAccessibleInterface* accessibleOf(const ElementPtr& e) const {
        return page->ChatScroll->accessibleChild(page->ChatPanel->indexOf(e));
    }
    // The element's whole box lies within the view once it has come to rest.
    bool inView(const ElementPtr& e) const {
        return waitUntil([&] {
            const int i = page->ChatPanel->indexOf(e);
            return i >= 0 && !page->ChatScroll->isAnimating() &&
                   page->ChatScroll->viewport()->rect().contains(page->ChatScroll->viewportRect(i));
        });
    }
    // Clicks with the server's mouse at the middle of the box accessibility gives the element.
    void clickWhereAccessibilityPlaces(const ElementPtr& e) {
        QAccessibleInterface* iface = accessibleOf(e);
        ASSERT_TRUE(iface);
        const QRect box = iface->rect();
        ASSERT_FALSE(box.isEmpty());
        QWidget* viewport = page->ChatScroll->viewport();
        // A person's next click, not the second half of a double-click on the line before.
        ASSERT_TRUE(waitUntil([&] {
            return !lastClick.isValid() || lastClick.elapsed() > QApplication::doubleClickInterval() + 50;
        }));
        RealInput::click(viewport, viewport->mapFromGlobal(box.center()));
        ASSERT_TRUE(RealInput::sync());
        lastClick.start();
    }
    QElapsedTimer lastClick;
};

} // namespace

// After a stop at the end of a conversation that fills the view, «Повторить» is in view, and a
// click where accessibility places it sends the chat again.
TEST_F(EndActionsTest, RetryComesIntoViewAndAClickWhereAccessibilityPlacesItSends) {
    AccessibilityEvents a11y;
    openPage();
    ASSERT_NO_FATAL_FAILURE(askAndStop());
    ASSERT_TRUE(inView(page->retryOffer->line())) << "«Повторить» was added below the visible end";
    ASSERT_NO_FATAL_FAILURE(clickWhereAccessibilityPlaces(page->retryOffer->line()));
    ASSERT_TRUE(waitForRequests(2)) << "the click sent nothing";
    EXPECT_EQ(held.requests()[1].body, held.requests()[0].body);
    // «Остановить» of the new request is in view too, and its accessible box is where it acts.
    ASSERT_TRUE(inView(page->waitingSign->stopLine()));
    ASSERT_NO_FATAL_FAILURE(clickWhereAccessibilityPlaces(page->waitingSign->stopLine()));
    ASSERT_TRUE(waitUntil([&] { return held.closed() == 2; })) << "the click did not stop the request";
}

// Both lines are buttons to a screen reader, with a press action, and keys act on them: Ctrl+R
// retries, Enter acts on the line the keyboard is on in the conversation.
TEST_F(EndActionsTest, BothLinesActThroughAccessibilityAndTheKeyboard) {
    AccessibilityEvents a11y;
    openPage();
    ASSERT_NO_FATAL_FAILURE(askAndStop());
    for (const ElementPtr& line : {page->retryOffer->line(), page->waitingSign->stopLine()}) {
        SCOPED_TRACE(line->textBlock.text.toStdString());
        if (line == page->waitingSign->stopLine()) {
            RealInput::key("r", Qt::ControlModifier);
            ASSERT_TRUE(RealInput::sync());
            ASSERT_TRUE(waitForRequests(2)) << "Ctrl+R did not retry";
            ASSERT_TRUE(waitUntil([&] { return stopShown(); }));
        }
        QAccessibleInterface* iface = accessibleOf(line);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::Button);
        EXPECT_EQ(iface->text(QAccessible::Name), line->textBlock.text);
        QAccessibleActionInterface* action = iface->actionInterface();
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    // The stop through its accessible action.
    const size_t sent = held.requests().size();
    accessibleOf(page->waitingSign->stopLine())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return retryShown(); })) << "the press action did not stop";
    EXPECT_TRUE(waitUntil([&] { return held.closed() == int(sent); }));
    // The retry through its accessible action.
    accessibleOf(page->retryOffer->line())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitForRequests(sent + 1)) << "the press action did not retry";

    // From the keyboard: Tab into the conversation, Up to the last line, Enter.
    for (const ElementPtr& line : {page->waitingSign->stopLine(), page->retryOffer->line()}) {
        SCOPED_TRACE(line->textBlock.text.toStdString());
        ASSERT_TRUE(waitUntil([&] { return page->ChatPanel->indexOf(line) >= 0; }));
        page->ChatScroll->setFocus(Qt::TabFocusReason);
        page->ChatScroll->setFocusedIndex(-1);
        RealInput::key("Up");
        ASSERT_TRUE(RealInput::sync());
        ASSERT_EQ(page->ChatScroll->focusedIndex(), page->ChatPanel->indexOf(line));
        EXPECT_EQ(a11y.lastFocus() ? a11y.lastFocus()->name : QString(), line->textBlock.text);
        const size_t before = held.requests().size();
        const int closedBefore = held.closed();
        RealInput::key("Return");
        ASSERT_TRUE(RealInput::sync());
        if (line == page->retryOffer->line())
            ASSERT_TRUE(waitForRequests(before + 1)) << "Enter did not retry";
        else
            ASSERT_TRUE(waitUntil([&] { return held.closed() == closedBefore + 1; })) << "Enter did not stop";
    }
    // The last retry is stopped, so no request outlives the test.
    const int closedAtEnd = held.closed();
    QTest::keyClick(page->InputBox, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return held.closed() == closedAtEnd + 1; }));
}

// Ctrl+Tab and Ctrl+Shift+Tab go to the next and the previous chat while the input box has
// the focus, as they do from the chat list.
TEST_F(EndActionsTest, NextAndPreviousChatFromTheInputBoxAndTheList) {
    openPage();
    for (QWidget* from : std::initializer_list<QWidget*>{page->InputBox, page->ChatsList}) {
        SCOPED_TRACE(from->objectName().toStdString());
        page->ChatsList->setCurrentIndex(page->ChatsList->model()->index(0, 0));
        ASSERT_EQ(page->currentRow(), 0);
        from->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return from->hasFocus(); }));
        const struct Step {
            Qt::KeyboardModifiers mods;
            int after;
        } steps[] = {{Qt::ControlModifier, 1},
                     {Qt::ControlModifier | Qt::ShiftModifier, 0},
                     {Qt::ControlModifier | Qt::ShiftModifier, 2}};
        for (const Step& s : steps) {
            RealInput::key("Tab", s.mods);
            ASSERT_TRUE(RealInput::sync());
            EXPECT_EQ(page->currentRow(), s.after);
        }
    }
}
