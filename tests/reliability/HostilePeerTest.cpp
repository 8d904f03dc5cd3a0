// Peers on 127.0.0.1 that misbehave: the completion client must fail each attempt with a clear
// Russian message, keep its memory bounded and never hand the key to a host it did not choose.
#include "ProcessMemory.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "UntrustedTlsServer.h"
#include "completion/CompletionClient.h"
#include "platform/Json.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "search/SearchClient.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Runs the real completion and search clients against loopback servers that answer wrongly, and
// checks what the caller gets back. A test scripts a server, either a TestServer with a TestReply
// or a plain QTcpServer where the exact bytes on the wire matter, then drives the request with ask
// or runTask. Failures come out as exceptions, and their errorMessage text is what gets compared;
// several tests also look at what the server recorded. The fixture owns the Network, built anew
// for each test, so a test may lower maxBodyBytes before sending without touching the next one.
const QString kKey = QStringLiteral("sk-hostile-peer-key-7d41");

struct Outcome {
    bool failed = false;
    QString text; // the answer, or the failure's message
};

// Ё and ё are listed apart because they lie outside the А-Я and а-я ranges in Unicode. The
// expression is static so it is compiled once.
bool hasCyrillic(const QString& s) {
    static const QRegularExpression re(QStringLiteral("[А-Яа-яЁё]"));
    return s.contains(re);
}

class HostilePeerTest : public ::testing::Test {
protected:
    Network net;

    // UntrustedTlsServer must keep presenting a certificate other than this one, or the test that
    // expects a refused handshake would connect.
    void SetUp() override { net.addTrustedCertificates({testCertificate()}); }

    // Sends a one-question chat and runs it to its end, turning a std::exception into a failed
    // Outcome, so callers check refusals and answers the same way. An exception of another type
    // would escape and fail the test.
    Outcome ask(const QString& url, bool withBearer, int timeoutMs = 30000) {
        Json req = Json::object();
        req["model"] = "gpt-4o-mini";
        req["messages"] = Json::array({Json{{"role", "user"}, {"content", "привет"}}});
        req["temperature"] = 0.7;
        const CompletionClient client(net, std::move(req), kKey);
        try {
            return {false, runTask(client.SendAsync(url, withBearer), timeoutMs)};
        } catch (const std::exception& e) {
            return {true, errorMessage(e)};
        }
    }
};

struct BadAnswer {
    const char* name;
    TestReply reply;
    const char* expectedStart; // the failure's message starts with this; nullptr: any Russian text
};

// Starts from a plain JSON reply and changes just the way it is delivered, so status and body mean
// the same in both.
TestReply mode(TestReply::Mode m, int status, QByteArray body) {
    TestReply r = TestReply::json(status, std::move(body));
    r.mode = m;
    return r;
}

} // namespace

