/*
 * Serves HTTP or HTTPS on loopback, driven by the event loop of the thread it lives on. Each
 * connection collects its bytes in a buffer of its own; RecordedRequest::take() cuts whole
 * requests off the front, which are recorded and handed to the handler, and the reply's mode
 * decides how the answer is written. Requests are recorded before the handler runs, so a handler
 * that reads requests() finds the current one last.
 */
#include "TestServer.h"

#include "TestSupport.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// When a header was sent more than once, the first value is returned.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Tells a header sent with an empty value from one that is absent, which header() cannot.
bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TestServer::TestServer(bool tls, QObject* parent) : QObject(parent), m_tls(tls) {
    m_handler = [](const RecordedRequest&) { return TestReply::json(200, "{}"); };
    if (tls) {
        auto* ssl = new QSslServer;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(testCertificate());
        conf.setPrivateKey(testPrivateKey());
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->setSslConfiguration(conf);
        ssl->setHandshakeTimeout(10000);
        m_server.reset(ssl);
        // Over TLS a connection counts when its handshake starts, so one whose handshake then
        // fails is counted too. Plain connections are counted in onConnection().
        connect(ssl, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket*) { ++m_connections; });
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* s = m_server->nextPendingConnection())
            onConnection(s);
    });
    // Port 0 lets the system pick a free port; port() reports it from here on.
    m_server->listen(QHostAddress::LocalHost, 0);
}

TestServer::~TestServer() = default;

quint16 TestServer::port() const {
    return m_server->serverPort();
}
QString TestServer::hostPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}
QString TestServer::baseUrl() const {
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + hostPort();
}

void TestServer::onConnection(QTcpSocket* socket) {
    if (!m_tls)
        ++m_connections;
    // The socket was a child of the QTcpServer; it now belongs to this object until its disconnect
    // deletes it.
    socket->setParent(this);
    // Held by the lambda, so a request that arrives in pieces stays there between readyRead
    // signals.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        process(socket, *buffer);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void TestServer::process(QTcpSocket* socket, QByteArray& buffer) {
    // One read may bring several requests, so the loop goes on until the buffer holds no whole
    // one.
    for (;;) {
        std::optional<RecordedRequest> req = RecordedRequest::take(buffer);
        if (!req)
            return;
        m_requests.push_back(std::move(*req));
        const TestReply r = m_handler(m_requests.back());

        // The request stays recorded and the socket open, so the client waits on a live
        // connection.
        if (r.mode == TestReply::Mode::NeverAnswer)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " Status\r\n";
        if (!r.contentType.isEmpty())
            head += "Content-Type: " + r.contentType + "\r\n";
        for (const auto& h : r.extraHeaders)
            head += h.first + ": " + h.second + "\r\n";
        if (r.mode == TestReply::Mode::Endless) {
            head += "Content-Length: 1099511627776\r\n\r\n";
            socket->write(head);
            // As a child of the socket the timer stops with it. It fires on every turn of the loop
            // but adds a 1 MiB chunk only while less than 8 MiB waits to go out.
            auto* timer = new QTimer(socket);
            const QByteArray chunk(1 << 20, 'x');
            // A TLS socket's encrypted output is buffered apart from bytesToWrite(); count both,
            // or the server itself piles up memory that a test of the client's bound would see.
            auto* ssl = qobject_cast<QSslSocket*>(socket);
            connect(timer, &QTimer::timeout, socket, [socket, ssl, chunk] {
                if (socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0) < (8 << 20))
                    socket->write(chunk);
            });
            timer->start(0);
            return;
        }
        if (r.mode == TestReply::Mode::CloseMidBody) {
            // Promises more than is sent: a body of 10 bytes is announced as 30. The added 10
            // keeps the promise too large for an empty body as well.
            head += "Content-Length: " + QByteArray::number(r.body.size() * 2 + 10) +
                    "\r\nConnection: close\r\n\r\n";
            socket->write(head + r.body);
            // The flush and the short delay let the partial body go out before the close, so the
            // client sees a reply that breaks off.
            socket->flush();
            QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
            return;
        }
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n";
        socket->write(head + r.body);
    }
}

std::optional<RecordedRequest> RecordedRequest::take(QByteArray& received) {
    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    RecordedRequest req;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = received.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    req.method = start.value(0);
    req.target = start.value(1);
    // Only Content-Length gives the body's size; without it the body is empty and whatever follows
    // the head is read as the next request.
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // With the blank line found at 40 and a length of 5, 49 bytes are needed. At 48 the buffer is
    // left untouched, and the head is parsed again when more arrives.
    if (received.size() < headerEnd + 4 + length)
        return std::nullopt;
    req.body = received.mid(headerEnd + 4, length);
    received.remove(0, headerEnd + 4 + length);
    return req;
}
