#include "completion/Endpoint.h"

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
