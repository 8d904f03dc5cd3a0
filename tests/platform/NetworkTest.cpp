#include "platform/Network.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "platform/UserError.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <QDir>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

QString failureOf(QCoro::Task<HttpResponse> task) {
    try {
        runTask(std::move(task));
    } catch (const UserError& e) {
        return e.message();
    }
    ADD_FAILURE() << "the request did not fail";
    return {};
}

bool isRussian(const QString& s) {
    return s.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")));
}

TEST(HttpScope, OnlyAbsoluteHttpAndHttpsAddressesAreAccepted) {
    const struct {
        const char* url;
        const char* message; // empty: accepted
    } cases[] = {
        {"http://127.0.0.1:1/x", ""},
        {"HTTPS://127.0.0.1/x", ""},
        {"ftp://127.0.0.1/x", "Неподдерживаемая схема адреса «ftp»: нужен http или https."},
        {"file:///etc/passwd", "Неподдерживаемая схема адреса «file»: нужен http или https."},
        {"pc:8080/v1/chat/completions", "Неподдерживаемая схема адреса «pc»: нужен http или https."},
        {"192.168.1.5:8080/v1", "Неверный адрес: «192.168.1.5:8080/v1»."},
        {"/v1/chat/completions", "Неверный адрес: «/v1/chat/completions»."},
        {"http:///nohost", "Неверный адрес: «http:///nohost»."},
        // No query, fragment or user information is shown: they may carry a key or a password.
        {"https://bad host/customsearch/v1?key=AIzaSecret&cx=engine&q=x",
         "Неверный адрес: «https://bad host/customsearch/v1»."},
        {"http:///v1?token=secret#frag", "Неверный адрес: «http:///v1»."},
        {"http://user:secret@/v1", "Неверный адрес: «http:///v1»."},
        {"http://pc:99999/v1#secret", "Неверный адрес: «http://pc:99999/v1»."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            HttpScope::checkedUrl(QString::fromUtf8(c.url));
            EXPECT_STREQ(c.message, "");
        } catch (const UserError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(HttpScope, RefusedConnectionFailsWithARussianMessage) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    Network net;
    HttpScope http(net);
    const QString message = failureOf(http.get(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_TRUE(isRussian(message)) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << message.toStdString();
}

TEST(HttpScope, UntrustedCertificateIsRefused) {
    TestServer tls(true);
    Network net; // the tests' certificate is not added
    HttpScope http(net);
    const QString message = failureOf(http.get(tls.baseUrl() + QStringLiteral("/")));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(tls.requests().empty());
}

TEST(HttpScope, ConnectionSetupIsTimeLimited) {
    // Accepts TCP but never speaks TLS, like a host that swallows the handshake.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    Network net;
    net.connectTimeoutMs = 300;
    HttpScope http(net);
    QElapsedTimer clock;
    clock.start();
    const QString message = failureOf(
        http.post(QStringLiteral("https://127.0.0.1:%1/v1/chat/completions").arg(silent.serverPort()), "{}",
                  "application/json"));
    EXPECT_EQ(message, QStringLiteral("Не удалось установить соединение с 127.0.0.1 за 0.3 с."));
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(HttpScope, NoLimitOnWaitingOnceTheRequestIsSent) {
    QTcpServer slow;
    slow.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&slow, &QTcpServer::newConnection, &slow, [&slow] {
        QTcpSocket* s = slow.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            QTimer::singleShot(900, s, [s] { s->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow"); });
        });
    });
    Network net;
    net.connectTimeoutMs = 200;
    HttpScope http(net);
    const HttpResponse r = runTask(
        http.post(QStringLiteral("http://127.0.0.1:%1/").arg(slow.serverPort()), "{}", "application/json"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "slow");
}

TEST(HttpScope, StatusesAreReturnedAndRedirectsNotFollowed) {
    TestServer server(true), elsewhere(false);
    Network net;
    net.addTrustedCertificates({testCertificate()});
    HttpScope http(net);
    http.setHeader("Authorization", "Bearer sk-secret");
    TestReply moved = TestReply::json(301, "moved");
    moved.extraHeaders.append({"Location", (elsewhere.baseUrl() + QStringLiteral("/x")).toUtf8()});
    for (const TestReply& reply : {moved, TestReply::json(401, "denied"), TestReply::json(500, "")}) {
        server.reply(reply);
        const HttpResponse r = runTask(http.get(server.baseUrl() + QStringLiteral("/")));
        EXPECT_EQ(r.status, reply.status);
        EXPECT_EQ(r.body, reply.body);
    }
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(HttpScope, OversizedAnswerFailsInsteadOfFillingMemory) {
    TestServer server(false);
    TestReply endless;
    endless.mode = TestReply::Mode::Endless;
    server.reply(endless);
    Network net;
    net.maxBodyBytes = 2 * 1024 * 1024;
    HttpScope http(net);
    EXPECT_EQ(failureOf(http.get(server.baseUrl() + QStringLiteral("/"))),
              QStringLiteral("Ответ сервера слишком большой (более 2 МиБ)."));
}

#ifdef Q_OS_LINUX
// TCP_NODELAY of each socket of this process connected to 127.0.0.1:port (the client's ends).
std::vector<int> noDelayOfConnectionsTo(quint16 port) {
    std::vector<int> out;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = -1;
        size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
            out.push_back(on);
    }
    return out;
}

// A reader of the bytes as they come gets a bounded slice per event-loop turn however much
// the peer sends at once, so the UI thread keeps its turns; the body still arrives whole.
TEST(HttpScope, AReaderOfTheBytesGetsThemASliceAtATime) {
    QByteArray lines;
    for (int i = 0; i < 1000000; ++i)
        lines += "data:\n";
    TestServer server(false);
    server.reply(TestReply::json(200, lines));
    Network net;
    HttpScope http(net);
    qsizetype largest = 0;
    qsizetype seen = 0;
    int calls = 0;
    int callsInOneTurn = 0;
    bool turned = true; // the posted event of the previous call has run
    http.onData([&](int, QByteArrayView bytes) {
        ++calls;
        if (!turned)
            ++callsInOneTurn;
        turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        largest = std::max(largest, bytes.size());
        seen += bytes.size();
        return true;
    });
    const HttpResponse r = runTask(http.get(server.baseUrl() + QStringLiteral("/stream")));
    EXPECT_EQ(r.body, lines);
    EXPECT_EQ(seen, lines.size());
    EXPECT_LE(largest, 64 * 1024);
    EXPECT_EQ(callsInOneTurn, 0);
    std::printf("%lld bytes in %d slices of at most %lld bytes\n", static_cast<long long>(seen), calls,
                static_cast<long long>(largest));
}

// A reader that has all it wants ends the request there, although the peer keeps the
// connection open and the body unfinished; the connection is let go of.
TEST(HttpScope, AReaderThatHasAllEndsTheRequest) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    bool closedByClient = false;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::disconnected, s, [&] { closedByClient = true; });
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst|end|");
        });
    });
    Network net;
    HttpScope http(net);
    http.onData([](int, QByteArrayView) { return false; });
    const HttpResponse r =
        runTask(http.get(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort())), 10000);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "first|end|");
    EXPECT_TRUE(waitUntil([&] { return closedByClient; }));
}

