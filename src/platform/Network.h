#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <utility>
#include <vector>

// The one network access manager of the process, so connections and TLS sessions are reused.
class Network : public QObject {
    Q_OBJECT
public:
    explicit Network(QObject* parent = nullptr);

    QNetworkAccessManager& manager() { return m_nam; }

    // Extra trust anchors (the tests' own certificate); the system's roots stay trusted.
    void addTrustedCertificates(const QList<QSslCertificate>& certs);
    const QList<QSslCertificate>& extraCertificates() const { return m_extraCa; }
    // Whether this process's TCP connections are made with Nagle's algorithm off.
    bool lowDelay() const { return m_lowDelay; }

    // Time allowed to set up a connection (and TLS) before the attempt fails. Once the
    // request is on the wire there is no limit on waiting for the answer.
    int connectTimeoutMs = 20000;
    // An answer larger than this fails instead of exhausting memory.
    qint64 maxBodyBytes = qint64(32) * 1024 * 1024;

private:
    QNetworkAccessManager m_nam;
    QList<QSslCertificate> m_extraCa;
    bool m_lowDelay = false;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// Lets the user end a request that is under way: stop() aborts the connection of the attempt
// in flight and makes every later attempt through it fail at once with RequestStopped.
class RequestStop : public QObject {
    Q_OBJECT
public:
    void stop() {
        if (std::exchange(m_stopped, true))
            return;
        Q_EMIT stopped();
    }
    bool isStopped() const { return m_stopped; }

Q_SIGNALS:
    void stopped();

private:
    bool m_stopped = false;
};

// What a request ended with when the user stopped it; no fallback follows it.
class RequestStopped : public std::runtime_error {
public:
    RequestStopped() : std::runtime_error("request stopped") {}
};

// One attempt's request scope: its own headers, requests through the shared manager.
// Redirects are never followed (a request may carry a key). Transport failures throw
// UserError with a Russian message; any HTTP status is returned with its body.
class HttpScope {
public:
    explicit HttpScope(Network& net) : m_net(net) {}

    void setHeader(const QByteArray& name, const QByteArray& value);
    // The stop that ends this scope's requests (RequestStopped is thrown then).
    void setStop(std::shared_ptr<RequestStop> stop) { m_stop = std::move(stop); }
    // Called on the UI thread with the body's bytes as they arrive, a bounded slice per
    // event-loop turn (the body is still returned whole), with the status already known. When
    // it returns false the reader has all it wants: the request ends there, the connection is
    // let go of, and the body so far is the response.
    void onData(std::function<bool(int status, QByteArrayView bytes)> f) { m_onData = std::move(f); }

    QCoro::Task<HttpResponse> post(QString url, QByteArray body, QByteArray contentType);
    QCoro::Task<HttpResponse> get(QString url);

    // Parses an absolute http or https address; throws UserError otherwise.
    static QUrl checkedUrl(const QString& url);
    // The address as a message may show it: without query, fragment and user information.
    static QString shownAddress(const QString& url);

private:
    // The request for the address, with this scope's headers and the extra trust anchors.
    QNetworkRequest request(const QString& url, const QByteArray& contentType) const;
    QCoro::Task<HttpResponse> send(QByteArray verb, QString url, QByteArray body, QByteArray contentType);
    Network& m_net;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;
    std::shared_ptr<RequestStop> m_stop;
    std::function<bool(int, QByteArrayView)> m_onData;
};
