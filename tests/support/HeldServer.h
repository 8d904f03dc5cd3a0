#pragma once

#include "TestServer.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QSslServer;
class QTcpSocket;

// A loopback HTTPS server that records each request and keeps it waiting until the test
// answers it, so a send can be held pending while the test acts on the page.
class HeldServer : public QObject {
    Q_OBJECT
public:
    HeldServer();
    ~HeldServer() override;

    QString hostPort() const;
    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    // Answers the i-th request received (0-based).
    void answer(size_t i, const TestReply& reply);
    // Writes raw bytes on the i-th request's connection (a streamed answer in pieces), or closes it.
    void write(size_t i, const QByteArray& bytes);
    void close(size_t i);
    // Connections the client closed (or lost) so far.
    int closed() const { return m_closed; }

private:
    void onConnection(QTcpSocket* socket);
    std::unique_ptr<QSslServer> m_server;
    std::vector<RecordedRequest> m_requests;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    int m_closed = 0;
};
