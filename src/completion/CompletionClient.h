#pragma once

#include "completion/CompletionResponse.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Network;
class RequestStop;

// One completion call: a request body and the key read for it, sent once or twice.
// The object must outlive the tasks it starts (keep it in the awaiting coroutine's frame).
class CompletionClient {
public:
    CompletionClient(Network& net, const Json& req, std::optional<QString> apiKey)
        : CompletionClient(net, json::dump(req), std::move(apiKey)) {}
    // The body already in its text form (CompletionRequest::body).
    CompletionClient(Network& net, QByteArray body, std::optional<QString> apiKey)
        : m_net(net), m_body(std::move(body)), m_apiKey(std::move(apiKey)) {}

    // One attempt: POST of the body to url, with "Bearer <key>" only when withBearer.
    // Yields the trimmed answer or throws UserError.
    QCoro::Task<QString> SendAsync(QString url, bool withBearer) const;

    // The first attempt to endpoint (with the key only when it is direct); after a failed proxy
    // attempt, once more to directEndpoint with the key when a usable key is present.
    QCoro::Task<QString> askAsync(QString endpoint, bool viaProxy, QString directEndpoint) const;

    // Whether a streamed attempt has shown text (no other attempt may follow then).
    bool textArrived() const { return m_textArrived; }
    // The token counts the last successful attempt reported, when it reported them.
    const std::optional<TokenUsage>& usage() const { return m_usage; }

    bool hasUsableKey() const { return m_apiKey && !m_apiKey->trimmed().isEmpty(); }

    // Ends the call when stopped: the attempt in flight is aborted and none follows.
    void setStop(std::shared_ptr<RequestStop> stop) { m_stop = std::move(stop); }
    // For a streamed request: called with the answer's text so far as its pieces arrive. Once
    // text has arrived there is no second attempt.
    void onText(std::function<void(const QString& soFar)> f) { m_onText = std::move(f); }

private:
    Network& m_net;
    const QByteArray m_body;
    const std::optional<QString> m_apiKey;
    std::shared_ptr<RequestStop> m_stop;
    std::function<void(const QString&)> m_onText;
    // Set on a streamed attempt's first piece of text.
    mutable bool m_textArrived = false;
    mutable std::optional<TokenUsage> m_usage;
};