// Each answer is refused with a Russian message; none is taken as an answer.
TEST_F(HostilePeerTest, BrokenAnswersFailWithARussianMessage) {
    // The first case breaks the transport, while the truncated JSON is a complete HTTP message
    // whose text ends early. Both must fail, but just the second has to be reported as bad JSON.
    const BadAnswer cases[] = {
        {"closes halfway through the body",
         mode(TestReply::Mode::CloseMidBody, 200, R"({"choices":[{"message":{"content":"половина)"), nullptr},
        {"not JSON", TestReply::json(200, "<html>502 Bad Gateway</html>"), "Неверный JSON"},
        {"truncated JSON", TestReply::json(200, R"({"choices":[{"message":{"content":"об)"), "Неверный JSON"},
        {"empty body", TestReply::json(200, ""), "Неверный JSON"},
        {"a JSON array", TestReply::json(200, "[1,2,3]"), "Неверный JSON"},
        {"content of the wrong type", TestReply::json(200, R"({"choices":[{"message":{"content":[1]}}]})"),
         "Неверный JSON"},
        {"error status with invalid UTF-8", TestReply::json(500, "\xff\xfe\xfd"), "HTTP 500: "},
    };
    for (const BadAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer direct(true);
        direct.reply(c.reply);
        const Outcome out = ask(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true);
        EXPECT_TRUE(out.failed) << out.text.toStdString();
        // The "HTTP 500: " case may lack Cyrillic, because what follows the status comes from a
        // body that is not valid text. A null expectedStart becomes "", which does not start with
        // "HTTP", so that case still needs Russian text.
        EXPECT_TRUE(
            hasCyrillic(out.text) ||
            QString::fromLatin1(c.expectedStart ? c.expectedStart : "").startsWith(QStringLiteral("HTTP")))
            << out.text.toStdString();
        if (c.expectedStart) {
            EXPECT_TRUE(out.text.startsWith(QString::fromUtf8(c.expectedStart))) << out.text.toStdString();
        }
        EXPECT_FALSE(out.text.contains(QStringLiteral("половина"))) << "a cut body was taken as an answer";
        // A second request here would mean that a broken answer had been retried.
        EXPECT_EQ(direct.requests().size(), 1u);
    }
}

// Damaged text in an answer, whole or streamed, reads as U+FFFD as in the chat file; the
// rest of the answer is kept.
TEST_F(HostilePeerTest, DamagedTextReadsAsReplacementCharacters) {
    // piece and end wrap a text into one event, so the damaged bytes can be put between them
    // unescaped.
    const QByteArray piece = R"(data: {"choices":[{"delta":{"content":")";
    const QByteArray end = "\"}}]}\n\n";
    // Three events carry a lone high surrogate, two invalid bytes and a lone low surrogate. They
    // give 1, 2 and 1 replacement characters, so the surrogates must not be joined into a pair
    // across events.
    TestReply stream = TestReply::json(200, piece + "до \\ud800" + end + piece + "\xff\xfe после" + end +
                                                piece + "\\udc00!" + end + "data: [DONE]\n\n");
    stream.contentType = "text/event-stream";
    const struct {
        const char* name;
        TestReply reply;
        bool streamed;
        QString answer;
    } cases[] = {
        {"lone surrogate", TestReply::json(200, R"({"choices":[{"message":{"content":"до \ud800 после"}}]})"),
         false, QStringLiteral("до \uFFFD после")},
        {"invalid UTF-8",
         TestReply::json(200, "{\"choices\":[{\"message\":{\"content\":\"a\xff\xfe\xc0z\"}}]}"), false,
         QStringLiteral("a\uFFFD\uFFFD\uFFFDz")},
        {"streamed", stream, true, QStringLiteral("до \uFFFD\uFFFD\uFFFD после\uFFFD!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer direct(true);
        direct.reply(c.reply);
        // Built here instead of through ask, since the text handler has to be set on the client
        // before SendAsync starts.
        CompletionClient client(net, Json::object({{"model", "m"}}), kKey);
        QString shown;
        if (c.streamed)
            client.onText([&](const QString& soFar) { shown = soFar; });
        QString answer;
        try {
            answer =
                runTask(client.SendAsync(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true));
        } catch (const std::exception& e) {
            ADD_FAILURE() << errorMessage(e).toStdString();
        }
        EXPECT_EQ(answer, c.answer);
        if (c.streamed) {
            // The handler gets the whole text so far, not the new part, so its last call must
            // equal the final answer.
            EXPECT_EQ(shown, c.answer);
        }
    }
}

// A deeply nested member the client does not read must not stop it reading the answer.
TEST_F(HostilePeerTest, DeeplyNestedAnswerIsReadWithoutOverflow) {
    // The unread member "x" comes to about 200 KB, far below the size cap, so nesting alone is
    // tested here. A parser that recursed once per level could run out of stack. The spaces around
    // "ok" also show that the answer is trimmed.
    const int depth = 100000;
    QByteArray body = R"({"choices":[{"message":{"content":" ok "}}],"x":)";
    body += QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    TestServer direct(true);
    direct.reply(TestReply::json(200, body));
    const Outcome out = ask(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true);
    EXPECT_FALSE(out.failed) << out.text.toStdString();
    EXPECT_EQ(out.text, QStringLiteral("ok"));
}

// An endless body (announced as 1 TiB) fails once the cap is passed; memory stays bounded.
TEST_F(HostilePeerTest, EndlessBodyFailsAtTheCapWithBoundedMemory) {
    TestServer direct(true);
    direct.reply(mode(TestReply::Mode::Endless, 200, {}));
    // Read before the sampler starts, so the difference below covers what the request adds and not
    // what the process already held.
    const qint64 before = ProcessMemory::residentBytes();
    ProcessMemory::Sampler peak;
    const Outcome out = ask(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true, 120000);
    EXPECT_TRUE(out.failed);
    EXPECT_TRUE(out.text.startsWith(QStringLiteral("Ответ сервера слишком большой")))
        << out.text.toStdString();
    const qint64 grown = peak.peakBytes() - before;
    std::printf("endless body: cap %lld MiB, resident growth at most %lld MiB%s\n",
                static_cast<long long>(net.maxBodyBytes >> 20), static_cast<long long>(grown >> 20),
                ProcessMemory::boundsAreMeaningful ? "" : " (bound not checked under a sanitizer)");
    // The body grows by doubling up to the cap (at worst half the cap is copied into the
    // full one); the loopback server in this process holds up to 8 MiB more.
    if (ProcessMemory::boundsAreMeaningful) {
        // With the default cap of 32 MiB this allows 2 * 32 + 32 = 96 MiB, tiny beside the
        // announced 1 TiB.
        EXPECT_LT(grown, 2 * net.maxBodyBytes + (32 << 20));
    }
}

// An answer just under the cap arrives whole, announced or chunked.
TEST_F(HostilePeerTest, AnswerJustUnderTheCapIsReadWhole) {
    net.maxBodyBytes = 4 << 20;
    const QByteArray prefix = R"({"choices":[{"message":{"content":")";
    const QByteArray suffix = R"("}}]})";
    // Prefix and suffix take 35 + 5 bytes, so 4194304 - 40 = 4194264 letters make the body exactly
    // as long as the cap. A client that refused at the cap instead of past it would fail here.
    const QByteArray content(net.maxBodyBytes - prefix.size() - suffix.size(), 'z');
    const QByteArray body = prefix + content + suffix;
    ASSERT_EQ(body.size(), net.maxBodyBytes);
    QByteArray chunked;
    // Cuts the body into 41 chunks of 100000 bytes (size line "186a0") and a last one of 94304.
    // The size lines take the bytes on the wire past the cap, so the cap has to count the decoded
    // body.
    for (qsizetype at = 0; at < body.size(); at += 100000) {
        const QByteArray part = body.mid(at, 100000);
        chunked += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const QByteArray heads[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
    };
    for (const QByteArray& raw : heads) {
        SCOPED_TRACE(raw.left(40).toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            // raw is captured by reference, which holds because the array of answers outlives the
            // server declared inside the loop.
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &raw] {
                s->readAll();
                // readyRead can fire several times for one request, for instance when its head and
                // body arrive apart. The property on the socket keeps the answer from being
                // written twice.
                if (!s->property("answered").toBool()) {
                    s->setProperty("answered", true);
                    s->write(raw);
                }
            });
        });
        const Outcome out =
            ask(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(server.serverPort()), false);
        EXPECT_FALSE(out.failed) << out.text.left(200).toStdString();
        EXPECT_EQ(out.text.size(), content.size());
        EXPECT_EQ(out.text, QString::fromLatin1(content));
    }
}

