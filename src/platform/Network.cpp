#include "platform/Network.h"

#include "platform/LowDelaySockets.h"
#include "platform/UserError.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>
#include <zlib.h>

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
// A gzip or deflate body is inflated here, not by the transport: the transport's inflater
// stalls behind the small read buffer (a bomb then hangs with no error), and here the cap
// applies to the inflated bytes as they are made.
class BodyCollector {
public:
    using OnData = std::function<bool(int, QByteArrayView)>;
    BodyCollector(QNetworkReply* reply, qint64 cap, OnData onData = {})
        : m_reply(reply), m_cap(cap), m_onData(std::move(onData)) {
        reply->setReadBufferSize(kReadChunk);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
            startInflating();
            reserveAnnounced();
        });
        // A reader's slices are taken on timer turns, not on each arrival: arrivals queue up
        // and are handled in one batch, which would hand the reader all of them in one turn.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] {
            if (m_onData)
                schedule();
            else
                drain();
        });
        // The limit reaches the network thread only once the request has started there: set it
        // again then, or a POST (whose start is deferred) is read ahead without any limit.
        const auto limitReadAhead = [reply] { reply->setReadBufferSize(kReadChunk); };
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, limitReadAhead);
        QObject::connect(reply, &QNetworkReply::requestSent, reply, limitReadAhead);
        m_nextSlice.setSingleShot(true);
        QObject::connect(&m_nextSlice, &QTimer::timeout, reply, [this] { drain(); });
    }
    ~BodyCollector() {
        if (m_inflating)
            inflateEnd(&m_z);
    }
    BodyCollector(const BodyCollector&) = delete;
    BodyCollector& operator=(const BodyCollector&) = delete;

    // Moves what the reply holds into the body; past the cap the body is dropped and the
    // reply aborted. With a reader of the bytes as they come, a slice at a time: one event-loop
    // turn hands the reader at most kSliceBytes and the next slice follows on a later turn, so
    // a peer that sends much at once cannot hold the UI thread.
    void drain() {
        if (ended())
            return;
        const qsizetype from = m_body.size();
        const qint64 budget = m_onData ? kSliceBytes : std::numeric_limits<qint64>::max();
        while (!ended() && m_body.size() - from < budget && hasMore()) {
            if (!readMore(budget - (m_body.size() - from)))
                break;
            if (m_body.size() > m_cap)
                giveUp();
        }
        if (m_onData && !ended() && m_body.size() > from &&
            !m_onData(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      QByteArrayView(m_body).sliced(from)))
            endEarly();
        if (m_onData)
            schedule();
    }
    // The next slice for the reader, on a later turn, when there is one.
    void schedule() {
        if (!ended() && hasMore() && !m_nextSlice.isActive())
            m_nextSlice.start(0);
    }
    // Whether a slice is still to be handed to the reader.
    bool pending() const { return m_nextSlice.isActive(); }
    bool hasReader() const { return bool(m_onData); }
    bool tooLarge() const { return m_tooLarge; }
    // The reader had what it wanted before the peer ended the body.
    bool complete() const { return m_complete; }
    // The compressed body was damaged or cut.
    bool undecodable() const {
        return m_badData || (m_inflating && !m_inflated && m_compressedBytes > 0 && !m_complete);
    }
    qint64 cap() const { return m_cap; }
    QByteArray take() { return std::move(m_body); }

