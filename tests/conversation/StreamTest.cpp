#include "ConversationFixture.h"
#include "chatview/ConversationView.h"
#include "view/StreamedAnswer.h"

namespace {

const QByteArray StreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

QByteArray piece(const QString& text) {
    Json event = Json::object();
    event["choices"] =
        Json::array({Json::object({{"delta", Json::object({{"content", json::toStd(text)}})}})});
    return "data: " + json::dump(event) + "\n\n";
}

// Streamed answers from a server on `held` that writes its pieces when told.
class StreamTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
    }
    void streamOn() { page->SaveSetting(QStringLiteral("Stream"), QStringLiteral("true")); }
    QString shown() const { return page->streamedAnswer->shownText(); }
    // Sends a question and has the first two pieces arrive and show.
    // The request's index on `held`.
    size_t at = 0;
    void startStream() {
        streamOn();
        at = held.requests().size();
        typeAndEnter(QStringLiteral("расскажи"));
        ASSERT_TRUE(waitForRequests(at + 1));
        EXPECT_TRUE(json::parse(held.requests()[at].body).value("stream", false));
        held.write(at, StreamHead + piece(QStringLiteral("Жил-был ")));
        ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("Жил-был "); }));
        EXPECT_TRUE(page->Current()->Messages.size() == 1); // not stored before it is complete
        held.write(at, piece(QStringLiteral("кот")));
        ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("Жил-был кот"); }));
    }
    std::vector<RoleContent> storedNow() const { return messagesOf(page->Current()->Messages); }
};

TEST_F(StreamTest, AStreamedAnswerShowsInPiecesAndIsSavedWhole) {
    makePage();
    startStream();
    held.write(0, piece(QStringLiteral(".")) + "data: [DONE]\n\n");
    held.close(0);
    const std::vector<RoleContent> whole{{"user", "расскажи"}, {"assistant", "Жил-был кот."}};
    ASSERT_TRUE(waitUntil([&] { return storedNow() == whole; }));
    EXPECT_FALSE(page->streamedAnswer->isShown());
    EXPECT_EQ(lastShown(2),
              (std::vector<QString>{QStringLiteral("Quillet"), QStringLiteral("Жил-был кот.")}));
    EXPECT_FALSE(panelShows(QStringLiteral("Жил-был кот"))); // the growing bubble is gone
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == whole; }));
}

// "[DONE]" ends the answer even when the peer keeps the connection open: it is stored and
// saved, the waiting sign goes, and the connection is let go of.
TEST_F(StreamTest, DoneEndsTheAnswerWhileThePeerKeepsTheConnection) {
    makePage();
    startStream();
    const int closedBefore = held.closed();
    held.write(0, piece(QStringLiteral(".")) + "data: [DONE]\n\n");
    const std::vector<RoleContent> whole{{"user", "расскажи"}, {"assistant", "Жил-был кот."}};
    ASSERT_TRUE(waitUntil([&] { return storedNow() == whole; })) << lastShown(1).front().toStdString();
    EXPECT_FALSE(page->streamedAnswer->isShown());
    EXPECT_FALSE(panelShows(QStringLiteral("Печатает…")));
    EXPECT_EQ(lastShown(2),
              (std::vector<QString>{QStringLiteral("Quillet"), QStringLiteral("Жил-был кот.")}));
    ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == whole; }));
    EXPECT_TRUE(waitUntil([&] { return held.closed() > closedBefore; }));
}

// The view follows the growing answer to its end, unless the user has scrolled up.
TEST_F(StreamTest, TheViewFollowsTheEndUnlessScrolledUp) {
    makePage();
    page->resize(500, 400);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    startStream();
    ConversationView* view = page->ChatScroll;
    QString text = QStringLiteral("Жил-был кот");
    const auto more = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            text += QStringLiteral("\nстрока %1").arg(i);
            held.write(at, piece(QStringLiteral("\nстрока %1").arg(i)));
            ASSERT_TRUE(waitUntil([&] { return shown() == text; }));
        }
        QTest::qWait(50);
    };
    more(40);
    ASSERT_GT(view->scrollableHeight(), 0);
    EXPECT_NEAR(view->verticalOffset(), view->scrollableHeight(), 1.0);
    view->changeView(0);
    more(10);
    EXPECT_EQ(view->verticalOffset(), 0);
    held.write(at, "data: [DONE]\n\n");
    held.close(at);
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
}

// A stream cut off keeps what arrived, followed by the error entry with the reason; a stop
// keeps it too and aborts the connection.
TEST_F(StreamTest, ACutOrStoppedStreamKeepsWhatArrived) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "cut");
        makePage();
        startStream();
        const int closedBefore = held.closed();
        if (stop)
            QTest::keyClick(page->InputBox, Qt::Key_Escape);
        else
            held.close(at);
        const std::vector<RoleContent> kept{{"user", "расскажи"}, {"assistant", "Жил-был кот"}};
        ASSERT_TRUE(waitUntil([&] { return storedNow() == kept; }));
        if (stop) {
            ASSERT_TRUE(waitUntil([&] {
                return lastShown(2) ==
                       std::vector<QString>{QStringLiteral("Система"), QStringLiteral("Запрос остановлен.")};
            }));
            ASSERT_TRUE(waitUntil([&] { return held.closed() > closedBefore; })); // aborted
        } else {
            ASSERT_TRUE(waitUntil([&] { return lastShown(2).front() == QStringLiteral("Ошибка"); }));
            EXPECT_EQ(lastShown(1).front(),
                      QStringLiteral("Ошибка выполнения запроса.\nПоток ответа оборвался до конца."));
        }
        const std::vector<QString> texts = lastShown(4);
        EXPECT_EQ(texts[0], QStringLiteral("Quillet"));
        EXPECT_EQ(texts[1], QStringLiteral("Жил-был кот"));
        ASSERT_TRUE(waitUntil([&] { return savedChats().size() == 1 && savedChats()[0].second == kept; }));
        closePage();
        QFile::remove(chatsPath());
    }
}

