#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

// What a loopback test server received.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query, exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;

    // Takes one whole request (head and Content-Length body) off the front of what a
    // connection has received; nothing while it is still incomplete.
    static std::optional<RecordedRequest> take(QByteArray& received);
};

struct TestReply {
    enum class Mode { Normal, NeverAnswer, CloseMidBody, Endless };
    Mode mode = Mode::Normal;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    static TestReply json(int status, QByteArray body) {
        TestReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

// A real HTTP (or HTTPS, with the tests' certificate) server on 127.0.0.1 that records every
// request and answers through a handler. No mocking of the client: requests go over sockets.
class TestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<TestReply(const RecordedRequest&)>;

    explicit TestServer(bool tls = false, QObject* parent = nullptr);
    ~TestServer() override;

    void setHandler(Handler h) { m_handler = std::move(h); }
    // Always answers with this reply.
    void reply(TestReply r) {
        m_handler = [r](const RecordedRequest&) { return r; };
    }

    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    QString hostPort() const; // "127.0.0.1:PORT"
    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void onConnection(QTcpSocket* socket);
    void process(QTcpSocket* socket, QByteArray& buffer);
    std::unique_ptr<QTcpServer> m_server;
    bool m_tls;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    int m_connections = 0;
};