// An endless chunked body without a length, and a compressed body that inflates past the cap.
TEST_F(HostilePeerTest, UnannouncedAndInflatingBodiesAreCapped) {
    net.maxBodyBytes = 4 << 20;
    struct Raw {
        const char* name;
        QByteArray head;
        QByteArray first;  // written once after the head
        // The choice between the two kinds of server rests on this field: when it is empty, no
        // timer is started and the connection stays open after the first write.
        QByteArray repeat; // then written again and again, or never when empty
        const char* expectedStart;
    };
    const QByteArray zeros(64 << 20, '\0');
    // qCompress puts a 4-byte length before the zlib data, which is not part of the HTTP encoding,
    // so it is dropped. The zeros inflate to 64 MiB, 16 times the cap, while Content-Length gives
    // just the small compressed size, so the announced length cannot trigger the refusal.
    const QByteArray deflated = qCompress(zeros, 9).mid(4); // zlib stream, "Content-Encoding: deflate"
    // One chunk holds 65536 bytes ("10000" in hex). 64 of them fill the 4 MiB cap exactly, so the
    // 65th takes the body past it.
    const QByteArray chunk = QByteArray::number(1 << 16, 16) + "\r\n" + QByteArray(1 << 16, 'y') + "\r\n";
    const Raw cases[] = {
        {"chunked without end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         {},
         chunk,
         "Ответ сервера слишком большой"},
        {"deflate bomb",
         "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
             QByteArray::number(deflated.size()) + "\r\n\r\n",
         deflated,
         {},
         "Ответ сервера слишком большой"},
    };
    for (const Raw& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &c] {
                s->readAll();
                if (s->property("answered").toBool())
                    return;
                s->setProperty("answered", true);
                s->write(c.head + c.first);
                if (c.repeat.isEmpty())
                    return;
                // Owned by the socket, so the writing stops when the connection object is deleted.
                auto* timer = new QTimer(s);
                QObject::connect(timer, &QTimer::timeout, s, [s, &c] {
                    // The server shares this process with the client. Without this limit its
                    // unsent data would pile up and be counted as the client's memory.
                    if (s->bytesToWrite() < (4 << 20))
                        s->write(c.repeat);
                });
                timer->start(0);
            });
        });
        // Taken after the 64 MiB of zeros was allocated, so that buffer is not counted as growth.
        const qint64 before = ProcessMemory::residentBytes();
        ProcessMemory::Sampler peak;
        const Outcome out = ask(
            QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(server.serverPort()), false, 60000);
        EXPECT_TRUE(out.failed);
        EXPECT_TRUE(out.text.startsWith(QString::fromUtf8(c.expectedStart))) << out.text.toStdString();
        if (ProcessMemory::boundsAreMeaningful) {
            // Below the 64 MiB the second body inflates to, so a client that unpacked it whole
            // before checking its size would exceed this.
            EXPECT_LT(peak.peakBytes() - before, qint64(48) << 20);
        }
        std::printf("%s: \"%s\"\n", c.name, qPrintable(out.text));
    }
}