TEST(HttpScope, RequestsGoOutWithoutWaitingForAcknowledgements) {
    // A body of many segments, whose last partial one Nagle's rule would hold back.
    TestServer server(false);
    server.reply(TestReply::json(200, "{}"));
    Network net;
    ASSERT_TRUE(net.lowDelay());
    HttpScope http(net);
    const QByteArray body(700 * 1024, 'x');
    const HttpResponse r =
        runTask(http.post(server.baseUrl() + QStringLiteral("/v1"), body, "application/json"));
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, body);
    // The connection is kept for the next request, so its socket is still there to look at.
    const std::vector<int> noDelay = noDelayOfConnectionsTo(server.port());
    ASSERT_FALSE(noDelay.empty());
    for (int on : noDelay)
        EXPECT_NE(on, 0);
}

// Segments the peer's end of a connection has sent that are not acknowledged yet.
unsigned unackedOf(qintptr fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_unacked : 99;
}

// Puts the client's ends of connections to 127.0.0.1:port in the kernel's delayed-acknowledgement
// mode, which a connection enters on its own once it has sent a request soon after a reply.
void delayAcknowledgementsTo(quint16 port) {
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            const int off = 0;
            ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
        }
    }
}

// A peer that keeps Nagle's rule (as a plain QTcpSocket does) holds each small write until the
// last is acknowledged: a delayed acknowledgement would hold a streamed answer's next piece.
TEST(HttpScope, BytesReadAreAcknowledgedAtOnce) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* peer = nullptr;
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            request += peer->readAll();
            if (!request.endsWith("\r\n\r\n"))
                return;
            peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            QTimer::singleShot(25, peer, [&] {
                delayAcknowledgementsTo(server.serverPort());
                peer->write("data: 0\n\n");
            });
        });
    });
    Network net;
    HttpScope http(net);
    constexpr int Pieces = 6;
    int pieces = 0;
    std::vector<unsigned> unacked;
    http.onData([&](int, QByteArrayView) {
        // Loopback hands an acknowledgement over within the call that sends it.
        unacked.push_back(unackedOf(peer->socketDescriptor()));
        // The next piece a little later, as a model writes them.
        if (++pieces < Pieces)
            QTimer::singleShot(25, peer,
                               [&] { peer->write("data: " + QByteArray::number(pieces) + "\n\n"); });
        else
            peer->disconnectFromHost();
        return true;
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/s").arg(server.serverPort());
    EXPECT_EQ(runTask(http.get(url), 10000).status, 200);
    EXPECT_EQ(unacked, std::vector<unsigned>(Pieces, 0u));
}

TEST(HttpScope, OtherSocketsConnectAsBefore) {
    // A refused TCP connection keeps the C library's error.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(closed.serverPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    closed.close();
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    ::close(tcp);

    // A datagram socket and a local socket (as D-Bus uses) connect untouched.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(udp);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // An abstract name: nothing is left in the file system.
    const QByteArray name = "quillet-test-" + QByteArray::number(::getpid());
    std::copy(name.begin(), name.end(), local.sun_path + 1);
    const auto localSize = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), localSize), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&local), localSize), 0);
    ::close(client);
    ::close(listener);
}
#endif

} // namespace
