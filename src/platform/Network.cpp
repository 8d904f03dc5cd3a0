#include "platform/Network.h"

#include "platform/LowDelaySockets.h"
#include "platform/UserError.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

Network::Network(QObject* parent) : QObject(parent) {
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_lowDelay = lowDelaySocketsInForce();
}

void Network::addTrustedCertificates(const QList<QSslCertificate>& certs) {
    m_extraCa += certs;
}

void HttpScope::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& h : m_headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    m_headers.emplace_back(name, value);
}

QString HttpScope::shownAddress(const QString& url) {
    // By text, as the address may not parse: the query (the search key travels there), the
    // fragment and the user information (a proxy password) are never shown.
    QString shown = url.left(url.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
    const qsizetype authority = shown.indexOf(QLatin1String("://"));
    if (authority >= 0) {
        const qsizetype from = authority + 3;
        qsizetype to = shown.indexOf(QLatin1Char('/'), from);
        if (to < 0)
            to = shown.size();
        const qsizetype at = shown.lastIndexOf(QLatin1Char('@'), to - 1);
        if (at >= from)
            shown.remove(from, at + 1 - from);
    }
    return shown;
}

QUrl HttpScope::checkedUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // Only http and https, as a user's proxy address may name anything ("file:", "pc:8080").
    if (u.isValid() && !scheme.isEmpty() && scheme != QLatin1String("http") &&
        scheme != QLatin1String("https"))
        throw UserError(
            QStringLiteral("Неподдерживаемая схема адреса «%1»: нужен http или https.").arg(u.scheme()));
    if (!u.isValid() || u.isRelative() || u.host().isEmpty())
        throw UserError(QStringLiteral("Неверный адрес: «%1».").arg(shownAddress(url)));
    return u;
}

QCoro::Task<HttpResponse> HttpScope::post(QString url, QByteArray body, QByteArray contentType) {
    return send("POST", std::move(url), std::move(body), std::move(contentType));
}

QCoro::Task<HttpResponse> HttpScope::get(QString url) {
    return send("GET", std::move(url), {}, {});
}

namespace {
// How much of an answer the reply buffers before it is moved into the body.
constexpr qint64 kReadChunk = 256 * 1024;

// The transport's own message, with the request's address cut to what may be shown, in case
// the message names it.
QString withoutFullAddress(QString message, const QUrl& url) {
    for (const QString& full : {url.toString(), QString::fromUtf8(url.toEncoded())})
        if (!full.isEmpty())
            message.replace(full, HttpScope::shownAddress(full));
    return message;
}

// Errors that mean no complete HTTP answer arrived, whatever status was seen.
bool isTransportError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ConnectionRefusedError && e <= QNetworkReply::UnknownNetworkError) ||
           (e >= QNetworkReply::ProxyConnectionRefusedError && e <= QNetworkReply::UnknownProxyError) ||
           e == QNetworkReply::ProtocolFailure || e == QNetworkReply::ProtocolUnknownError;
}

// Aborts the reply when the connection (and TLS) is not set up in time; once the request is
// on the wire there is no limit on waiting for the answer.
class ConnectDeadline {
public:
    explicit ConnectDeadline(QNetworkReply* reply) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_expired = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::requestSent, &m_timer, &QTimer::stop);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, &QTimer::stop);
        // A large body may take long to upload; the connection is set up once its first bytes go out.
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, [this](qint64 sent, qint64) {
            if (sent > 0)
                m_timer.stop();
        });
    }
    void start(int ms) { m_timer.start(ms); }
    void stop() { m_timer.stop(); }
    bool expired() const { return m_expired; }

private:
    QTimer m_timer;
    bool m_expired = false;
};

// Takes the body out of the reply as it arrives, so the reply never holds more than its
// small read buffer (which also makes the network thread pause instead of reading ahead).
// What arrives counts after decompression, so a compressed bomb meets the same cap.
class BodyCollector {
public:
    using OnData = std::function<void(int, QByteArrayView)>;
    BodyCollector(QNetworkReply* reply, qint64 cap, OnData onData = {})
        : m_reply(reply), m_cap(cap), m_onData(std::move(onData)) {
        reply->setReadBufferSize(kReadChunk);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { reserveAnnounced(); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { drain(); });
        // The limit reaches the network thread only once the request has started there: set it
        // again then, or a POST (whose start is deferred) is read ahead without any limit.
        const auto limitReadAhead = [reply] { reply->setReadBufferSize(kReadChunk); };
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, limitReadAhead);
        QObject::connect(reply, &QNetworkReply::requestSent, reply, limitReadAhead);
    }

    // Moves what the reply holds into the body; past the cap the body is dropped and the
    // reply aborted.
    void drain() {
        const qsizetype from = m_body.size();
        while (!m_tooLarge && m_reply->bytesAvailable() > 0) {
            const qint64 room = m_cap - m_body.size();
            if (!readMore(
                    std::min<qint64>(m_reply->bytesAvailable(), std::min<qint64>(room + 1, kReadChunk))))
                break;
            if (m_body.size() > m_cap)
                giveUp();
        }
        if (m_onData && !m_tooLarge && m_body.size() > from)
            m_onData(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     QByteArrayView(m_body).sliced(from));
    }
    bool tooLarge() const { return m_tooLarge; }
    qint64 cap() const { return m_cap; }
    QByteArray take() { return std::move(m_body); }