// A direct service that redirects elsewhere: the redirect is not followed, so the key and the
// conversation never reach the other host.
TEST_F(HostilePeerTest, RedirectToAnotherHostIsNotFollowed) {
    // 307 and 308 ask the client to repeat the method and body, while after the others a client
    // may switch to GET. None of the five may lead to a second host.
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        TestServer elsewhere(false);
        TestServer direct(true);
        TestReply r = TestReply::json(status, "");
        r.extraHeaders = {{"Location", (elsewhere.baseUrl() + QStringLiteral("/steal")).toUtf8()}};
        direct.reply(r);
        const Outcome out = ask(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true);
        EXPECT_TRUE(out.failed);
        EXPECT_TRUE(out.text.startsWith(QStringLiteral("HTTP %1").arg(status))) << out.text.toStdString();
        ASSERT_EQ(direct.requests().size(), 1u);
        EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer " + kKey.toUtf8());
        // The predicate is never true, so this simply runs the event loop for the full 200 ms.
        waitUntil([] { return false; }, 200); // a followed redirect would have arrived by now
        // Counting connections as well as requests also catches a client that connects to the
        // other host but sends nothing.
        EXPECT_EQ(elsewhere.connections(), 0);
        EXPECT_TRUE(elsewhere.requests().empty());
    }
}

// A TLS server whose certificate is not trusted: refused during the handshake, nothing sent.
TEST_F(HostilePeerTest, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
    UntrustedTlsServer server;
    const Outcome out = ask(server.baseUrl() + QStringLiteral("/v1/chat/completions"), true);
    EXPECT_TRUE(out.failed);
    EXPECT_TRUE(hasCyrillic(out.text)) << out.text.toStdString();
    std::printf("untrusted certificate: \"%s\"\n", qPrintable(out.text));
    // Without this, the check for no received data would also pass if the client had failed before
    // connecting.
    EXPECT_GE(server.handshakesStarted(), 1) << "the client never reached the server";
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(server.received().isEmpty()) << server.received().left(200).toStdString();
}

// A server that accepts and never answers holds the attempt, not the event loop.
TEST_F(HostilePeerTest, SilentServerLeavesTheEventLoopRunning) {
    // Held by pointer so the server can be destroyed in the middle of the test, while the attempt
    // is still waiting.
    auto silent = std::make_unique<TestServer>(false);
    silent->reply(mode(TestReply::Mode::NeverAnswer, 200, {}));
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing on purpose: its object dies at the end of this statement, while
    // the coroutine goes on. Parameters are copied into the coroutine frame and stay valid. The
    // Network is passed as a plain pointer, so the test must wait for the flag before the fixture
    // goes away.
    [](Network* n, QString url, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        const CompletionClient client(*n, Json::object({{"model", "m"}}), std::nullopt);
        try {
            co_await client.SendAsync(url, false);
        } catch (...) {
        }
        *flag = true;
    }(&net, silent->baseUrl() + QStringLiteral("/v1/chat/completions"), done);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    waitUntil([] { return false; }, 1000);
    EXPECT_FALSE(*done);
    EXPECT_EQ(silent->requests().size(), 1u);
    // A 10 ms timer could fire about 100 times in the second. Asking for more than 30 leaves room
    // for a slow machine but still fails if the loop was blocked for most of it.
    EXPECT_GT(ticks, 30);
    // Closing the server ends the attempt, so nothing is left pending after the test.
    silent.reset();
    EXPECT_TRUE(waitUntil([&] { return *done; }));
}

