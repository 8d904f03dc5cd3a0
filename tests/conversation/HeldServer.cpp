/*
 * Runs a loopback TLS server that parses each HTTP request as it arrives and leaves it unanswered
 * until a test supplies the reply. A connection's bytes gather in its own buffer; each complete
 * request goes to m_requests and its socket to m_sockets under the same index, which answer()
 * takes. All reading is driven by Qt signals, so requests appear only while the event loop runs.
 */
#include "HeldServer.h"

#include "TestSupport.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

HeldServer::HeldServer() : m_server(std::make_unique<QSslServer>()) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(testCertificate());
    conf.setPrivateKey(testPrivateKey());
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(conf);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* s = m_server->nextPendingConnection())
            onConnection(s);
    });
    // Port 0 lets the system choose a free port; hostPort() reads back the one chosen.
    m_server->listen(QHostAddress::LocalHost, 0);
}

HeldServer::~HeldServer() = default;

QString HeldServer::hostPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
}

void HeldServer::onConnection(QTcpSocket* socket) {
    socket->setParent(this);
    // The buffer outlives a single readyRead, so a request split over several reads is completed
    // by later ones.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // One read may hold several requests; the loop ends at the first incomplete one and keeps
        // its bytes.
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            RecordedRequest req;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            req.method = start.value(0);
            req.target = start.value(1);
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
            // With headerEnd 40 and length 5, the request is complete at 49 bytes: 40, the
            // four-byte separator and the body.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            req.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);
            m_requests.push_back(req);
            m_sockets.emplace_back(socket);
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// An index past the end or a null socket makes this a no-op.
void HeldServer::answer(size_t i, const TestReply& reply) {
    QTcpSocket* socket = i < m_sockets.size() ? m_sockets[i].data() : nullptr;
    if (!socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(head + reply.body);
}
