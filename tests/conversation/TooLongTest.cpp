/*
 * Checks what happens when the completion service refuses a request because the conversation is
 * too long. A plain test feeds error texts to ContextLimit, and the page tests play the service
 * through held replies: a question goes out, the refusal comes back, and the conversation must
 * then offer to send just its last messages. Request bodies are read back to see how much history
 * each send carried. Replies are addressed by request index, so each test waits for a request to
 * arrive before answering it.
 */
#include "ConversationFixture.h"
#include "completion/ContextLimit.h"
#include "store/ChatSettings.h"

#include "view/EndAction.h"

#include <QTest>

namespace {

// A chat of `pairs` questions with their answers, each message about `bytes` long.
ChatPtr longChat(int pairs, int bytes) {
    // The numbered prefixes q0, a0, q1, a1 and so on tell a test which message a trimmed request
    // starts with.
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("Длинный");
    std::vector<Message> messages;
    for (int i = 0; i < pairs; ++i) {
        messages.push_back(
            MakeMsg(QStringLiteral("user"), QStringLiteral("q%1 ").arg(i) + QString(bytes, u'x')));
        messages.push_back(
            MakeMsg(QStringLiteral("assistant"), QStringLiteral("a%1 ").arg(i) + QString(bytes, u'y')));
    }
    chat->Messages = std::move(messages);
    return chat;
}

// A 400 reply carrying the error code for an exceeded context, with `message` as its wording, so
// the caller decides whether a limit can be read from it.
TestReply tooLong(const QString& message) {
    const Json body = {{"error",
                        {{"message", json::toStd(message)},
                         {"type", "invalid_request_error"},
                         {"code", "context_length_exceeded"}}}};
    return TestReply::json(400, json::dump(body));
}

} // namespace

class TooLongTest : public ConversationFixture {
protected:
    // Matches the start of the text alone, so the line is found whatever count it names; null when
    // no offer stands in the conversation.
    ElementPtr offerLine() const {
        for (const ElementPtr& e : page->ChatPanel->children())
            if (e->textBlock.text.startsWith(QStringLiteral("Отправить последние ")))
                return e;
        return nullptr;
    }
    bool retryShown() const { return page->retryOffer->isShown(); }
    // What the request sent: the contents of its messages.
    static std::vector<std::string> contents(const RecordedRequest& r) {
        std::vector<std::string> out;
        const Json body = json::parse(r.body);
        // Keeps the order of the request: front is the oldest message sent, back the newest.
        for (const Json& m : body["messages"])
            out.push_back(m["content"].get<std::string>());
        return out;
    }
};

TEST(ContextLimitText, TheRefusalAndItsLimitAreFoundInTheServicesWords) {
    // The third row is a refusal whose text has numbers, yet no limit is expected from it.
    const std::tuple<const char*, bool, std::optional<qint64>> cases[] = {
        {R"(HTTP 400: {"error":{"code":"context_length_exceeded"}})", true, std::nullopt},
        {"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 "
         "tokens.",
         true, 8192},
        {"prompt is too long: 210000 tokens > 200000 maximum", true, std::nullopt},
        {"the request exceeds the context window of 32768 tokens", true, 32768},
        {"HTTP 502: Bad Gateway", false, std::nullopt},
        {"HTTP 401: invalid key", false, std::nullopt},
    };
    for (const auto& [text, tooLongText, limit] : cases) {
        const QString t = QString::fromUtf8(text);
        EXPECT_EQ(ContextLimit::isTooLong(t), tooLongText) << text;
        // The limit is compared for refusals alone; in the last two rows it is a placeholder.
        if (tooLongText) {
            EXPECT_EQ(ContextLimit::limitIn(t), limit) << text;
        }
    }
}

TEST_F(TooLongTest, ARefusalAsTooLongOffersTheLastMessagesAndThatSendCarriesThemOnce) {
    holdCompletions();
    makePage();
    page->resize(700, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Ten messages of about 100 tokens each, and the question.
    addAndShowChat(longChat(5, 400));
    typeAndEnter(QStringLiteral("И последний вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    // Five pairs make ten messages, and the question is the eleventh.
    EXPECT_EQ(contents(held.requests()[0]).size(), 11u); // the default: the whole history
    held.answer(0, tooLong(QStringLiteral("This model's maximum context length is 400 tokens. However, your "
                                          "messages resulted in 1100 tokens.")));
    ASSERT_TRUE(waitUntil([&] { return offerLine() != nullptr && retryShown(); }));
    // 400 tokens less a tenth for the answer: the question and three messages before it.
    EXPECT_EQ(offerLine()->textBlock.text, QStringLiteral("Отправить последние 4 сообщений"));
    clickAtEnd(offerLine());
    ASSERT_TRUE(waitForRequests(2));
    const std::vector<std::string> sent = contents(held.requests()[1]);
    // The history ends a3, q4, a4 and then the question, so a send of four starts at a3.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back(), "И последний вопрос");
    EXPECT_EQ(sent.front().substr(0, 3), "a3 ");
    held.answer(1, completionReply(QStringLiteral("уместилось")));
    // Ten messages, the question and its answer make 12; a question stored again by the second
    // send would give 13.
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 12u; }));
    EXPECT_EQ(offerLine(), nullptr);
    // The chat keeps everything, and the next question goes with the whole history again.
    typeAndEnter(QStringLiteral("Ещё"));
    ASSERT_TRUE(waitForRequests(3));
    // The 12 stored messages and the new question; the short send has left no limit in the chat's
    // settings.
    EXPECT_EQ(contents(held.requests()[2]).size(), 13u);
    EXPECT_FALSE(ChatSettings::of(*page->Current()).historyLimit);
    // Answered, so no request is left waiting when the page goes.
    held.answer(2, completionReply(QStringLiteral("ещё ответ")));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 14u; }));
}

TEST_F(TooLongTest, WithoutALimitInTheErrorHalfTheHistoryIsOfferedAndOtherErrorsOfferNothing) {
    holdCompletions();
    makePage();
    page->resize(700, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    addAndShowChat(longChat(3, 10));
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitForRequests(1));
    held.answer(0, TestReply::json(502, "Bad Gateway"));
    // Waiting for the retry line shows that the error has been handled; before that, a missing
    // offer would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return retryShown(); }));
    EXPECT_EQ(offerLine(), nullptr);
    clickAtEnd(page->retryOffer->line());
    ASSERT_TRUE(waitForRequests(2));
    // No number in this message, so the count comes from the history: six messages and the
    // question make seven, and half of that, rounded down, is 3.
    held.answer(1,
                TestReply::json(400, R"({"error":{"code":"context_length_exceeded","message":"too long"}})"));
    ASSERT_TRUE(waitUntil([&] { return offerLine() != nullptr; }));
    EXPECT_EQ(offerLine()->textBlock.text, QStringLiteral("Отправить последние 3 сообщений"));
}