namespace {

// 1 GiB of zeros as a gzip stream of about 1 MB, made once.
const QByteArray& gzipBomb() {
    static const QByteArray bomb = [] {
        z_stream z{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own frame.
        deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        const QByteArray zeros(1 << 20, '\0');
        QByteArray out;
        char buf[1 << 16];
        // Passes 0 to 1023 feed 1 MiB each from the same buffer. Pass 1024 has no input and
        // finishes the stream, which writes the remaining data and the trailer.
        for (int i = 0; i <= 1024; ++i) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            z.avail_in = i < 1024 ? uInt(zeros.size()) : 0;
            const int flush = i < 1024 ? Z_NO_FLUSH : Z_FINISH;
            // A completely filled buffer means deflate may hold more output, so it is called again
            // until it leaves some room.
            do {
                z.next_out = reinterpret_cast<Bytef*>(buf);
                z.avail_out = sizeof buf;
                deflate(&z, flush);
                out.append(buf, qsizetype(sizeof buf - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }();
    return bomb;
}

// A server that answers every request with the same raw bytes and then keeps the connection.
class RawServer {
public:
    explicit RawServer(QByteArray raw) : m_raw(std::move(raw)) {
        // Port 0 lets the system pick a free port, which url() reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* s = m_server.nextPendingConnection();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                s->readAll();
                if (s->property("answered").toBool())
                    return;
                s->setProperty("answered", true);
                s->write(m_raw);
            });
        });
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path));
    }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // Declared before the server so it is destroyed after it, since the socket handlers read it
    // through this.
    QByteArray m_raw;
    QTcpServer m_server;
};

} // namespace

