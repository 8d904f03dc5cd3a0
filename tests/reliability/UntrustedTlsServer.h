#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSslServer;

// An HTTPS server on 127.0.0.1 whose certificate no client trusts (its own self-signed one,
// not the tests' certificate). Records every decrypted byte that reached it.
class UntrustedTlsServer : public QObject {
    Q_OBJECT
public:
    UntrustedTlsServer();
    ~UntrustedTlsServer() override;

    QString baseUrl() const;
    int handshakesStarted() const { return m_handshakes; }
    const QByteArray& received() const { return m_received; }

private:
    std::unique_ptr<QSslServer> m_server;
    int m_handshakes = 0;
    QByteArray m_received;
};
