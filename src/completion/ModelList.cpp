/*
 * Fetches a model list over HTTP and reduces the JSON answer to clean, distinct names. The
 * fallback path calls fetchAsync once or twice, and fetchAsync hands a successful body to parse.
 * Size is limited both while receiving and again in parse, which can also be called on its own.
 */
#include "completion/ModelList.h"

#include "completion/CompletionResponse.h"
#include "platform/Network.h"
#include "platform/UserError.h"

#include <QSet>
#include <memory>

QStringList ModelList::parse(const QByteArray& body) {
    if (body.size() > MaxBytes)
        throw UserError(QStringLiteral("Список моделей слишком велик (больше 1 МБ)."));
    Json root;
    try {
        root = CompletionResponse::parse(body);
    } catch (const std::exception&) {
        throw UserError(QStringLiteral("Список моделей не читается: ответ не JSON."));
    }
    const auto data = root.is_object() ? root.find("data") : root.end();
    if (!root.is_object() || data == root.end() || !data->is_array())
        throw UserError(QStringLiteral("Список моделей не читается: нет массива «data»."));
    QStringList out;
    QSet<QString> seen;
    for (const Json& entry : *data) {
        if (!entry.is_object())
            continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            continue;
        const QString name = json::toQ(id->get_ref<const std::string&>()).trimmed();
        // Names are compared after trimming, so "a" and " a " give one entry. A blank, overlong or
        // repeated name is skipped without failing the whole list.
        if (name.isEmpty() || name.size() > 200 || seen.contains(name))
            continue;
        seen.insert(name);
        out << name;
    }
    return out;
}

QCoro::Task<QStringList> ModelList::fetchAsync(Network& net, QString url, std::optional<QString> key,
                                               bool withBearer) {
    HttpScope http(net);
    http.setHeader("Accept", "application/json");
    if (withBearer) {
        // Asking for a bearer without a usable key fails here, before any request goes out.
        if (!key || key->trimmed().isEmpty())
            throw UserError(QStringLiteral("Нет API-ключа OpenAI."));
        http.setHeader("Authorization", "Bearer " + key->toUtf8());
    }
    // Read no further than the limit: an endless or huge list ends there.
    auto received = std::make_shared<qint64>(0);
    // The count runs over all pieces: after 600,000 bytes, another 600,000 make 1,200,000, which
    // is over 1,048,576, and the handler returns false.
    http.onData([received](int, QByteArrayView bytes) {
        *received += bytes.size();
        return *received <= MaxBytes;
    });
    const HttpResponse response = co_await http.get(url);
    if (!response.isSuccess())
        throw UserError(QStringLiteral("Список моделей: HTTP %1.").arg(response.status));
    co_return parse(response.body);
}

QCoro::Task<QStringList> ModelList::fetchWithFallbackAsync(Network& net, QString first, bool viaProxy,
                                                           QString direct, std::optional<QString> key) {
    QString firstErr;
    try {
        // The key is passed along but sent only when the first address is not the proxy.
        co_return co_await fetchAsync(net, first, key, !viaProxy);
    } catch (const std::exception& e) {
        // The second attempt needs a failed proxy and a usable key; otherwise the first error goes
        // on to the caller unchanged.
        if (!viaProxy || !key || key->trimmed().isEmpty())
            throw;
        firstErr = errorMessage(e);
    }
    co_return co_await fetchAsync(net, direct, key, true);
}
