#include "app/MainPage.h"
#include "completion/CompletionClient.h"
#include "completion/CompletionRequest.h"
#include "completion/Endpoint.h"
#include "platform/KeyStore.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "settings/Connections.h"
#include "settings/LocalSettings.h"
#include "settings/ModelSettings.h"
#include "settings/SettingText.h"
#include "store/ChatSettings.h"

#include <algorithm>
#include <memory>

namespace {

// A history this long is written into the body on a worker (about 2 ms per 700 KB), so the
// frame that shows the question and the key's read need not wait for it.
constexpr size_t BodyOnWorkerBytes = 128 * 1024;

// The request body: made on a worker for a long history, here for a short one or when no
// thread can start. The same bytes either way.
QCoro::Task<QByteArray> makeBody(RequestOptions sent, std::shared_ptr<const std::vector<Message>> history,
                                 Worker::Launcher startWorker) {
    if (CompletionRequest::roughSize(*history) >= BodyOnWorkerBytes) {
        try {
            // A named task, as the load's: gcc 12 miscompiles lambdas inside a co_await expression.
            QCoro::Task<QByteArray> making = Worker::run(
                [sent, history] { return CompletionRequest::body(sent, *history); }, std::move(startWorker));
            co_return co_await std::move(making);
        } catch (const UserError&) {
        }
    }
    co_return CompletionRequest::body(sent, *history);
}

QString connectionLabel(const Connection& c, bool first) {
    return (first ? QStringLiteral("Подключение «%1»: ") : QStringLiteral("Запасное подключение «%1»: "))
        .arg(c.name);
}

} // namespace

QCoro::Task<QString> MainPage::AskOpenAIAsync(std::vector<Message> history, std::shared_ptr<RequestStop> stop,
                                              std::function<void(const QString&)> onText, ChatPtr chat,
                                              std::shared_ptr<std::optional<TokenUsage>> usage) {
    // Everything from the page is taken before the first wait, so the page may go meanwhile.
    const auto load = [this](const QString& key) { return LoadSetting(key); };
    const ModelSettings chosen = ModelSettings::read(load);
    const ChatSettings own = chat ? ChatSettings::of(*chat) : ChatSettings{};
    RequestOptions options;
    options.model = own.model.value_or(chosen.model);
    options.temperature = own.temperature.value_or(chosen.temperature);
    options.systemPrompt = own.systemPrompt.value_or(chosen.systemPrompt);
    options.stream = chosen.stream;
    std::optional<int> keep = own.historyLimit;
    if (const auto once = m_trimOnce.find(chat.get()); chat && once != m_trimOnce.end()) {
        keep = keep ? std::min(*keep, once->second) : once->second;
        m_trimOnce.erase(once);
    }
    if (keep && history.size() > size_t(*keep))
        history.erase(history.begin(), history.end() - *keep);
    const std::vector<Connection> connections = Connections::read(load);
    const Connection* next = Connections::find(connections, own.connection.value_or(QString()));
    if (!next)
        next = &connections.front();
    const QString directEndpoint = DirectApiUrl;
    const Worker::Launcher startWorker = m_ctx.startWorker;
    Network* net = m_ctx.network;
    if (!net)
        throw UserError(QStringLiteral("Сеть недоступна."));
    const std::shared_ptr<KeyStore> store = m_ctx.keyStore;
    // «Основное» alone is today's chain exactly: its address and errors stay as they were.
    std::optional<QString> endpoint;
    bool viaProxy = false;
    if (next->isDefault()) {
        endpoint = BuildEndpoint();
        viaProxy = IsProxyEndpoint(*endpoint);
    }

    // Shared with the worker that writes it into a body; message objects never change.
    const auto sentHistory = std::make_shared<const std::vector<Message>>(std::move(history));
    QString failures;
    std::vector<QString> tried;
    while (next) {
        const Connection c = *next;
        tried.push_back(c.id);
        RequestOptions sent = options;
        sent.includeUsage = c.includeUsage;
        // Made while the key is read.
        QCoro::Task<QByteArray> making = makeBody(sent, sentHistory, startWorker);
        std::optional<QString> key;
        if (c.isDefault())
            key = co_await GetApiKeyFromVault();
        else
            key = co_await Connections::readKey(store, c.id);
        const QByteArray body = co_await std::move(making);
        CompletionClient client(*net, body, key);
        client.setStop(stop);
        if (options.stream && onText)
            client.onText(onText);
        QString failure;
        try {
            if (c.isDefault()) {
                if (!endpoint) {
                    endpoint = BuildEndpoint();
                    viaProxy = IsProxyEndpoint(*endpoint);
                }
                const QString text = co_await client.askAsync(*endpoint, viaProxy, directEndpoint);
                if (usage)
                    *usage = client.usage();
                co_return text;
            }
            const QString url = Endpoint::completionsOf(c.baseUrl);
            // A key travels only to its own connection's address, and only where it cannot be
            // read on the way; redirects are never followed.
            const bool withKey = client.hasUsableKey();
            if (withKey && !Endpoint::keyMayGo(url))
                throw UserError(
                    QStringLiteral("ключ не отправлен: адрес «%1» не https и не на этом компьютере.")
                        .arg(HttpScope::shownAddress(url)));
            const QString text = co_await client.SendAsync(url, withKey);
            if (usage)
                *usage = client.usage();
            co_return text;
        } catch (const RequestStopped&) {
            throw;
        } catch (const std::exception& e) {
            failure = errorMessage(e);
            const Connection* fallback = Connections::find(connections, c.fallback);
            if (fallback && std::find(tried.begin(), tried.end(), fallback->id) != tried.end())
                fallback = nullptr;
            if (failures.isEmpty() && (!fallback || client.textArrived()))
                throw;
            next = client.textArrived() ? nullptr : fallback;
        }
        failures += (failures.isEmpty() ? QString() : QStringLiteral("\n")) +
                    connectionLabel(c, tried.size() == 1) + failure;
    }
    throw UserError(failures);
}

QString MainPage::BuildEndpoint() {
    const QString key = QLatin1String(SettingProxyUrlKey);
    const std::optional<QString> proxy = LoadSetting(key);
    // A value that is there but holds no text must not count as "no proxy": that would send the
    // request, with the key, straight to the service.
    if (!proxy && m_localSettings->contains(key))
        throw UserError(
            QStringLiteral("Настройка %1 в файле «%2» не читается как текст: исправьте её там или "
                           "сохраните адрес прокси в настройках.")
                .arg(key, m_localSettings->fileName()));
    return Endpoint::build(proxy, DirectApiUrl);
}

bool MainPage::IsProxyEndpoint(const QString& endpoint) const {
    return Endpoint::isProxy(endpoint, DirectApiUrl);
}

std::optional<QString> MainPage::LoadSetting(const QString& key) {
    return m_localSettings->load(key);
}

void MainPage::SaveSetting(const QString& key, const std::optional<QString>& value) {
    m_localSettings->save(key, value);
}
