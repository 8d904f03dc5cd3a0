/*
 * Runs the completion client against two servers inside the test process and checks both what
 * leaves on the wire and what comes back. A test usually sets a reply on a server, runs SendAsync
 * to its end with runTask, then reads the requests or connections that server recorded. An attempt
 * ends either in the answer text or in a UserError, whose message is compared. The fixture holds
 * the network, the servers and one request body, so the clients differ only in their key.
 */
#include "completion/CompletionClient.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "completion/CompletionRequest.h"
#include "platform/Network.h"
#include "platform/UserError.h"

#include <gtest/gtest.h>

namespace {

// In a raw string the \n stays a JSON escape, so the decoded content is two spaces, the word and a
// line feed; the tests expect the word alone.
const QByteArray Ok = R"({"choices":[{"message":{"role":"assistant","content":"  Ответ\n"}}]})";

class CompletionClientTest : public ::testing::Test {
protected:
    Network net;
    TestServer direct{true};
    TestServer other{false};
    Json req = CompletionRequest::build(QStringLiteral("gpt-4o-mini"),
                                        {MakeMsg(QStringLiteral("user"), QStringLiteral("Привет"))});

    // Runs before each test body, so the certificate is added before a client is built on net.
    void SetUp() override { net.addTrustedCertificates({testCertificate()}); }
    QString directUrl() const { return direct.baseUrl() + QStringLiteral("/v1/chat/completions"); }

    // Returns the message of an attempt that is expected to fail. Other exception types pass
    // through and fail the test in the framework.
    QString failure(const CompletionClient& client, const QString& url, bool withBearer) {
        try {
            runTask(client.SendAsync(url, withBearer));
        } catch (const UserError& e) {
            return e.message();
        }
        // Unlike ASSERT macros, ADD_FAILURE may be used in a function that returns a value. The
        // empty result then fails the callers' comparisons too.
        ADD_FAILURE() << "the attempt did not fail";
        return {};
    }
};

TEST_F(CompletionClientTest, SendsPostWithHeadersAndBodyAndReadsTrimmedAnswer) {
    direct.reply(TestReply::json(200, Ok));
    const CompletionClient client(net, req, QStringLiteral("sk-proj-Ab12_x"));
    EXPECT_EQ(runTask(client.SendAsync(directUrl(), true)), QStringLiteral("Ответ"));
    // ASSERT, not EXPECT: with no recorded request the index below would be out of range.
    ASSERT_EQ(direct.requests().size(), 1u);
    const RecordedRequest& r = direct.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_TRUE(r.header("Content-Type").startsWith("application/json"));
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-proj-Ab12_x");
    EXPECT_EQ(r.body, json::dump(req));
}

TEST_F(CompletionClientTest, WithoutBearerSendsNoAuthorizationEvenWithAKey) {
    other.reply(TestReply::json(200, Ok));
    // The client does hold a key, so a missing header shows that the withBearer argument decides,
    // not the lack of a key.
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    EXPECT_EQ(runTask(client.SendAsync(other.baseUrl() + QStringLiteral("/v1/chat/completions"), false)),
              QStringLiteral("Ответ"));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
}

TEST_F(CompletionClientTest, NoUsableKeyFailsWithoutTraffic) {
    // No value, a null string and mere whitespace must all end in the same message.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>(QString()),
                                              std::optional<QString>(QStringLiteral("  \t "))}) {
        const CompletionClient client(net, req, key);
        EXPECT_EQ(failure(client, directUrl(), true), QStringLiteral("Нет API-ключа OpenAI."));
    }
    // Counting connections is stricter than counting requests: even a connection that sent nothing
    // would show.
    EXPECT_EQ(direct.connections(), 0);
}

TEST_F(CompletionClientTest, StatusFailuresCarryStatusAndBodyVerbatim) {
    const QByteArray err = R"({"error": {"message": "Incorrect API key", "code": "invalid_api_key"}})";
    // The body follows the status unchanged. The %1 row would come out altered if the body were
    // used as an arg() pattern, and the 404 row keeps the spaces and line feed that an answer
    // would lose.
    const struct {
        int status;
        QByteArray body;
        QString message;
    } cases[] = {
        {401, err, QStringLiteral("HTTP 401: ") + QString::fromUtf8(err)},
        {500, "", QStringLiteral("HTTP 500: ")},
        {429, "Слишком много %1 запросов", QStringLiteral("HTTP 429: Слишком много %1 запросов")},
        {404, "  not found\n", QStringLiteral("HTTP 404:   not found\n")},
    };
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        direct.reply(TestReply::json(c.status, c.body));
        EXPECT_EQ(failure(client, directUrl(), true), c.message);
    }
}

TEST_F(CompletionClientTest, UnreadableSuccessFails) {
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    // Status 200 is not enough: the body must also yield an answer, or the attempt fails with the
    // parser's message.
    direct.reply(TestReply::json(200, R"({"choices":[]})"));
    EXPECT_TRUE(failure(client, directUrl(), true).contains(QStringLiteral("«choices» пуст")));
    direct.reply(TestReply::json(200, "not json"));
    EXPECT_TRUE(failure(client, directUrl(), true).startsWith(QStringLiteral("Неверный JSON")));
}

TEST_F(CompletionClientTest, RedirectIsNotFollowedSoTheKeyStaysOnTheDirectHost) {
    TestReply redirect = TestReply::json(302, "");
    redirect.extraHeaders.append({"Location", (other.baseUrl() + QStringLiteral("/steal")).toUtf8()});
    direct.reply(redirect);
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    // The 302 is reported like any other failed status, here with an empty body after the colon.
    EXPECT_EQ(failure(client, directUrl(), true), QStringLiteral("HTTP 302: "));
    EXPECT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(other.connections(), 0);
}

TEST_F(CompletionClientTest, AddressesThatAreNotHttpFailInRussian) {
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    EXPECT_TRUE(
        failure(client, QStringLiteral("ftp://127.0.0.1:%1/v1/chat/completions").arg(other.port()), false)
            .contains(QStringLiteral("нужен http или https")));
    // With no scheme written, "pc" before the colon is taken as the scheme, hence the same message
    // as for ftp.
    EXPECT_TRUE(failure(client, QStringLiteral("pc:8080/v1/chat/completions"), false)
                    .contains(QStringLiteral("нужен http или https")));
    EXPECT_TRUE(failure(client, QStringLiteral("not an address"), false)
                    .startsWith(QStringLiteral("Неверный адрес")));
    EXPECT_EQ(other.connections(), 0);
}

TEST_F(CompletionClientTest, AnswerCutShortIsAFailureNotAPartialAnswer) {
    // The body stops inside the content string, so part of the answer has already arrived when the
    // connection closes. That part must not appear in the message either.
    TestReply cut = TestReply::json(200, R"({"choices":[{"message":{"content":"Отв)");
    cut.mode = TestReply::Mode::CloseMidBody;
    direct.reply(cut);
    const CompletionClient client(net, req, QStringLiteral("sk-key"));
    const QString message = failure(client, directUrl(), true);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(message.contains(QStringLiteral("Отв")));
}

} // namespace
