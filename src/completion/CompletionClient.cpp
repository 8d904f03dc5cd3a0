#include "completion/CompletionClient.h"

#include "completion/CompletionResponse.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "platform/Worker.h"

namespace {

constexpr qsizetype LargeBodyBytes = qsizetype(1) << 20;

} // namespace

QCoro::Task<QString> CompletionClient::SendAsync(QString url, bool withBearer) const {
    HttpScope http(m_net);
    http.setStop(m_stop);
    http.setHeader("Accept", "application/json");
    if (withBearer) {
        if (!hasUsableKey())
            throw UserError(QStringLiteral("Нет API-ключа OpenAI."));
        http.setHeader("Authorization", "Bearer " + m_apiKey->toUtf8());
    }
    const HttpResponse response = co_await http.post(url, m_body, "application/json");
    if (!response.isSuccess())
        throw UserError(
            QStringLiteral("HTTP %1: %2").arg(response.status).arg(QString::fromUtf8(response.body)));
    // Reading a large answer takes tens of milliseconds per megabyte: off the UI thread.
    if (response.body.size() > LargeBodyBytes) {
        // A named task: GCC 12 mishandles a lambda temporary inside a co_await expression.
        QCoro::Task<QString> reading =
            Worker::run([body = response.body] { return CompletionResponse::answerText(body); });
        co_return co_await std::move(reading);
    }
    co_return CompletionResponse::answerText(response.body);
}

QCoro::Task<QString> CompletionClient::askAsync(QString endpoint, bool viaProxy,
                                                QString directEndpoint) const {
    QString firstErr;
    try {
        co_return co_await SendAsync(endpoint, !viaProxy);
    } catch (const RequestStopped&) {
        throw;
    } catch (const std::exception& e) {
        if (!viaProxy || !hasUsableKey())
            throw;
        firstErr = errorMessage(e);
    }
    try {
        co_return co_await SendAsync(directEndpoint, true);
    } catch (const RequestStopped&) {
        throw;
    } catch (const std::exception& e) {
        throw UserError(QStringLiteral("Прокси не ответил: ") + firstErr +
                        QStringLiteral("\nПрямой тоже упал: ") + errorMessage(e));
    }
}
