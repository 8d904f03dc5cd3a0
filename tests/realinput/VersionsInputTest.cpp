// Answering again and switching versions with the X server's own mouse and keys, read through
// the accessibility interfaces a screen reader is fed from.
#include "../conversation/ConversationFixture.h"
#include "AccessibilityEvents.h"
#include "RealInput.h"
#include "chatview/ConversationView.h"
#include "view/VersionSwitcher.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>

namespace {

class VersionsInputTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
        makePage();
        page->resize(700, 500);
        ASSERT_TRUE(RealInput::showAndActivate(page.get()));
    }
    void answerLast(const QString& answer) {
        const size_t count = page->Current()->Messages.size();
        held.answer(held.requests().size() - 1, completionReply(answer));
        ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == count + 1; }));
    }
    QAccessibleInterface* accessibleOf(const ElementPtr& e) const {
        return page->ChatScroll->accessibleChild(page->ChatPanel->indexOf(e));
    }
};

} // namespace

// A right click on the answer opens its menu; the keys pick «Ответить заново»; the question
// goes out again; then the keyboard alone reaches «‹ Предыдущая версия», which a screen reader
// reads as a button, and Enter shows the first answer again.
TEST_F(VersionsInputTest, TheMouseAsksAgainAndTheKeysSwitchBack) {
    AccessibilityEvents a11y;
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_NO_FATAL_FAILURE(answerLast(QStringLiteral("первый ответ")));
    const int bubble = page->ChatPanel->indexOfMessage(page->Current().get(), 1);
    ASSERT_GE(bubble, 0);
    page->ChatScroll->updateLayout();
    RealInput::click(page->ChatScroll->viewport(), page->ChatScroll->viewportRect(bubble).center(), 1, 60,
                     Qt::RightButton);
    ASSERT_TRUE(RealInput::sync());
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    QStringList entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            entries << a->text();
    const int again = int(entries.indexOf(QStringLiteral("Ответить заново")));
    ASSERT_GE(again, 0) << entries.join(u',').toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("Новый чат отсюда")));
    EXPECT_TRUE(entries.contains(QStringLiteral("Удалить сообщение")));
    EXPECT_FALSE(entries.contains(QStringLiteral("Изменить"))) << "an answer is not edited";
    // Down from nothing chosen goes to the first enabled entry; «Копировать» is off without a
    // selection.
    while (menu->activeAction() == nullptr || menu->activeAction()->text() != entries[again]) {
        RealInput::key("Down");
        ASSERT_TRUE(RealInput::sync());
    }
    RealInput::key("Return");
    ASSERT_TRUE(RealInput::sync());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(held.requests()[1].body, held.requests()[0].body);
    ASSERT_NO_FATAL_FAILURE(answerLast(QStringLiteral("второй ответ")));

    ElementPtr previous;
    ASSERT_TRUE(waitUntil([&] {
        for (const ElementPtr& e : page->versionSwitcher->linesAt(1))
            if (e->textBlock.text == QString::fromUtf8(VersionSwitcher::PreviousText))
                previous = e;
        return previous != nullptr;
    }));
    QAccessibleInterface* iface = accessibleOf(previous);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("‹ Предыдущая версия"));

    // Into the conversation, then Up from the end to the button.
    page->ChatScroll->setFocus(Qt::TabFocusReason);
    page->ChatScroll->setFocusedIndex(-1);
    for (int i = 0; i < 10 && page->ChatScroll->focusedIndex() != page->ChatPanel->indexOf(previous); ++i) {
        RealInput::key("Up");
        ASSERT_TRUE(RealInput::sync());
    }
    ASSERT_EQ(page->ChatScroll->focusedIndex(), page->ChatPanel->indexOf(previous));
    RealInput::key("Return");
    ASSERT_TRUE(RealInput::sync());
    ASSERT_TRUE(
        waitUntil([&] { return messagesOf(page->Current()->Messages).back().second == "первый ответ"; }));
    // The keyboard stays with the switcher: on the first version, on «Следующая версия ›».
    ASSERT_TRUE(waitUntil([&] {
        const int f = page->ChatScroll->focusedIndex();
        return f >= 0 &&
               page->ChatPanel->at(f)->textBlock.text == QString::fromUtf8(VersionSwitcher::NextText);
    }));
    RealInput::key("Return");
    ASSERT_TRUE(RealInput::sync());
    EXPECT_TRUE(
        waitUntil([&] { return messagesOf(page->Current()->Messages).back().second == "второй ответ"; }));
}
