#include "app/MainPage.h"
#include "completion/CompletionClient.h"
#include "completion/CompletionRequest.h"
#include "completion/Endpoint.h"
#include "completion/SettingText.h"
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
    const QString key = QLatin1String(SettingProxyUrlKey);
    const std::optional<QString> proxy = LoadSetting(key);
    // A value that is there but holds no text must not count as "no proxy": that would send the
    // request, with the key, straight to the service.
    if (!proxy && settings().contains(key))
        throw UserError(
            QStringLiteral("Настройка %1 в файле «%2» не читается как текст: исправьте её там или "
                           "сохраните адрес прокси в настройках.")
                .arg(key, settings().fileName()));
    return Endpoint::build(proxy, DirectApiUrl);
}

bool MainPage::IsProxyEndpoint(const QString& endpoint) const {
    return Endpoint::isProxy(endpoint, DirectApiUrl);
}

std::optional<QString> MainPage::LoadSetting(const QString& key) {
    return SettingText::of(settings().value(key));
}

void MainPage::SaveSetting(const QString& key, const std::optional<QString>& value) {
    // A settings object of its own: QSettings keeps the first error it met for good, so the
    // page's long-lived one could not tell this write's outcome. Objects on one file share
    // their values within the process, so the page's object sees the new value.
    QSettings s(m_ctx.settingsFile, QSettings::IniFormat);
    const QVariant before = s.value(key);
    s.setValue(key, value.value_or(QStringLiteral("")));
    // The file may hold the deployment's search key: it is made 0600 before QSettings writes it,
    // which then keeps the mode of the file it replaces.
    PrivateFiles::ensureFile(m_ctx.settingsFile);
    // Written through at once, so the value survives a crash or a restart. sync() never
    // throws: only the status tells a file that could not be written.
    s.sync();
    if (s.status() == QSettings::NoError)
        return;
    // The page goes on with what the file holds.
    if (before.isValid())
        s.setValue(key, before);
    else
        s.remove(key);
    throw UserError(QStringLiteral("Не удалось записать файл настроек «%1».").arg(s.fileName()));
}