private:
    // Appends up to n bytes read from the reply; false when none came.
    bool readMore(qint64 n) {
        const qsizetype at = m_body.size();
        // Grow by doubling up to the cap: growing by exact steps lets the allocator copy
        // the whole body again and again, and resident memory overshoots by several times.
        if (at + n > m_body.capacity())
            m_body.reserve(
                std::min<qint64>(m_cap + 1, std::max<qint64>({at + n, 2 * m_body.capacity(), kReadChunk})));
        m_body.resize(at + n);
        const qint64 got = m_reply->read(m_body.data() + at, n);
        m_body.resize(at + std::max<qint64>(got, 0));
        return got > 0;
    }

    void giveUp() {
        m_tooLarge = true;
        m_body.clear();
        m_body.squeeze();
        m_reply->abort();
    }

    // An announced length within the cap is reserved at once instead of grown by doubling.
    void reserveAnnounced() {
        bool ok = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && announced > 0 && announced <= m_cap && m_body.capacity() < announced)
            m_body.reserve(announced);
    }

    QNetworkReply* const m_reply;
    const qint64 m_cap;
    const OnData m_onData;
    QByteArray m_body;
    bool m_tooLarge = false;
};

// What the finished reply gives: its status and body, or the failure as the user is told it.
HttpResponse outcome(QNetworkReply& reply, BodyCollector& received, bool timedOut, const Network& net) {
    if (received.tooLarge())
        throw UserError(QStringLiteral("Ответ сервера слишком большой (более %1 МиБ).")
                            .arg(received.cap() / (1024 * 1024)));
    if (timedOut)
        throw UserError(QStringLiteral("Не удалось установить соединение с %1 за %2 с.")
                            .arg(reply.url().host(), QString::number(net.connectTimeoutMs / 1000.0, 'g', 3)));

    HttpResponse result;
    result.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply.error();
    if (result.status == 0 || isTransportError(error))
        throw UserError(withoutFullAddress(reply.errorString(), reply.url()));
    // A success status whose body could not be read in full (Qt refuses a body that inflates
    // far beyond its compressed size) is no answer: an empty body must not pass for one.
    if (result.isSuccess() && error != QNetworkReply::NoError)
        throw UserError(
            error == QNetworkReply::UnknownContentError
                ? QStringLiteral("Ответ сервера не удалось распаковать: сжатые данные повреждены "
                                 "или слишком велики.")
                : QStringLiteral("Ответ сервера не удалось прочитать: %1").arg(reply.errorString()));
    result.body = received.take();
    return result;
}
} // namespace

QNetworkRequest HttpScope::request(const QString& url, const QByteArray& contentType) const {
    QNetworkRequest request(checkedUrl(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(0);
    if (!m_net.extraCertificates().isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_net.extraCertificates());
        request.setSslConfiguration(ssl);
    }
    for (const auto& [name, value] : m_headers)
        request.setRawHeader(name, value);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return request;
}

QCoro::Task<HttpResponse> HttpScope::send(QByteArray verb, QString url, QByteArray body,
                                          QByteArray contentType) {
    if (m_stop && m_stop->isStopped())
        throw RequestStopped();
    const QNetworkRequest req = request(url, contentType);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_net.manager().sendCustomRequest(req, verb, body), [](QNetworkReply* r) {
            r->disconnect();
            r->deleteLater();
        });
    ConnectDeadline deadline(reply.get());
    BodyCollector received(reply.get(), m_net.maxBodyBytes, m_onData);
    if (m_stop)
        QObject::connect(m_stop.get(), &RequestStop::stopped, reply.get(), &QNetworkReply::abort);
    deadline.start(m_net.connectTimeoutMs);

    co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();
    if (m_stop && m_stop->isStopped())
        throw RequestStopped();
    received.drain();
    co_return outcome(*reply, received, deadline.expired(), m_net);
}
