#include "AccessibilityEvents.h"
#include "ConversationFixture.h"
#include "chatview/ConversationView.h"

namespace {

const QString Bot = QStringLiteral("Quillet");
const QString Typing = QStringLiteral("Печатает…");
const QString StopText = QStringLiteral("Остановить");
const std::vector<QString> Sign{Bot, Typing, StopText};

// While a chat's request is pending, the end of its conversation shows the waiting sign.
class WaitingSignTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
    }
    bool signShown() const { return panelShows(Typing); }
    void clickStop() { clickAtEnd(page->waitingSign->stopLine()); }
};

// It shows at once, pulses while on screen, and gives way to the answer or the error entry.
TEST_F(WaitingSignTest, ShowsWhilePendingAndGivesWayToTheAnswerOrTheError) {
    makePage();
    page->show();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(lastTexts(5),
              (std::vector<QString>{QStringLiteral("Вы"), QStringLiteral("вопрос"), Bot, Typing, StopText}));
    EXPECT_TRUE(page->waitingSign->isPulsing());
    const double before = page->waitingSign->typingLine()->textBlock.opacity;
    ASSERT_TRUE(waitUntil([&] { return page->waitingSign->typingLine()->textBlock.opacity != before; }));
    // No CPU while the window is hidden.
    page->hide();
    ASSERT_TRUE(waitUntil([&] { return !page->waitingSign->isPulsing(); }));
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->waitingSign->isPulsing(); }));

    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ")};
    }));
    EXPECT_FALSE(signShown());
    EXPECT_FALSE(panelShows(StopText));
    EXPECT_FALSE(page->waitingSign->isPulsing());

    typeAndEnter(QStringLiteral("ещё"));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(lastTexts(3), Sign);
    held.answer(1, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return lastShown(2).front() == QStringLiteral("Ошибка"); }));
    EXPECT_FALSE(signShown());
    // Never stored.
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "вопрос"}, {"assistant", "ответ"}, {"user", "ещё"}}));
}

// The sign belongs to its chat: another chat does not show it, and coming back shows it again.
TEST_F(WaitingSignTest, BelongsToItsChatAcrossSwitches) {
    makePage();
    const ChatPtr asked = askThenOpenANewChat(QStringLiteral("вопрос"));
    ASSERT_TRUE(asked);
    QTest::qWait(50);
    EXPECT_FALSE(signShown());
    page->SwitchChat(indexOf(asked));
    ASSERT_TRUE(waitUntil([&] { return lastTexts(3) == Sign; }));
    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return lastTexts(1) == std::vector<QString>{QStringLiteral("ответ")}; }));
    EXPECT_FALSE(signShown());
}

// «Остановить» on the sign stops the request: the server sees the connection close.
TEST_F(WaitingSignTest, StopOnTheSignEndsTheRequest) {
    makePage();
    page->resize(600, 500);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    clickStop();
    ASSERT_TRUE(waitUntil([&] { return held.closed() == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        return lastShown(2) ==
               std::vector<QString>{QStringLiteral("Система"), QStringLiteral("Запрос остановлен.")};
    }));
    EXPECT_FALSE(signShown());
    EXPECT_EQ(messagesOf(page->Current()->Messages), (std::vector<RoleContent>{{"user", "вопрос"}}));
}

// A screen reader is told when the sign appears.
TEST_F(WaitingSignTest, AScreenReaderHearsIt) {
    makePage();
    page->show();
    AccessibilityEvents events;
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    const auto heard = std::find_if(events.events().begin(), events.events().end(), [](const auto& e) {
        return e.type == QAccessible::Alert && (e.name == Typing || e.text == Typing);
    });
    EXPECT_NE(heard, events.events().end());
    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return !panelShows(Typing); }));
}

} // namespace