// A proxy that fails before its first byte falls back to the direct service as before; one
// that has sent text does not.
TEST_F(StreamTest, FallbackOnlyBeforeTheFirstPiece) {
    ctx.deployment.openAiHost = direct.hostPort();
    direct.reply(TestReply::json(200, R"({"choices":[{"message":{"content":"прямой"}}]})"));
    makePage();
    streamOn();
    page->SaveSetting(QStringLiteral("ProxyUrl"),
                      QStringLiteral("https://localhost:%1").arg(held.hostPort().section(':', 1)));
    typeAndEnter(QStringLiteral("первый"));
    ASSERT_TRUE(waitForRequests(1));
    held.answer(0, TestReply::json(502, "bad gateway"));
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
    EXPECT_EQ(storedNow().back(), (RoleContent{"assistant", "прямой"}));
    ASSERT_EQ(direct.requests().size(), 1u);

    typeAndEnter(QStringLiteral("второй"));
    ASSERT_TRUE(waitForRequests(2));
    held.write(1, StreamHead + piece(QStringLiteral("нача")));
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("нача"); }));
    held.close(1);
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 4; }));
    EXPECT_EQ(storedNow().back(), (RoleContent{"assistant", "нача"}));
    QTest::qWait(200);
    EXPECT_EQ(direct.requests().size(), 1u);
}

// The growing bubble and its label line know the message the answer will be: the one after its question.
TEST_F(StreamTest, TheGrowingBubbleKnowsTheMessageItWillBe) {
    makePage();
    startStream();
    const ElementPtr bubble = page->streamedAnswer->bubble();
    ASSERT_TRUE(bubble);
    const MessageOf answer{page->Current().get(), 1};
    EXPECT_EQ(bubble->message, answer);
    ASSERT_TRUE(bubble->label);
    EXPECT_EQ(bubble->label->message, answer);
    EXPECT_EQ(page->ChatPanel->indexOfMessage(answer.chat, 1), page->ChatPanel->indexOf(bubble));
    held.write(at, piece(QStringLiteral(".")) + "data: [DONE]\n\n");
    held.close(at);
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
    const ElementPtr stored = page->ChatPanel->at(page->ChatPanel->indexOfMessage(answer.chat, 1));
    EXPECT_EQ(stored->textBlock.text, QStringLiteral("Жил-был кот."));
    EXPECT_NE(stored, bubble);
}

// The growing answer is one bubble whose text grows in place: the same element from the first
// piece to the last, at the same place in the panel, tied to its label line; past the length
// that is laid out in pieces it is as high as the whole text laid out at once.
TEST_F(StreamTest, AStreamedAnswerGrowsItsOneBubbleInPlace) {
    makePage();
    page->resize(500, 400);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    startStream();
    ConversationPanel& panel = *page->ChatPanel;
    ConversationView& view = *page->ChatScroll;
    int shownAt = -1;
    for (int i = panel.count() - 1; i >= 0 && shownAt < 0; --i)
        if (panel.at(i)->textBlock.text == shown())
            shownAt = i;
    ASSERT_GE(shownAt, 1);
    const ElementPtr bubble = panel.at(shownAt);
    const ElementPtr label = panel.at(shownAt - 1);
    EXPECT_EQ(label->textBlock.text, QStringLiteral("Quillet"));
    const int count = panel.count();
    QString text = shown();
    for (int i = 0; i < 40; ++i) {
        // Short pieces first, then pieces that take it past a text laid out whole.
        const QString more =
            i < 30 ? QStringLiteral(" и ещё %1").arg(i) : QStringLiteral("слово ").repeated(300) + u'\n';
        text += more;
        held.write(at, piece(more));
        ASSERT_TRUE(waitUntil([&] { return shown() == text; }));
        ASSERT_EQ(panel.at(shownAt), bubble) << i;
        ASSERT_EQ(panel.at(shownAt - 1), label) << i;
        ASSERT_EQ(panel.count(), count) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return view.staleCount() == 0; }));
    const int grownHeight = view.elementRect(shownAt).height();
    // The same text as a bubble of its own, laid out at once.
    page->AddOnlyToView(Speaker::Model, text);
    ASSERT_TRUE(waitUntil([&] { return view.staleCount() == 0; }));
    int fresh = -1;
    for (int i = panel.count() - 1; i >= 0 && fresh < 0; --i)
        if (i != shownAt && panel.at(i)->textBlock.text == text)
            fresh = i;
    ASSERT_GT(fresh, shownAt);
    EXPECT_EQ(grownHeight, view.elementRect(fresh).height());
    held.write(at, "data: [DONE]\n\n");
    held.close(at);
    ASSERT_TRUE(waitUntil([&] { return page->Current()->Messages.size() == 2; }));
}

} // namespace
