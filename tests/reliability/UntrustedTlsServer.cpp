/*
 * Listens for TLS on loopback, counting handshakes as they begin and gathering decrypted bytes
 * separately, so a client that drops out over the certificate still leaves a count.
 */
#include "UntrustedTlsServer.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace {
QByteArray readData(const char* name) {
    QFile f(QStringLiteral(QUILLET_TEST_DATA "/") + QLatin1String(name));
    // An unreadable file yields empty bytes, so the certificate or key becomes null without an
    // error here.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
} // namespace

UntrustedTlsServer::UntrustedTlsServer() : m_server(std::make_unique<QSslServer>()) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(readData("untrusted-cert.pem"), QSsl::Pem));
    conf.setPrivateKey(QSslKey(readData("untrusted-key.pem"), QSsl::Rsa, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(conf);
    connect(m_server.get(), &QSslServer::startedEncryptionHandshake, this,
            [this](QSslSocket*) { ++m_handshakes; });
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may cover several queued connections, so the queue is drained.
        while (QTcpSocket* s = m_server->nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { m_received += s->readAll(); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    // Port 0 lets the system pick a free port, which baseUrl() reads back.
    m_server->listen(QHostAddress::LocalHost, 0);
}

// Defined here because unique_ptr needs the complete QSslServer type to delete it.
UntrustedTlsServer::~UntrustedTlsServer() = default;

QString UntrustedTlsServer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort());
}