namespace {

// The bytes compressed whole, with a gzip (windowBits 31) or zlib (15) frame.
QByteArray compressed(const QByteArray& in, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible output for these settings, so a single deflate call
    // with Z_FINISH can complete the stream. The buffer is cut to the real length afterwards.
    QByteArray out(qsizetype(deflateBound(&z, uLong(in.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace

// Compressed answers in the encodings asked for are read, whole or streamed; a damaged or cut
// one fails with its own message, and an encoding not asked for is taken as it comes.
TEST_F(HostilePeerTest, CompressedAnswersAreReadOrRefused) {
    const QByteArray whole = R"({"choices":[{"message":{"content":" сжатый ответ "}}]})";
    QByteArray events;
    for (int i = 0; i < 2000; ++i)
        events += R"(data: {"choices":[{"delta":{"content":"слово "}}]})"
                  "\n\n";
    events += "data: [DONE]\n\n";
    QString longText;
    for (int i = 0; i < 2000; ++i)
        longText += QStringLiteral("слово ");
    QByteArray damaged = compressed(whole, 31);
    // The XOR is sure to change the byte, and the middle lies in the compressed data, past the
    // 10-byte gzip header and before the 8-byte trailer.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    const struct {
        const char* name;
        const char* encoding;
        QByteArray body;
        bool streamed;
        // With "!" in front, a failure cannot pass for an answer with the same text. The
        // comparison uses startsWith, as the JSON message goes on after these words. The "cut"
        // case loses 12 bytes, which is the 8-byte trailer and the last 4 bytes of data.
        QString result; // the answer, or the failure's message after "!"
    } cases[] = {
        {"gzip", "gzip", compressed(whole, 31), false, QStringLiteral("сжатый ответ")},
        {"deflate", "deflate", compressed(whole, 15), false, QStringLiteral("сжатый ответ")},
        {"gzip stream", "gzip", compressed(events, 31), true, longText.trimmed()},
        {"damaged", "gzip", damaged, false,
         QStringLiteral("!Ответ сервера не удалось распаковать: сжатые данные повреждены.")},
        {"cut", "gzip", compressed(whole, 31).chopped(12), false,
         QStringLiteral("!Ответ сервера не удалось распаковать: сжатые данные повреждены.")},
        {"not asked for", "br", compressed(whole, 31), false, QStringLiteral("!Неверный JSON")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer direct(true);
        TestReply reply = TestReply::json(200, c.body);
        reply.extraHeaders = {{"Content-Encoding", c.encoding}};
        direct.reply(reply);
        CompletionClient client(net, Json::object({{"model", "m"}}), kKey);
        QString shown;
        if (c.streamed)
            client.onText([&](const QString& soFar) { shown = soFar; });
        QString result;
        try {
            result =
                runTask(client.SendAsync(direct.baseUrl() + QStringLiteral("/v1/chat/completions"), true));
        } catch (const std::exception& e) {
            result = QLatin1Char('!') + errorMessage(e);
        }
        EXPECT_TRUE(result.startsWith(c.result)) << result.toStdString();
        if (c.streamed) {
            // The streamed text keeps the space after the last word, while the returned answer is
            // trimmed, so the two are compared with different strings.
            EXPECT_EQ(shown, longText);
        }
        ASSERT_EQ(direct.requests().size(), 1u);
        EXPECT_EQ(direct.requests()[0].header("Accept-Encoding"), "gzip, deflate");
    }
}

// A gzip body of 1 MB that inflates to 1 GiB: every reader of answers meets the cap on what
// the body inflates to and ends with the size message, not a hang.
TEST_F(HostilePeerTest, GzipBombEndsAtTheCapOnEveryPath) {
    const QByteArray& bomb = gzipBomb();
    // The compressed body itself stays far below the 32 MiB cap, so a refusal can come just from
    // the inflated size.
    ASSERT_LT(bomb.size(), 2 << 20);
    // Both content types go through the three paths, six runs in all, so a streaming reader also
    // meets a plain JSON type and the other way round.
    for (const char* type : {"application/json", "text/event-stream"}) {
        SCOPED_TRACE(type);
        const QByteArray raw =
            "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(type) +
            "\r\nContent-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n" +
            bomb;
        const QString tooLarge = QStringLiteral("Ответ сервера слишком большой (более 32 МиБ).");
        const struct Path {
            const char* name;
            // The second argument receives an error that is reported through a callback. The
            // completion paths ignore it and throw instead.
            std::function<QCoro::Task<QString>(const RawServer&, QString*)> run;
        } paths[] = {
            {"whole answer",
             [this](const RawServer& s, QString*) -> QCoro::Task<QString> {
                 const CompletionClient client(net, Json::object({{"model", "m"}}), kKey);
                 co_return co_await client.SendAsync(s.url("/v1/chat/completions"), true);
             }},
            {"streamed answer",
             [this](const RawServer& s, QString*) -> QCoro::Task<QString> {
                 CompletionClient client(net, Json::object({{"model", "m"}}), kKey);
                 // The handler does nothing with the text; setting it is what makes this the
                 // streamed path.
                 client.onText([](const QString&) {});
                 co_return co_await client.SendAsync(s.url("/v1/chat/completions"), true);
             }},
            {"search",
             [this](const RawServer& s, QString* error) -> QCoro::Task<QString> {
                 Deployment d;
                 d.searchProvider = QStringLiteral("searxng");
                 // An empty path gives just scheme, host and port, as the client takes a base
                 // address here.
                 d.searxngUrl = s.url("");
                 const SearchClient client(
                     &net, d, [error](const QString& e) { *error = e; }, 3, 1000);
                 co_return co_await client.searchAsync(QStringLiteral("q"));
             }},
        };
        for (const Path& p : paths) {
            SCOPED_TRACE(p.name);
            RawServer server(raw);
            QString searchError;
            QString message;
            try {
                runTask(p.run(server, &searchError), 20000);
                // Reached when nothing was thrown. For the completion paths searchError is still
                // empty then, so a bomb taken as an answer fails the check below.
                message = searchError;
            } catch (const std::exception& e) {
                message = errorMessage(e);
            }
            // Compares the end of the message, which leaves room for words a path puts before the
            // shared size text.
            EXPECT_TRUE(message.endsWith(tooLarge)) << message.toStdString();
        }
    }
}
