/*
 * Sends the stored body by POST and turns the reply into answer text, either from a stream read
 * piece by piece or from one JSON body. askAsync runs SendAsync once, and a second time at the
 * direct address if the first try went through a proxy, a key is usable and no streamed text has
 * arrived. The members changed along the way are mutable because both calls are const.
 */
#include "completion/CompletionClient.h"

#include "completion/CompletionResponse.h"
#include "completion/SseReader.h"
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
        // This check comes first because the header line dereferences m_apiKey.
        if (!hasUsableKey())
            throw UserError(QStringLiteral("Нет API-ключа OpenAI."));
        http.setHeader("Authorization", "Bearer " + m_apiKey->toUtf8());
    }
    // Shared between the data handler, which fills it, and this coroutine, which reads the result
    // after the wait.
    std::shared_ptr<SseReader> stream;
    if (m_onText) {
        stream = std::make_shared<SseReader>();
        http.onData([this, stream](int status, QByteArrayView bytes) {
            // An error reply is kept out of the stream reader; its body goes into the exception
            // below.
            if (status < 200 || status > 299)
                return true;
            if (stream->feed(bytes)) {
                m_textArrived = true;
                m_onText(stream->text());
            }
            // "[DONE]" ends the answer, whether or not the peer ends the connection.
            return !stream->done();
        });
    }
    const HttpResponse response = co_await http.post(url, m_body, "application/json");
    // A successful reply that did not come as a stream falls through and is read as one JSON body,
    // even though a handler was set.
    if (stream && response.isSuccess() && stream->isStream()) {
        // A success status is not enough: without the end mark the text may be cut, so it is not
        // returned as an answer.
        if (!stream->done())
            throw UserError(QStringLiteral("Поток ответа оборвался до конца."));
        const QString text = stream->text().trimmed();
        m_usage = stream->usage();
        co_return text.isEmpty() ? CompletionResponse::emptyAnswer() : text;
    }
    if (!response.isSuccess())
        throw UserError(
            QStringLiteral("HTTP %1: %2").arg(response.status).arg(QString::fromUtf8(response.body)));
    // Reading a large answer takes tens of milliseconds per megabyte: off the UI thread.
    if (response.body.size() > LargeBodyBytes) {
        // A named task: GCC 12 mishandles a lambda temporary inside a co_await expression.
        QCoro::Task<std::pair<QString, std::optional<TokenUsage>>> reading =
            Worker::run([body = response.body] { return CompletionResponse::read(body); });
        auto [text, usage] = co_await std::move(reading);
        m_usage = usage;
        co_return text;
    }
    auto [text, usage] = CompletionResponse::read(response.body);
    m_usage = usage;
    co_return text;
}

QCoro::Task<QString> CompletionClient::askAsync(QString endpoint, bool viaProxy,
                                                QString directEndpoint) const {
    QString firstErr;
    try {
        // Awaited inside the try, so that a failure of the attempt is caught here and not in the
        // caller.
        co_return co_await SendAsync(endpoint, !viaProxy);
    } catch (const RequestStopped&) {
        throw;
    } catch (const std::exception& e) {
        // After a piece of a streamed answer has been shown, another attempt would repeat it.
        if (!viaProxy || !hasUsableKey() || m_textArrived)
            throw;
        // C++ forbids co_await in a catch handler, so the message is saved and the second attempt
        // starts after the block.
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
