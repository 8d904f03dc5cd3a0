#include "ConversationFixture.h"

#include <optional>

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
};

TEST_F(PendingSendTest, TypingWhilePendingReenablesTheButtonAndAFailureKeepsIt) {
    makePage();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_FALSE(icon());
    EXPECT_EQ(sendColor(), Gray);

    type(QStringLiteral("новый"));
    EXPECT_TRUE(icon());
    EXPECT_EQ(sendColor(), White);

    held.answer(0, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return lastShown(2).front() == QStringLiteral("Ошибка"); }));
    EXPECT_TRUE(lastShown(1).front().startsWith(QStringLiteral("Ошибка выполнения запроса.\n")));
    EXPECT_TRUE(icon());
    EXPECT_EQ(sendColor(), White);
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("новый"));
}

// A second question in the same chat shows and is stored at once, and its request leaves
// once the first exchange has ended, carrying the first answer.
TEST_F(PendingSendTest, EnterWhilePendingQueuesTheSecondQuestionBehindTheFirstAnswer) {
    makePage();
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    typeAndEnter(QStringLiteral("второй"));
    EXPECT_EQ(page->userMessageCount(), 2);
    EXPECT_EQ(lastShown(2), (std::vector<QString>{You, QStringLiteral("второй")}));
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}}));
    // Both questions reach the file before any answer has come.
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = savedChats();
        return saved.size() == 1 && saved[0].second.size() == 2;
    }));
    EXPECT_EQ(held.requests().size(), 1u) << "the second question went out before the first answer";
    EXPECT_EQ(sentMessages(held.requests()[0]), (std::vector<RoleContent>{{"user", "первый"}}));

    held.answer(0, completionReply(QStringLiteral("ответ1")));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(sentMessages(held.requests()[1]),
              (std::vector<RoleContent>{{"user", "первый"}, {"assistant", "ответ1"}, {"user", "второй"}}));
    held.answer(1, completionReply(QStringLiteral("ответ2")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ2")};
    }));
    const std::vector<RoleContent> stored{
        {"user", "первый"}, {"assistant", "ответ1"}, {"user", "второй"}, {"assistant", "ответ2"}};
    EXPECT_EQ(messagesOf(page->Current()->Messages), stored);
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == stored; }));

    // The next request carries the history in that order.
    typeAndEnter(QStringLiteral("третий"));
    ASSERT_TRUE(waitForRequests(3));
    std::vector<RoleContent> third = stored;
    third.emplace_back("user", "третий");
    EXPECT_EQ(sentMessages(held.requests()[2]), third);
    held.answer(2, completionReply(QStringLiteral("ответ3")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 6; }));
}

// Every bubble of a stored message knows its chat and index, and its label line goes with it:
// through a question queued behind another (whose answer is inserted before it), a new
// question after the chat is shown anew, and the panel finds each message's bubble.
TEST_F(PendingSendTest, EveryMessagesBubbleKnowsItsMessageThroughAnInsertBeforeIt) {
    makePage();
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    typeAndEnter(QStringLiteral("второй"));
    held.answer(0, completionReply(QStringLiteral("ответ1")));
    ASSERT_TRUE(waitForRequests(2));
    held.answer(1, completionReply(QStringLiteral("ответ2")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 4; }));
    const ChatPtr chat = page->Current();
    ConversationPanel& panel = *page->ChatPanel;
    // Each stored message shown by exactly one bubble that knows it; `labelled`: each with its
    // label line (appended), or none (shown anew), when given.
    const auto check = [&](std::optional<bool> labelled) {
        const std::vector<RoleContent> stored = messagesOf(chat->Messages);
        std::vector<int> seen(stored.size(), 0);
        for (int i = 0; i < panel.count(); ++i) {
            const ElementPtr& e = panel.at(i);
            if (e->kind != Element::Kind::Border || !e->message.isMessage())
                continue;
            SCOPED_TRACE(e->textBlock.text.toStdString());
            EXPECT_EQ(e->message.chat, chat.get());
            const int m = e->message.index;
            ASSERT_GE(m, 0);
            ASSERT_LT(m, int(stored.size()));
            EXPECT_EQ(e->textBlock.text, stored[size_t(m)].second);
            EXPECT_EQ(panel.indexOfMessage(chat.get(), m), i);
            ++seen[size_t(m)];
            if (labelled) {
                EXPECT_EQ(bool(e->label), *labelled);
            }
            if (e->label) {
                ASSERT_GE(i, 1);
                EXPECT_EQ(panel.at(i - 1), e->label);
                EXPECT_EQ(e->label->message, e->message);
            }
        }
        EXPECT_EQ(seen, std::vector<int>(stored.size(), 1));
    };
    // Shown in the order they came: первый, второй, ответ1, ответ2; stored in the chat's order.
    EXPECT_EQ(lastShown(8),
              (std::vector<QString>{You, QStringLiteral("первый"), You, QStringLiteral("второй"), Bot,
                                    QStringLiteral("ответ1"), Bot, QStringLiteral("ответ2")}));
    check(true);

    // Shown anew: bubble i shows message i, made when asked for.
    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    page->SwitchChat(indexOf(chat));
    EXPECT_EQ(panel.indexOfMessage(chat.get(), 3), 3);
    check(false);
    EXPECT_EQ(panel.at(0)->message, (MessageOf{chat.get(), 0}));

    // A message removed in place: it goes with its label line, the later ones move up.
    typeAndEnter(QStringLiteral("третий"));
    ASSERT_TRUE(waitForRequests(3));
    held.answer(2, completionReply(QStringLiteral("ответ3")));
    ASSERT_TRUE(waitUntil([&] { return chat->Messages.size() == 6; }));
    EXPECT_EQ(panel.at(panel.indexOfMessage(chat.get(), 5))->textBlock.text, QStringLiteral("ответ3"));
    const int count = panel.count();
    std::vector<Message>& messages = chat->Messages;
    messages.erase(messages.begin() + 4);
    ASSERT_TRUE(panel.removeMessage(chat.get(), 4));
    EXPECT_EQ(panel.count(), count - 2);
    EXPECT_EQ(panel.indexOfMessage(chat.get(), 5), -1);
    EXPECT_EQ(panel.at(panel.indexOfMessage(chat.get(), 4))->textBlock.text, QStringLiteral("ответ3"));
    EXPECT_FALSE(panelShows(QStringLiteral("третий")));
    ASSERT_TRUE(
        panel.replaceMessage(chat.get(), 1, page->MakeBubble(QStringLiteral("иначе"), Speaker::Model)));
    messages[1] = MakeMsg(QStringLiteral("assistant"), QStringLiteral("иначе"));
    check(std::nullopt);
}

