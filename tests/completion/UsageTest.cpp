/*
 * Checks the line of token counts shown under an answer: its numbers, the chat's running total,
 * and its absence when the server sends no usable counts. Replies are built with a usage object
 * spliced in as raw JSON, for whole answers and for streams. The last test also looks at the
 * request, since a stream's counts have to be asked for.
 */
#include "PageFixture.h"

#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

namespace {

// usage is raw JSON and may be malformed on purpose; empty bytes leave the member out altogether.
QByteArray answerWith(const char* text, const QByteArray& usage) {
    QByteArray body = QByteArray(R"({"choices":[{"message":{"content":")") + text + R"("}}])";
    if (!usage.isEmpty())
        body += R"(,"usage":)" + usage;
    return body + "}";
}

TestReply streamed(const QByteArray& usage) {
    TestReply r;
    r.contentType = "text/event-stream";
    r.body = "data: {\"choices\":[{\"delta\":{\"content\":\"по частям\"}}]}\n\n";
    // The counts come in an event of their own with no choices, after the text and before [DONE],
    // so the reader must accept an empty choices array.
    if (!usage.isEmpty())
        r.body += "data: {\"choices\":[],\"usage\":" + usage + "}\n\n";
    r.body += "data: [DONE]\n\n";
    return r;
}

} // namespace

class UsageTest : public PageFixture {
protected:
    void send(const QString& text) {
        page->InputBox->setPlainText(text);
        QTest::keyClick(page->InputBox, Qt::Key_Return);
    }
    QStringList usageLines() const { return panelTextsStartingWith(QStringLiteral("Токены:")); }
    void setting(const QString& key, const QString& value) {
        // Goes straight to the file, past the page; the value is written out when s is destroyed
        // on return.
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        s.setValue(key, value);
    }
};

TEST_F(UsageTest, TheTokensShowUnderEachAnswerWithTheChatsTotal) {
    makePage();
    direct.reply(TestReply::json(
        200, answerWith("первый", R"({"prompt_tokens":12,"completion_tokens":5,"total_tokens":17})")));
    send(QStringLiteral("Раз"));
    ASSERT_TRUE(waitUntil([&] { return usageLines().size() == 1; }));
    direct.reply(TestReply::json(200, answerWith("второй", R"({"prompt_tokens":30,"completion_tokens":7})")));
    send(QStringLiteral("Два"));
    ASSERT_TRUE(waitUntil([&] { return usageLines().size() == 2; }));
    // The total adds up both kinds of tokens: 12 + 5 = 17, then 17 + 30 + 7 = 54. The second reply
    // has no total_tokens, so the sum cannot rest on that member.
    EXPECT_EQ(usageLines(), (QStringList{QStringLiteral("Токены: запрос 12, ответ 5 · всего в чате 17"),
                                         QStringLiteral("Токены: запрос 30, ответ 7 · всего в чате 54")}));
    // Nothing of it goes into the chat.
    flushSaves();
    EXPECT_FALSE(chatsFileBytes().contains("usage"));
    EXPECT_FALSE(chatsFileBytes().contains("Токены"));
}

TEST_F(UsageTest, AUsageThatIsNoCountShowsNothing) {
    // One bad or missing count is enough to drop the whole line, even with a good 5 beside it.
    const char* bad[] = {
        R"({"prompt_tokens":"12","completion_tokens":5})",
        R"({"prompt_tokens":-1,"completion_tokens":5})",
        R"({"prompt_tokens":1.5,"completion_tokens":5})",
        R"({"prompt_tokens":null,"completion_tokens":5})",
        R"({"prompt_tokens":12})",
        R"([12,5])",
        R"("12")",
        R"({"prompt_tokens":1e300,"completion_tokens":5})",
    };
    makePage();
    int answers = 0;
    for (const char* usage : bad) {
        SCOPED_TRACE(usage);
        direct.reply(TestReply::json(200, answerWith("ответ", usage)));
        send(QStringLiteral("Вопрос"));
        ++answers;
        // Counting the answers ties each wait to its own reply, as the texts are all alike.
        ASSERT_TRUE(
            waitUntil([&] { return panelTextsStartingWith(QStringLiteral("ответ")).size() == answers; }));
    }
    direct.reply(TestReply::json(200, answerWith("без usage", "")));
    send(QStringLiteral("Вопрос"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("без usage")); }));
    EXPECT_TRUE(usageLines().isEmpty()) << usageLines().join(u'|').toStdString();
}

TEST_F(UsageTest, AStreamAsksForTheCountsOnlyWhereTheConnectionAllowsIt) {
    setting(QStringLiteral("Stream"), QStringLiteral("true"));
    makePage();
    direct.reply(streamed(""));
    send(QStringLiteral("Без счёта"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("по частям")); }));
    EXPECT_FALSE(direct.requests().back().body.contains("stream_options"));
    EXPECT_TRUE(direct.requests().back().body.endsWith(R"("stream":true})"));
    EXPECT_TRUE(usageLines().isEmpty());

    // Changed while the page is open: the next question must already follow it, without a restart.
    setting(QStringLiteral("Connections/default/Usage"), QStringLiteral("true"));
    direct.reply(streamed(R"({"prompt_tokens":9,"completion_tokens":3})"));
    send(QStringLiteral("Со счётом"));
    ASSERT_TRUE(waitUntil([&] { return usageLines().size() == 1; }));
    EXPECT_TRUE(
        direct.requests().back().body.endsWith(R"("stream":true,"stream_options":{"include_usage":true}})"));
    EXPECT_EQ(usageLines().front(), QStringLiteral("Токены: запрос 9, ответ 3 · всего в чате 12"));
}
