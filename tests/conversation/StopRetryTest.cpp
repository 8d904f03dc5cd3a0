#include "ConversationFixture.h"
#include "WorkerGate.h"
#include "chatview/ConversationView.h"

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
    const ChatPtr asked = askThenOpenANewChat(QStringLiteral("вопрос"));
    ASSERT_TRUE(asked);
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

// A long chat read from the file is shown without its message objects; a send or a retry in it
// has them made on a worker (held here) while the window goes on, then asks with the whole
// history, and the file keeps every message.
TEST_F(StopRetryTest, ASendOrRetryInALongChatFromTheFileAsksWithItsWholeHistory) {
    const struct Case {
        const char* name;
        bool retry; // the chat ends with an unanswered question, retried
    } cases[] = {{"send", false}, {"retry", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // More than a megabyte of messages, in the written form.
        std::vector<RoleContent> history;
        QByteArray messages;
        const int count = c.retry ? 1201 : 1200;
        for (int i = 0; i < count; ++i) {
            const bool user = i % 2 == 0;
            const QString content = QStringLiteral("сообщение %1 ").arg(i) + QString(500, QChar(u'ж'));
            history.emplace_back(user ? QStringLiteral("user") : QStringLiteral("assistant"), content);
            messages += (i ? "," : "") + json::dump(Json{{"role", user ? "user" : "assistant"},
                                                         {"content", json::toStd(content)}});
        }
        const QByteArray file =
            R"([{"title":"Длинный","messages":[)" + messages + R"(]},{"title":"Короткий","messages":[]}])";
        WorkerGate gate;
        ctx.startWorker = gate.launcher();
        holdCompletions();
        ASSERT_NO_FATAL_FAILURE(startOnChatFile(file));
        page->resize(600, 500);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        ASSERT_TRUE(waitUntil([&] { return page->chatsSaved() && !page->fileWorkRunning(); }));
        const ChatPtr chat = page->Current();
        ASSERT_EQ(chat->Title, QStringLiteral("Длинный"));
        EXPECT_FALSE(chat->Messages.isDecoded()) << "showing the chat made its message objects";
        EXPECT_TRUE(panelShows(history.back().second));

        gate.setMode(WorkerGate::Mode::Hold);
        const size_t requestsBefore = held.requests().size();
        if (c.retry) {
            ASSERT_TRUE(waitUntil([&] { return retryShown(); }));
            ASSERT_NO_FATAL_FAILURE(clickAtEnd(page->retryOffer->line()));
        } else {
            typeAndEnter(QStringLiteral("новый вопрос"));
            history.emplace_back(QStringLiteral("user"), QStringLiteral("новый вопрос"));
        }
        ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; })) << "no worker made the message objects";
        EXPECT_FALSE(chat->Messages.isDecoded());
        QTest::qWait(20);
        EXPECT_EQ(held.requests().size(), requestsBefore) << "asked before the history was there";
        gate.releaseAll();

        ASSERT_TRUE(waitForRequests(requestsBefore + 1));
        EXPECT_TRUE(chat->Messages.isDecoded());
        EXPECT_EQ(sentMessages(held.requests()[requestsBefore]), history);
        held.answer(requestsBefore, completionReply(QStringLiteral("ответ")));
        history.emplace_back(QStringLiteral("assistant"), QStringLiteral("ответ"));
        ASSERT_TRUE(waitUntil([&] { return chat->Messages.size() == history.size(); }));
        EXPECT_EQ(messagesOf(chat->Messages), history);
        ASSERT_TRUE(waitUntil([&] { return page->chatsSaved() && !page->fileWorkRunning(); }));
        const auto saved = savedChats();
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0].second, history);
        closePage();
    }
}

} // namespace
