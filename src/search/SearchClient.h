#pragma once

#include "platform/Deployment.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class Network;

// One web search with the provider of the deployment. Every failure goes to the error sink
// (with the provider's prefix) and yields the empty text; nothing is thrown to the caller.
// The object must outlive the task it starts (keep it in the awaiting coroutine's frame).
class SearchClient {
public:
    using ErrorSink = std::function<void(const QString&)>;

    // take: how many usable results at most; limit: the text's length cap (the page's
    // GOOGLE_RESULTS_TAKE and GOOGLE_CONTEXT_LIMIT).
    SearchClient(Network* net, Deployment deployment, ErrorSink onError, int take, int limit)
        : m_net(net), m_d(std::move(deployment)), m_onError(std::move(onError)), m_take(take),
          m_limit(limit) {}

    QCoro::Task<QString> searchAsync(QString query) const;

    // Throws UserError when the key or the engine id is missing or still its placeholder.
    static void checkGoogleConfig(const QString& apiKey, const QString& cx);
    static QString googleUrl(const QString& host, const QString& apiKey, const QString& cx,
                             const QString& query);
    // Throws UserError when no address is set.
    static QString searxngUrl(const QString& base, const QString& query);

    static QString errorPrefix(bool searxng);
    // The line added to a Google failure whose status may mean the service closed to this key.
    static QString googleClosedHint();

private:
    QCoro::Task<QString> googleAsync(QString query) const;
    QCoro::Task<QString> searxngAsync(QString query) const;

    Network* m_net;
    const Deployment m_d;
    const ErrorSink m_onError;
    const int m_take;
    const int m_limit;
};
