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
    m_server->listen(QHostAddress::LocalHost, 0);
}

HeldServer::~HeldServer() = default;

QString HeldServer::hostPort() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_server->serverPort());
}

void HeldServer::onConnection(QTcpSocket* socket) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        while (std::optional<RecordedRequest> req = RecordedRequest::take(*buffer)) {
            m_requests.push_back(std::move(*req));
            m_sockets.emplace_back(socket);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++m_closed;
        socket->deleteLater();
    });
}

void HeldServer::write(size_t i, const QByteArray& bytes) {
    if (QTcpSocket* socket = i < m_sockets.size() ? m_sockets[i].data() : nullptr) {
        socket->write(bytes);
        socket->flush();
    }
}

void HeldServer::close(size_t i) {
    if (QTcpSocket* socket = i < m_sockets.size() ? m_sockets[i].data() : nullptr)
        socket->disconnectFromHost();
}

void HeldServer::answer(size_t i, const TestReply& reply) {
    QTcpSocket* socket = i < m_sockets.size() ? m_sockets[i].data() : nullptr;
    if (!socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    socket->write(head + reply.body);
}
