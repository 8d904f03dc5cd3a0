/*
 * Runs a web search against Google or SearXNG and returns text extracted from the answer.
 * searchAsync picks the provider, whose coroutine builds the URL, fetches the body and passes it
 * to the matching extractor. Errors thrown along the way meet in searchAsync, which reports them
 * through m_onError and returns an empty string. The coroutines read members after their waits, so
 * the client must stay alive until the task is finished.
 */
#include "search/SearchClient.h"

#include "platform/Network.h"
#include "platform/UserError.h"
#include "search/QueryEscaping.h"
#include "search/SearchProvider.h"
#include "search/SearchResults.h"

namespace {

// A failed status, kept apart so the Google path can explain 403 and 410.
class StatusError : public UserError {
public:
    StatusError(int status, const QString& body) : UserError(body), status(status) {}
    int status;
};

// The answer's body, read in full before its status is looked at; a failed status fails with
// the body exactly as received.
QCoro::Task<QString> fetchAsync(Network* net, QString url) {
    // Thrown inside the coroutine, so it reaches the caller at the co_await and is reported like a
    // failed request.
    if (!net)
        throw UserError(QStringLiteral("Сеть недоступна."));
    HttpScope client(*net);
    const HttpResponse resp = co_await client.get(std::move(url));
    const QString body = QString::fromUtf8(resp.body);
    if (!resp.isSuccess())
        throw StatusError(resp.status, body);
    co_return body;
}

} // namespace

void SearchClient::checkGoogleConfig(const QString& apiKey, const QString& cx) {
    // Blank values count as unset, and so does any value that still contains the placeholder, even
    // with other text around it.
    if (apiKey.trimmed().isEmpty() || apiKey.contains(QLatin1String("YOUR_GOOGLE_API_KEY")) ||
        cx.trimmed().isEmpty() || cx.contains(QLatin1String("YOUR_CX_ID")))
        throw UserError(QStringLiteral("Не задан GOOGLE_API_KEY или GOOGLE_CX."));
}

QString SearchClient::googleUrl(const QString& host, const QString& apiKey, const QString& cx,
                                const QString& query) {
    // The host is inserted as it is, the values are escaped: a query "a&b c" becomes "a%26b%20c",
    // where a bare "&" would begin another parameter.
    return QStringLiteral("https://") + host + QStringLiteral("/customsearch/v1?key=") +
           escapeQueryValue(apiKey) + QStringLiteral("&cx=") + escapeQueryValue(cx) + QStringLiteral("&q=") +
           escapeQueryValue(query);
}

QString SearchClient::searxngUrl(const QString& base, const QString& query) {
    QString b = base.trimmed();
    // "http://pc:8888/" and "http://pc:8888" name the same instance.
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    // Checked after the slashes are gone, so a base of only "/" also counts as missing.
    if (b.isEmpty())
        throw UserError(QStringLiteral("Не задан адрес SearXNG."));
    return b + QStringLiteral("/search?q=") + escapeQueryValue(query) + QStringLiteral("&format=json");
}

QString SearchClient::errorPrefix(bool searxng) {
    return searxng ? QStringLiteral("Поиск SearXNG: ") : QStringLiteral("Поиск Google: ");
}

QString SearchClient::googleClosedHint() {
    // Google answers 403 also for a spent quota or a missing permission: a possibility, not a fact.
    return QStringLiteral("Если сервис поиска Google больше не обслуживает этот ключ, можно указать адрес "
                          "SearXNG в конфигурации: SearchProvider=searxng и SearxngUrl=<адрес> в группе "
                          "[Deployment].");
}

QCoro::Task<QString> SearchClient::googleAsync(QString query) const {
    // Comes before the URL is built, so no request is sent with missing keys.
    checkGoogleConfig(m_d.googleApiKey, m_d.googleCx);
    const QString url = googleUrl(m_d.searchHost, m_d.googleApiKey, m_d.googleCx, query);
    const QString body = co_await fetchAsync(m_net, url);
    co_return ExtractInfoFromGoogle(body, m_take, m_limit);
}

QCoro::Task<QString> SearchClient::searxngAsync(QString query) const {
    const QString url = searxngUrl(m_d.searxngUrl, query);
    const QString body = co_await fetchAsync(m_net, url);
    co_return ExtractInfoFromSearxng(body, m_take, m_limit);
}

QCoro::Task<QString> SearchClient::searchAsync(QString query) const {
    // Decided once, so the path taken, the hint and the prefix of the message agree.
    const bool searxng = usesSearxng(m_d);
    QString message;
    try {
        // Two plain awaits: GCC 12 mishandles a task temporary inside a conditional expression.
        if (searxng)
            co_return co_await searxngAsync(std::move(query));
        co_return co_await googleAsync(std::move(query));
    } catch (const StatusError& e) {
        // StatusError derives from std::exception through UserError, so its handler has to stand
        // first or the status would be lost. A Google 403 with body "x" yields "x", a line break
        // and the hint; SearXNG gets the body alone.
        message = e.message();
        if (!searxng && (e.status == 403 || e.status == 410))
            message += QLatin1Char('\n') + googleClosedHint();
    } catch (const std::exception& e) {
        message = errorMessage(e);
    } catch (...) {
        message = QStringLiteral("Неизвестная ошибка.");
    }
    if (m_onError)
        m_onError(errorPrefix(searxng) + message);
    // A failed search reaches the awaiting caller as an empty string instead of an exception.
    co_return QString();
}
