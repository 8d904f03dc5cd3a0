#include "platform/Network.h"

#include "platform/UserError.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

Network::Network(QObject* parent) : QObject(parent) {
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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

QUrl HttpScope::checkedUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    // Only http and https, as a user's proxy address may name anything ("file:", "pc:8080").
    if (u.isValid() && !scheme.isEmpty() && scheme != QLatin1String("http") &&
        scheme != QLatin1String("https"))
        throw UserError(
            QStringLiteral("Неподдерживаемая схема адреса «%1»: нужен http или https.").arg(u.scheme()));
    if (!u.isValid() || u.isRelative() || u.host().isEmpty())
        throw UserError(QStringLiteral("Неверный адрес: «%1».").arg(url));
    return u;
}

QCoro::Task<HttpResponse> HttpScope::post(QString url, QByteArray body, QByteArray contentType) {
    return send("POST", std::move(url), std::move(body), std::move(contentType));
}

QCoro::Task<HttpResponse> HttpScope::get(QString url) {
    return send("GET", std::move(url), {}, {});
}

namespace {
// Errors that mean no complete HTTP answer arrived, whatever status was seen.
bool isTransportError(QNetworkReply::NetworkError e) {
    return (e >= QNetworkReply::ConnectionRefusedError && e <= QNetworkReply::UnknownNetworkError) ||
           (e >= QNetworkReply::ProxyConnectionRefusedError && e <= QNetworkReply::UnknownProxyError) ||
           e == QNetworkReply::ProtocolFailure || e == QNetworkReply::ProtocolUnknownError;
}
} // namespace

QCoro::Task<HttpResponse> HttpScope::send(QByteArray verb, QString url, QByteArray body,
                                          QByteArray contentType) {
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

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_net.manager().sendCustomRequest(request, verb, body), [](QNetworkReply* r) {
            r->disconnect();
            r->deleteLater();
        });
    QPointer<QNetworkReply> guard(reply.get());

    bool timedOut = false, tooLarge = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &connectTimer, &QTimer::stop);
    // A large body may take long to upload; the connection is set up once its first bytes go out.
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connectTimer,
                     [&connectTimer](qint64 sent, qint64) {
                         if (sent > 0)
                             connectTimer.stop();
                     });
    const qint64 cap = m_net.maxBodyBytes;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&, cap](qint64 received, qint64) {
                         if (received > cap && !tooLarge) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    connectTimer.start(m_net.connectTimeoutMs);

    co_await qCoro(reply.get()).waitForFinished();
    connectTimer.stop();

    if (tooLarge)
        throw UserError(
            QStringLiteral("Ответ сервера слишком большой (более %1 МиБ).").arg(cap / (1024 * 1024)));
    if (timedOut)
        throw UserError(
            QStringLiteral("Не удалось установить соединение с %1 за %2 с.")
                .arg(reply->url().host(), QString::number(m_net.connectTimeoutMs / 1000.0, 'g', 3)));

    HttpResponse result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply->error();
    if (result.status == 0 || isTransportError(error))
        throw UserError(reply->errorString());
    result.body = reply->readAll();
    co_return result;
}
