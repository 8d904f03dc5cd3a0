#include "ConversationFixture.h"
#include "platform/ConversationView.h"

#include <algorithm>

namespace {

const QString Sys = QStringLiteral("Система");
const QString Stopped = QStringLiteral("Запрос остановлен.");

// Sends held pending by a proxy on `held` (as "localhost", so it counts as a proxy and a
// stored key would allow a fallback to `direct`).
class StopRetryTest : public ConversationFixture {
protected:
    void useHeldProxy() {
        page->SaveSetting(QStringLiteral("ProxyUrl"),
                          QStringLiteral("https://localhost:%1").arg(held.hostPort().section(':', 1)));
    }
    void escape() { QTest::keyClick(page->InputBox, Qt::Key_Escape); }
    bool retryShown() const { return page->ChatPanel->indexOf(page->retryOffer->line()) >= 0; }
    int indexOf(const ChatPtr& chat) const {
        return int(std::find(page->allChats.begin(), page->allChats.end(), chat) - page->allChats.begin());
    }
};

// Escape aborts the connection, makes no direct attempt though a key is stored, and says so;
// the question stays in the chat and on disk, and the button keeps its rules.
TEST_F(StopRetryTest, EscapeStopsTheShownChatsRequestWithoutAFallback) {
    makePage();
    useHeldProxy();
    typeAndEnter(QStringLiteral("долгий вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(held.closed(), 0);
    escape();
    ASSERT_TRUE(waitUntil([&] { return held.closed() == 1; })) << "the connection stayed open";
    ASSERT_TRUE(waitUntil([&] { return lastShown(2) == std::vector<QString>{Sys, Stopped}; }));
    QTest::qWait(200); // a fallback would have left by now
    EXPECT_EQ(direct.connections(), 0);
    EXPECT_TRUE(direct.requests().empty());
    EXPECT_EQ(messagesOf(page->Current()->Messages), (std::vector<RoleContent>{{"user", "долгий вопрос"}}));
    EXPECT_FALSE(icon());
    type(QStringLiteral("x"));
    EXPECT_TRUE(icon());
    // With nothing under way, Escape stops nothing and shows nothing.
    const size_t shown = panelTexts().size();
    escape();
    QTest::qWait(50);
    EXPECT_EQ(panelTexts().size(), shown);
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("x"));
}

// A question queued behind the stopped one goes out at once, with the unanswered question in
// its history.
TEST_F(StopRetryTest, AQueuedQuestionGoesOutAfterAStop) {
    holdCompletions();
    makePage();
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    typeAndEnter(QStringLiteral("второй"));
    EXPECT_EQ(held.requests().size(), 1u);
    escape();
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(sentMessages(held.requests()[1]),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}}));
    held.answer(1, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 3; }));
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}, {"assistant", "ответ"}}));
}

// Escape stops only the chat on screen.
TEST_F(StopRetryTest, EscapeInAnotherChatLeavesTheRequestRunning) {
    holdCompletions();
    makePage();
    const ChatPtr asked = page->Current();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    ASSERT_NE(page->Current(), asked);
    escape();
    QTest::qWait(100);
    EXPECT_EQ(held.closed(), 0);
    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return asked->Messages.size() == 2; }));
    page->SwitchChat(indexOf(asked));
    escape(); // nothing under way any more
    EXPECT_EQ(lastTexts(1), (std::vector<QString>{QStringLiteral("ответ")}));
}

// «Повторить» under a failed send sends the chat's history as it is, once, without adding
// the question again.
TEST_F(StopRetryTest, RetryAfterAFailureSendsTheSameHistoryOnce) {
    holdCompletions();
    makePage();
    page->resize(600, 500);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_FALSE(retryShown()); // not while the request is under way
    held.answer(0, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return retryShown(); }));
    EXPECT_EQ(lastTexts(1), std::vector<QString>{QStringLiteral("Повторить")});
    EXPECT_EQ(lastShown(2).front(), QStringLiteral("Ошибка"));
    clickAtEnd(page->retryOffer->line());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(held.requests()[1].body, held.requests()[0].body);
    EXPECT_FALSE(retryShown());
    EXPECT_EQ(messagesOf(page->Current()->Messages), (std::vector<RoleContent>{{"user", "вопрос"}}));
    held.answer(1, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "вопрос"}, {"assistant", "ответ"}}));
    QTest::qWait(50);
    EXPECT_FALSE(retryShown());
    EXPECT_EQ(held.requests().size(), 2u);
}

// A chat that ends with an unanswered question (the program was closed while it was pending)
// offers «Повторить» after the restart.
TEST_F(StopRetryTest, AnUnansweredQuestionFromBeforeARestartCanBeRetried) {
    holdCompletions();
    makePage();
    typeAndEnter(QStringLiteral("без ответа"));
    ASSERT_TRUE(waitForRequests(1));
    // Ended before the close, so no send is left waiting on a page that is gone.
    escape();
    ASSERT_TRUE(waitUntil([&] { return lastShown(1) == std::vector<QString>{Stopped}; }));
    // The question is on disk before the page goes, as a real close waits for its saves.
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = savedChats();
        return saved.size() == 1 && saved[0].second == std::vector<RoleContent>{{"user", "без ответа"}};
    }));
    closePage();
    makePage();
    page->resize(600, 500);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    ASSERT_TRUE(page->Current());
    ASSERT_TRUE(waitUntil([&] { return retryShown(); }));
    clickAtEnd(page->retryOffer->line());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(sentMessages(held.requests()[1]), (std::vector<RoleContent>{{"user", "без ответа"}}));
    held.answer(1, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
}

} // namespace