// A first exchange that fails ends too, and then the queued question goes out with both
// questions; meanwhile another chat does not wait.
TEST_F(PendingSendTest, AQueuedQuestionLeavesAfterTheFirstFailsAndOtherChatsDoNotWait) {
    makePage();
    const ChatPtr first = page->Current();
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    typeAndEnter(QStringLiteral("второй"));
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = savedChats();
        return saved.size() == 1 && saved[0].second.size() == 2;
    }));
    EXPECT_EQ(held.requests().size(), 1u) << "the second question went out before the first ended";

    QTest::mouseClick(page->NewChatBtn, Qt::LeftButton);
    const ChatPtr other = page->Current();
    ASSERT_NE(other, first);
    typeAndEnter(QStringLiteral("в другом чате"));
    ASSERT_TRUE(waitForRequests(2)); // while the first chat's exchange is still pending
    EXPECT_EQ(sentMessages(held.requests()[1]), (std::vector<RoleContent>{{"user", "в другом чате"}}));

    held.answer(0, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(sentMessages(held.requests()[2]),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}}));
    held.answer(2, completionReply(QStringLiteral("ответ2")));
    held.answer(1, completionReply(QStringLiteral("ответ другому")));
    ASSERT_TRUE(waitUntil([&] { return first->Messages.size() == 3 && other->Messages.size() == 2; }));
    EXPECT_EQ(messagesOf(first->Messages),
              (std::vector<RoleContent>{{"user", "первый"}, {"user", "второй"}, {"assistant", "ответ2"}}));
    EXPECT_EQ(messagesOf(other->Messages),
              (std::vector<RoleContent>{{"user", "в другом чате"}, {"assistant", "ответ другому"}}));
}

// What is typed is on disk while the answer is still pending.
TEST_F(PendingSendTest, TheQuestionIsOnDiskWhileItsAnswerIsPending) {
    makePage();
    typeAndEnter(QStringLiteral("не потерять"));
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = savedChats();
        return saved.size() == 1 && saved[0].second == std::vector<RoleContent>{{"user", "не потерять"}};
    }));
    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
}

TEST_F(PendingSendTest, SwitchingTheModeWhilePendingKeepsTheSendsBranch) {
    makePage();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    QTest::mouseClick(page->ModeBtn, Qt::LeftButton);
    ASSERT_TRUE(page->IsSearchMode());

    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(waitUntil([&] {
        return lastTexts(2) == std::vector<QString>{Bot, QStringLiteral("ответ")};
    }));
    EXPECT_EQ(messagesOf(page->Current()->Messages),
              (std::vector<RoleContent>{{"user", "вопрос"}, {"assistant", "ответ"}}));
    EXPECT_TRUE(search.requests().empty());
}

TEST_F(PendingSendTest, AnswerGoesToTheChatWhereTheQuestionWasAsked) {
    makePage();
    const ChatPtr asked = askThenOpenANewChat(QStringLiteral("вопрос"));
    ASSERT_TRUE(asked);
    const ChatPtr other = page->Current();

    held.answer(0, completionReply(QStringLiteral("ответ")));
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
    held.answer(0, completionReply(QStringLiteral("ответ")));
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(chatsPath()) && chatsFileBytes().contains("ответ"));
}

} // namespace
