#include "app/MainPage.h"
#include "completion/CompletionClient.h"
#include "completion/CompletionRequest.h"
#include "completion/Endpoint.h"
#include "platform/Network.h"
#include "platform/UserError.h"
#include "settings/LocalSettings.h"
#include "settings/ModelSettings.h"
#include "settings/SettingText.h"

QCoro::Task<QString> MainPage::AskOpenAIAsync(std::vector<Message> history, std::shared_ptr<RequestStop> stop,
                                              std::function<void(const QString&)> onText) {
    // Everything from the page is taken before the first wait, so the page may go meanwhile.
    const ModelSettings chosen = ModelSettings::read([this](const QString& key) { return LoadSetting(key); });
    RequestOptions options;
    options.model = chosen.model;
    options.temperature = chosen.temperature;
    options.systemPrompt = chosen.systemPrompt;
    options.stream = chosen.stream;
    QByteArray body = CompletionRequest::body(options, history);
    const QString endpoint = BuildEndpoint();
    const bool viaProxy = IsProxyEndpoint(endpoint);
    const QString directEndpoint = DirectApiUrl;
    Network* net = m_ctx.network;
    if (!net)
        throw UserError(QStringLiteral("Сеть недоступна."));
    std::optional<QString> apiKey = co_await GetApiKeyFromVault();

    CompletionClient client(*net, std::move(body), std::move(apiKey));
    client.setStop(std::move(stop));
    if (options.stream && onText)
        client.onText(std::move(onText));
    co_return co_await client.askAsync(endpoint, viaProxy, directEndpoint);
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