private:
    // Small enough that a slice of lines the JSON reader refuses, each at its cost of a few
    // microseconds, stays within a few milliseconds.
    static constexpr qint64 kSliceBytes = 8 * 1024;

    bool ended() const { return m_tooLarge || m_complete || m_badData; }
    bool hasMore() const {
        return m_reply->bytesAvailable() > 0 ||
               (m_inflating && !m_inflated && (m_z.avail_in > 0 || m_outputWasFull));
    }

    // The encodings we ask for (HttpScope::request); any other is taken as it comes.
    void startInflating() {
        if (m_inflating)
            return;
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
            return;
        // 15 + 32: a zlib or a gzip header, told apart by the stream itself.
        if (inflateInit2(&m_z, 15 + 32) == Z_OK)
            m_inflating = true;
        else
            fail();
    }

    // Appends up to n bytes of the body (after inflating) read from the reply; false when none came.
    bool readMore(qint64 n) {
        if (m_inflating)
            return inflateMore(n);
        const qint64 room = m_cap - m_body.size();
        n = std::min<qint64>({n, m_reply->bytesAvailable(), room + 1, kReadChunk});
        const qsizetype at = grow(n);
        const qint64 got = m_reply->read(m_body.data() + at, n);
        m_body.resize(at + std::max<qint64>(got, 0));
        return got > 0;
    }

    bool inflateMore(qint64 n) {
        if (m_inflated) { // whatever follows the compressed stream is not part of the body
            m_reply->skip(m_reply->bytesAvailable());
            return false;
        }
        if (m_z.avail_in == 0) {
            m_input.resize(kReadChunk);
            const qint64 got = m_reply->read(m_input.data(), m_input.size());
            m_input.resize(std::max<qint64>(got, 0));
            m_compressedBytes += m_input.size();
            m_z.next_in = reinterpret_cast<Bytef*>(m_input.data());
            m_z.avail_in = uInt(m_input.size());
        }
        const qint64 room = m_cap - m_body.size();
        n = std::min<qint64>({n, room + 1, kReadChunk});
        const qsizetype at = grow(n);
        m_z.next_out = reinterpret_cast<Bytef*>(m_body.data() + at);
        m_z.avail_out = uInt(n);
        const uInt inBefore = m_z.avail_in;
        const int rc = inflate(&m_z, Z_NO_FLUSH);
        const qint64 made = n - m_z.avail_out;
        m_body.resize(at + made);
        m_outputWasFull = m_z.avail_out == 0;
        if (rc == Z_STREAM_END)
            m_inflated = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            fail();
        return made > 0 || m_z.avail_in != inBefore;
    }

    // Makes room for n more bytes at the end of the body; gives where they go.
    qsizetype grow(qint64 n) {
        const qsizetype at = m_body.size();
        // Grow by doubling up to the cap: growing by exact steps lets the allocator copy
        // the whole body again and again, and resident memory overshoots by several times.
        if (at + n > m_body.capacity())
            m_body.reserve(
                std::min<qint64>(m_cap + 1, std::max<qint64>({at + n, 2 * m_body.capacity(), kReadChunk})));
        m_body.resize(at + n);
        return at;
    }

    // The reply is aborted from the event loop, not from here: its end resumes the awaiting
    // coroutine, which would destroy this collector while it is still running.
    void abortLater() { QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection); }

    void giveUp() {
        m_tooLarge = true;
        m_body.clear();
        m_body.squeeze();
        abortLater();
    }
    void endEarly() {
        m_complete = true;
        abortLater();
    }
    void fail() {
        m_badData = true;
        abortLater();
    }

    // An announced length within the cap is reserved at once instead of grown by doubling.
    void reserveAnnounced() {
        bool ok = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (!m_inflating && ok && announced > 0 && announced <= m_cap && m_body.capacity() < announced)
            m_body.reserve(announced);
    }

    QNetworkReply* const m_reply;
    const qint64 m_cap;
    const OnData m_onData;
    QByteArray m_body;
    QTimer m_nextSlice;
    bool m_tooLarge = false;
    bool m_complete = false;
    bool m_badData = false;
    // Inflating: the stream, its input taken from the reply, and how far it has come.
    z_stream m_z{};
    QByteArray m_input;
    qint64 m_compressedBytes = 0;
    bool m_inflating = false;
    bool m_inflated = false;
    bool m_outputWasFull = false;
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
    // Ended by us once the reader had all of it: the abort is no failure.
    if (received.complete()) {
        result.body = received.take();
        return result;
    }
    const auto error = reply.error();
    if (result.status == 0 || isTransportError(error))
        throw UserError(withoutFullAddress(reply.errorString(), reply.url()));
    if (received.undecodable())
        throw UserError(QStringLiteral("Ответ сервера не удалось распаковать: сжатые данные повреждены."));
    // A success status whose body could not be read in full is no answer: an empty body must
    // not pass for one.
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
    // Asked for by name, so the transport leaves the body as it comes (BodyCollector inflates it).
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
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
    // What the reply still holds: at once, or a slice per turn for a reader of the bytes.
    if (received.hasReader()) {
        received.schedule();
        while (received.pending() && !(m_stop && m_stop->isStopped()))
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    } else {
        received.drain();
    }
    if (m_stop && m_stop->isStopped())
        throw RequestStopped();
    co_return outcome(*reply, received, deadline.expired(), m_net);
}
