/*
 * Sends requests through the page to two local servers, one in the place of the direct service and
 * one as the proxy, and checks the outcome as well as the bytes received. The proxy, if set, is
 * asked first and without the key; the direct service follows only when the proxy fails and a key
 * is stored. ask() turns the answer or the failure into one string, so that tables can list both.
 * The servers keep their requests for a whole test, so most checks take a count beforehand and
 * look at what was added.
 */
#include "PageFixture.h"
#include "WorkerGate.h"
#include "completion/CompletionRequest.h"
#include "platform/UserError.h"

#include <QTcpServer>
#include <QTest>

namespace {

// The text goes into the JSON as it is, without escaping, so it must hold no quotes, backslashes
// or line feeds.
QByteArray answer(const char* text) {
    return QByteArray(R"({"choices":[{"message":{"content":")") + text + R"("}}]})";
}

class AskOpenAITest : public PageFixture {
protected:
    TestServer proxy{false};

    // Empties the store first, so nullopt means that no key is stored at all, which is not the
    // same as a blank one.
    void setKey(const std::optional<QString>& key) {
        keys->entries.clear();
        if (key)
            keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = *key;
    }

    // A loopback port that refuses connections.
    static QString refusedUrl() {
        // Port 0 lets the system choose a free port. Once the server is closed nobody listens
        // there, and connecting fails at once instead of timing out.
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        const quint16 port = s.serverPort();
        s.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    std::vector<Message> history() const {
        return {MakeMsg(QStringLiteral("user"), QStringLiteral("Привет")),
                MakeMsg(QStringLiteral("assistant"), QStringLiteral("Здравствуйте")),
                MakeMsg(QStringLiteral("user"), QStringLiteral("Как дела?"))};
    }

    // The key went to the direct service alone, with the proxy's very body after a proxy attempt.
    void expectKeyOnlyToTheService(size_t proxyFrom, size_t directFrom, const QString& key,
                                   bool afterProxy) const {
        // Starts at the count taken before the call, since the server still holds the requests of
        // earlier rows.
        for (size_t i = proxyFrom; i < proxy.requests().size(); ++i)
            EXPECT_FALSE(proxy.requests()[i].hasHeader("Authorization"));
        for (size_t i = directFrom; i < direct.requests().size(); ++i) {
            EXPECT_EQ(direct.requests()[i].header("Authorization"), "Bearer " + key.toUtf8());
            if (afterProxy) {
                // After a failed proxy the direct service must get the same bytes, not a body made
                // anew that might differ. The proxy's last request is the one of this call, so
                // this holds only if the proxy was reached.
                EXPECT_EQ(direct.requests()[i].body, proxy.requests().back().body);
            }
        }
    }

    // The answer, or the failure's message prefixed with "!".
    QString ask() {
        try {
            // The task is run to its end here. Exceptions other than UserError are not turned into
            // text and fail the test.
            return runTask(page->AskOpenAIAsync(history()));
        } catch (const UserError& e) {
            return QLatin1Char('!') + e.message();
        }
    }
};

// None stores an empty address, Up the running proxy's, and Refused one where nobody listens.
enum class Proxy { None, Up, Refused };

// One call with its setting, the replies of both servers and what must come of it. The two counts
// tell a server that was left alone from one whose answer was thrown away.
struct Row {
    const char* name;
    Proxy proxy;
    std::optional<QString> key;
    TestReply proxyReply;
    TestReply directReply;
    QString result; // answer, or "!" and the message; "!*" means any failure of the refused proxy
    size_t proxyRequests;
    size_t directRequests;
};

// Goes through the combinations of proxy and key. A blank key counts as none, a proxy's success
// ends the call even if a key is stored, and both messages are joined only when both attempts were
// made and failed.
TEST_F(AskOpenAITest, OutcomesTable) {
    const QString key = QStringLiteral("sk-test-key");
    const TestReply ok = TestReply::json(200, answer("direct answer"));
    const TestReply proxyOk = TestReply::json(200, answer("proxy answer"));
    const TestReply bad502 = TestReply::json(502, "Bad Gateway");
    const TestReply bad401 = TestReply::json(401, R"({"error":"bad key"})");
    const QString noKey = QStringLiteral("!Нет API-ключа OpenAI.");
    const QString direct401 = QStringLiteral(R"(!HTTP 401: {"error":"bad key"})");
    const QString proxy502 = QStringLiteral("!HTTP 502: Bad Gateway");
    const QString both = QStringLiteral("!Прокси не ответил: HTTP 502: Bad Gateway\n"
                                        "Прямой тоже упал: HTTP 401: {\"error\":\"bad key\"}");
    const QString viaDirect = QStringLiteral("direct answer"), viaProxy = QStringLiteral("proxy answer");
    // A reply with status 200 that is not JSON counts as a failure of the proxy, so with a key
    // stored the direct service is asked next.
    const TestReply unreadable = TestReply::json(200, "<html>");
    const QString blank = QStringLiteral("   "), blankTab = QStringLiteral(" \t");
    // clang-format off
    const Row rows[] = {
        // name                                       proxy           key           proxy reply  direct  result               requests: proxy, direct
        {"direct, no key",                            Proxy::None,    std::nullopt, {},          ok,     noKey,               0, 0},
        {"direct, blank key",                         Proxy::None,    blank,        {},          ok,     noKey,               0, 0},
        {"direct, key, succeeds",                     Proxy::None,    key,          {},          ok,     viaDirect,           0, 1},
        {"direct, key, fails",                        Proxy::None,    key,          {},          bad401, direct401,           0, 1},
        {"proxy, no key, succeeds",                   Proxy::Up,      std::nullopt, proxyOk,     ok,     viaProxy,            1, 0},
        {"proxy, key, succeeds",                      Proxy::Up,      key,          proxyOk,     ok,     viaProxy,            1, 0},
        {"proxy, no key, fails",                      Proxy::Up,      std::nullopt, bad502,      ok,     proxy502,            1, 0},
        {"proxy, blank key, fails",                   Proxy::Up,      blankTab,     bad502,      ok,     proxy502,            1, 0},
        {"proxy, no key, unreachable",                Proxy::Refused, std::nullopt, {},          ok,     QStringLiteral("!*"), 0, 0},
        {"proxy, key, fails, direct succeeds",        Proxy::Up,      key,          bad502,      ok,     viaDirect,           1, 1},
        {"proxy, key, unreadable, direct succeeds",   Proxy::Up,      key,          unreadable,  ok,     viaDirect,           1, 1},
        {"proxy, key, unreachable, direct succeeds",  Proxy::Refused, key,          {},          ok,     viaDirect,           0, 1},
        {"proxy, key, both fail",                     Proxy::Up,      key,          bad502,      bad401, both,                1, 1},
    };
    // clang-format on
    makePage(false);
    ASSERT_TRUE(waitUntil([&] { return keys->reads == 1; })); // the start-up key check
    // The page's own check at start-up has been counted by now; left in, it would make the first
    // row see two reads.
    keys->reads = 0;
    const QString refused = refusedUrl();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        direct.reply(row.directReply);
        const size_t directBefore = direct.requests().size();
        // Connections are counted apart from requests, because one that is opened and sends
        // nothing leaves no request behind.
        const int directConnBefore = direct.connections();
        const size_t proxyBefore = proxy.requests().size();
        proxy.reply(row.proxyReply);
        setKey(row.key);
        // Saved before each call, with the page kept, so a row's address must take effect without
        // a restart.
        page->SaveSetting(QStringLiteral("ProxyUrl"), row.proxy == Proxy::Up        ? proxy.baseUrl()
                                                      : row.proxy == Proxy::Refused ? refused
                                                                                    : QString());
        const QString result = ask();
        // The text of a refused connection comes from the system and is not fixed here. What
        // matters is that the call failed and that the message does not speak of a second attempt,
        // as none was made without a key.
        if (row.result == QStringLiteral("!*")) {
            EXPECT_TRUE(result.startsWith(QLatin1Char('!'))) << result.toStdString();
            EXPECT_FALSE(result.contains(QStringLiteral("Прокси не ответил"))) << result.toStdString();
        } else {
            EXPECT_EQ(result, row.result);
        }
        EXPECT_EQ(proxy.requests().size() - proxyBefore, row.proxyRequests);
        EXPECT_EQ(direct.requests().size() - directBefore, row.directRequests);
        if (row.directRequests == 0) {
            EXPECT_EQ(direct.connections(), directConnBefore); // not even a connection
        }
        // Rows without a usable key expect no direct request, so the key given here is compared
        // only where it was stored.
        expectKeyOnlyToTheService(proxyBefore, directBefore, key, row.proxyRequests == 1);
        // One read for each call, whatever the outcome: also when the proxy answers, when no key
        // is stored, and when a second attempt follows the first.
        EXPECT_EQ(keys->reads, 1);
        keys->reads = 0;
    }
}

// Compares the body as a string, not as parsed JSON, so the order of the fields, the missing
// spaces and the form of 0.7 are all fixed by it.
TEST_F(AskOpenAITest, BodyOnTheWireIsExactlyModelMessagesTemperature) {
    direct.reply(TestReply::json(200, answer("ok")));
    makePage(false);
    std::vector<Message> messages = history();
    // The list is changed after the call and before the task is run to its end; the body must hold
    // the three messages as they were at the call.
    auto task = page->AskOpenAIAsync(messages);
    messages.push_back(MakeMsg(QStringLiteral("user"), QStringLiteral("added later"))); // must not be sent
    EXPECT_EQ(runTask(std::move(task)), QStringLiteral("ok"));
    ASSERT_EQ(direct.requests().size(), 1u);
    const RecordedRequest& r = direct.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/chat/completions");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(QString::fromUtf8(r.body),
              QStringLiteral(
                  R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Привет"},)"
                  R"({"role":"assistant","content":"Здравствуйте"},{"role":"user","content":"Как дела?"}],)"
                  R"("temperature":0.7})"));
}

// A long history is written into the body on a worker, while the key is read; the wire gets
// the same bytes as when it is written at once, also when no thread can start. A held worker
// holds the request.
TEST_F(AskOpenAITest, ALongHistorysBodyIsMadeOnAWorkerWithTheSameBytes) {
    direct.reply(TestReply::json(200, answer("ok")));
    WorkerGate gate;
    // Set before makePage(), so that the page is built with the gate as its way to start workers.
    ctx.startWorker = gate.launcher();
    makePage();
    std::vector<Message> messages;
    // The padding alone is 400 times 300 letters of two bytes in UTF-8, 240,000 bytes on the wire.
    // The quote in each text has to be escaped, so a difference in escaping would show in the
    // bytes too.
    for (int i = 0; i < 400; ++i)
        messages.push_back(MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                   QStringLiteral("сообщение %1 «\"» ").arg(i) + QString(300, QChar(u'ж'))));
    // The length that this test depends on, 131,072. A history below it would say nothing about
    // the worker.
    ASSERT_GE(CompletionRequest::roughSize(messages), size_t(128 * 1024));
    // Made directly on this thread, as the measure for the bodies that come by way of the worker.
    const QByteArray expected = CompletionRequest::body(QStringLiteral("gpt-4o-mini"), messages);
    const struct Case {
        const char* name;
        WorkerGate::Mode mode;
        // An attempt that fails to start a thread is counted as well, hence 1 in that case too.
        int jobs; // workers started for the body
    } cases[] = {{"on a worker", WorkerGate::Mode::Thread, 1},
                 {"no thread can start", WorkerGate::Mode::Fail, 1},
                 {"held, then let go", WorkerGate::Mode::Hold, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = direct.requests().size();
        // The counter runs on through the test, so the difference is taken for each case.
        const int started = gate.started();
        gate.setMode(c.mode);
        auto task = page->AskOpenAIAsync(messages);
        if (c.mode == WorkerGate::Mode::Hold) {
            // Waits until the worker is really held; only then does the pause show that the
            // request waits for its body, and not that the call was slow to begin.
            ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
            QTest::qWait(50);
            EXPECT_EQ(direct.requests().size(), before) << "sent before its body was made";
            // Has to come before the task is run to its end, which needs the body.
            gate.releaseAll();
        }
        EXPECT_EQ(runTask(std::move(task)), QStringLiteral("ok"));
        gate.setMode(WorkerGate::Mode::Thread);
        EXPECT_EQ(gate.started() - started, c.jobs);
        ASSERT_EQ(direct.requests().size(), before + 1);
        EXPECT_EQ(direct.requests().back().body, expected);
    }
    // A short one is made at once, with no worker.
    const int started = gate.started();
    EXPECT_EQ(ask(), QStringLiteral("ok"));
    // The three short messages of history() stay below the length, and the count has not moved.
    EXPECT_EQ(gate.started(), started);
    EXPECT_EQ(direct.requests().back().body,
              CompletionRequest::body(QStringLiteral("gpt-4o-mini"), history()));
}

// The model's settings are read at each request and reach the wire in their places; a
// streamed request answered with plain JSON is read as before.
TEST_F(AskOpenAITest, TheModelsSettingsReachTheWire) {
    struct Row {
        const char* name;
        // Settings saved for the row; those not named are at their defaults. Values that change
        // nothing leave the body as it was: "false" adds no stream field, an empty system prompt
        // no message, and a temperature of 7 is replaced by 0.7.
        std::vector<std::pair<const char*, const char*>> stored;
        const char* body;
    };
    // Ends with the bracket that closes the list, while the rows open it before %1. That leaves
    // room for the system message in front: the opening bracket, then the system's message, then
    // these three.
    const char* msgs = R"({"role":"user","content":"Привет"},{"role":"assistant","content":"Здравствуйте"},)"
                       R"({"role":"user","content":"Как дела?"}])";
    // clang-format off
    const Row rows[] = {
        {"defaults written out", {{"Model", "gpt-4o-mini"}, {"Temperature", "0.7"}, {"SystemPrompt", ""}, {"Stream", "false"}},
         R"({"model":"gpt-4o-mini","messages":[%1,"temperature":0.7})"},
        {"model",                {{"Model", "gpt-4.1"}},          R"({"model":"gpt-4.1","messages":[%1,"temperature":0.7})"},
        {"temperature",          {{"Temperature", "1.5"}},        R"({"model":"gpt-4o-mini","messages":[%1,"temperature":1.5})"},
        {"temperature zero",     {{"Temperature", "0"}},          R"({"model":"gpt-4o-mini","messages":[%1,"temperature":0.0})"},
        {"unusable temperature", {{"Temperature", "7"}},          R"({"model":"gpt-4o-mini","messages":[%1,"temperature":0.7})"},
        {"system first",         {{"SystemPrompt", "Будь краток.\nПо-русски."}},
         R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Будь краток.\nПо-русски."},%1,"temperature":0.7})"},
        {"stream",               {{"Stream", "true"}},            R"({"model":"gpt-4o-mini","messages":[%1,"temperature":0.7,"stream":true})"},
    };
    // clang-format on
    direct.reply(TestReply::json(200, answer("ok")));
    makePage(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One page serves all rows, so what an earlier one stored is cleared first. An empty value
        // means the default: after the row with another model, the next expects gpt-4o-mini again.
        for (const char* key : {"Model", "Temperature", "SystemPrompt", "Stream"})
            page->SaveSetting(QString::fromLatin1(key), QString());
        for (const auto& [key, value] : row.stored)
            page->SaveSetting(QString::fromLatin1(key), QString::fromUtf8(value));
        const size_t n = direct.requests().size();
        EXPECT_EQ(ask(), QStringLiteral("ok"));
        ASSERT_EQ(direct.requests().size(), n + 1);
        // The messages are put in after the conversion from UTF-8, and the whole body is compared,
        // so an extra field fails the row.
        EXPECT_EQ(QString::fromUtf8(direct.requests().back().body),
                  QString::fromUtf8(row.body).arg(QString::fromUtf8(msgs)));
    }
}

TEST_F(AskOpenAITest, StoredDirectAddressCountsAsDirect) {
    direct.reply(TestReply::json(500, ""));
    makePage(false);
    // Capital letters and a slash at the end do not make it another address, so this setting is no
    // proxy.
    page->SaveSetting(QStringLiteral("ProxyUrl"), direct.baseUrl().toUpper() + QStringLiteral("/"));
    // The plain message of a single attempt, with nothing after the colon because the reply's body
    // is empty.
    EXPECT_EQ(ask(), QStringLiteral("!HTTP 500: "));
    ASSERT_EQ(direct.requests().size(), 1u); // no second, "direct" attempt
    // The key goes along, which a proxy would not have been given.
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer sk-test-key");
}

TEST_F(AskOpenAITest, KeyIsReadOnEveryCall) {
    direct.reply(TestReply::json(200, answer("ok")));
    makePage(false);
    EXPECT_EQ(ask(), QStringLiteral("ok"));
    // Changed in the store behind the page's back, with no setting saved and no new page, so just
    // a fresh read can find it.
    setKey(QStringLiteral("sk-newer"));
    EXPECT_EQ(ask(), QStringLiteral("ok"));
    ASSERT_EQ(direct.requests().size(), 2u);
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer sk-test-key");
    EXPECT_EQ(direct.requests()[1].header("Authorization"), "Bearer sk-newer");
}

TEST_F(AskOpenAITest, UnreadableKeyStoreCountsAsNoKey) {
    // Set before the page is made, so the check at start-up meets the failing store too and must
    // not stop the page from being built.
    keys->failing = true;
    makePage(false);
    // The same message as for a key that is not there, and the next line shows that the service
    // was not even connected to.
    EXPECT_EQ(ask(), QStringLiteral("!Нет API-ключа OpenAI."));
    EXPECT_EQ(direct.connections(), 0);
}

} // namespace
