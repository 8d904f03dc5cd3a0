#include "ConversationFixture.h"

namespace {

const QString You = QStringLiteral("Вы");
const QString Bot = QStringLiteral("Quillet");

// Sends whose completion request waits until the test answers it.
class PendingSendTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
    }
    bool waitForRequests(size_t n) {
        return waitUntil([&] { return held.requests().size() >= n; });
    }
};

TEST_F(PendingSendTest, TypingWhilePendingReenablesTheButtonAndAFailureKeepsIt) {
    makePage();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_FALSE(sendEnabled());
    EXPECT_EQ(sendColor(), Gray);

    type(QStringLiteral("новый"));
    EXPECT_TRUE(sendEnabled());
    EXPECT_EQ(sendColor(), White);

    held.answer(0, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return lastTexts(2).front() == QStringLiteral("Ошибка"); }));
    EXPECT_TRUE(lastTexts(1).front().startsWith(QStringLiteral("Ошибка выполнения запроса.\n")));
    EXPECT_TRUE(sendEnabled());
    EXPECT_EQ(sendColor(), White);
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("новый"));
}

TEST_F(PendingSendTest, EnterWhilePendingSendsAgainAndEachAnswerIsAppendedOnArrival) {
    makePage();
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    typeAndEnter(QStringLiteral("второй"));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(page->userMsgCount, 2);
    EXPECT_EQ(sentMessages(held.requests()[0]), (std::vector<RoleContent>{{"user", "первый"}}));
    EXPECT_EQ(sentMessages(held.requests()[1]),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}}));

    held.answer(1, answer(QStringLiteral("ответ2")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ2")};
    }));
    held.answer(0, answer(QStringLiteral("ответ1")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ1")};
    }));
    const std::vector<RoleContent> stored{
        {"user", "первый"}, {"user", "второй"}, {"assistant", "ответ2"}, {"assistant", "ответ1"}};
    EXPECT_EQ(messagesOf(page->Current()->Messages), stored);
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == stored; }));
}

TEST_F(PendingSendTest, SwitchingTheModeWhilePendingKeepsTheSendsBranch) {
    makePage();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
    ASSERT_TRUE(page->IsSearchMode());

    held.answer(0, answer(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ")};
    }));
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "вопрос"}, {"assistant", "ответ"}}));
    EXPECT_TRUE(search.requests().empty());
}

TEST_F(PendingSendTest, AnswerGoesToTheChatWhereTheQuestionWasAsked) {
    makePage();
    const ChatPtr asked = page->Current();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    const ChatPtr other = page->Current();
    ASSERT_NE(other, asked);

    held.answer(0, answer(QStringLiteral("ответ")));
    const std::vector<RoleContent> stored{{"user", "вопрос"}, {"assistant", "ответ"}};
    ASSERT_TRUE(waitUntil([&] { return messagesOf(asked->Messages) == stored; }));
    EXPECT_TRUE(other->Messages.empty());
    EXPECT_EQ(page->Current(), other);
    EXPECT_FALSE(panelShows(QStringLiteral("ответ"))); // not on screen: another chat is
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = savedChats();
        return saved.size() == 2 && saved[0].second == stored && saved[1].second.empty();
    }));

    page->SwitchChat(0);
    EXPECT_TRUE(panelShows(QStringLiteral("ответ")));
}

TEST_F(PendingSendTest, AnAnswerArrivingAfterThePageIsGoneIsIgnored) {
    makePage();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    page.reset();
    // The send resumes with its page gone; it must neither touch it nor crash.
    held.answer(0, answer(QStringLiteral("ответ")));
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(chatsPath()) && chatsFileBytes().contains("ответ"));
}

} // namespace
