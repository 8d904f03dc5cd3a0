#include "completion/Endpoint.h"

#include <QHostAddress>
#include <QUrl>

QString Endpoint::build(const std::optional<QString>& storedProxy, const QString& directUrl) {
    const QString proxy = storedProxy.value_or(QString()).trimmed();
    if (proxy.isEmpty())
        return directUrl;
    const QLatin1String path(CompletionsPath);
    if (proxy.toLower().endsWith(path))
        return proxy;
    qsizetype end = proxy.size();
    while (end > 0 && proxy.at(end - 1) == QLatin1Char('/'))
        --end;
    return proxy.left(end) + path;
}

bool Endpoint::isProxy(const QString& endpoint, const QString& directUrl) {
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return true;
    const QUrl direct(directUrl);
    // The key goes with a direct request, so anything that is not plainly the direct service
    // (another scheme, a longer host name, user info before another host, another port on the
    // same host, which may be another program) is a proxy.
    return !(url.scheme() == QLatin1String("https") && !direct.host().isEmpty() &&
             url.host().compare(direct.host(), Qt::CaseInsensitive) == 0 &&
             url.port(443) == direct.port(443));
}

namespace {

// The base without trailing slashes and without an API path the user may have pasted.
QString apiRoot(const QString& base) {
    QString root = base.trimmed();
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    for (const char* tail : {Endpoint::CompletionsPath, "/v1/models", "/v1"})
        if (root.endsWith(QLatin1String(tail), Qt::CaseInsensitive)) {
            root.chop(qsizetype(qstrlen(tail)));
            break;
        }
    return root;
}

} // namespace

QString Endpoint::completionsOf(const QString& base) {
    return apiRoot(base) + QLatin1String(CompletionsPath);
}

QString Endpoint::modelsOf(const QString& base) {
    return apiRoot(base) + QStringLiteral("/v1/models");
}

bool Endpoint::keyMayGo(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    if (u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    if (u.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    if (u.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress host(u.host());
    return !host.isNull() && host.isLoopback();
}
