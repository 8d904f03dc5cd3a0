#include "app/MainPage.h"
#include "completion/CompletionClient.h"
#include "completion/CompletionRequest.h"
#include "completion/Endpoint.h"
#include "platform/Network.h"
#include "platform/PrivateFiles.h"
#include "platform/UserError.h"

#include <QSettings>

QCoro::Task<QString> MainPage::AskOpenAIAsync(std::vector<Message> history) {
    // Everything from the page is taken before the first wait, so the page may go meanwhile.
    QByteArray body = CompletionRequest::body(QLatin1String(Model), history);
    const QString endpoint = BuildEndpoint();
    const bool viaProxy = IsProxyEndpoint(endpoint);
    const QString directEndpoint = DirectApiUrl;
    Network* net = m_ctx.network;
    if (!net)
        throw UserError(QStringLiteral("Сеть недоступна."));
    std::optional<QString> apiKey = co_await GetApiKeyFromVault();

    const CompletionClient client(*net, std::move(body), std::move(apiKey));
    co_return co_await client.askAsync(endpoint, viaProxy, directEndpoint);
}

QString MainPage::BuildEndpoint() {
    return Endpoint::build(LoadSetting(QLatin1String(SettingProxyUrlKey)), DirectApiUrl);
}

bool MainPage::IsProxyEndpoint(const QString& endpoint) const {
    return Endpoint::isProxy(endpoint, DirectApiUrl);
}

std::optional<QString> MainPage::LoadSetting(const QString& key) {
    const QVariant value = settings().value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void MainPage::SaveSetting(const QString& key, const std::optional<QString>& value) {
    QSettings& s = settings();
    s.setValue(key, value.value_or(QStringLiteral("")));
    // The file may hold the deployment's search key: it is made 0600 before QSettings writes it,
    // which then keeps the mode of the file it replaces.
    PrivateFiles::ensureFile(m_ctx.settingsFile);
    // Written through at once, so the value survives a crash or a restart.
    s.sync();
}
