#include "app/MainPage.h"
#include "platform/KeyStore.h"
#include "platform/UserError.h"

QCoro::Task<std::optional<QString>> MainPage::GetApiKeyFromVault() {
    // Read anew every time: nothing caches the key. A store that cannot be read means no key.
    const std::shared_ptr<KeyStore> store = m_ctx.keyStore;
    if (!store)
        co_return std::nullopt;
    try {
        co_return co_await store->read(QLatin1String(VaultResource), QLatin1String(VaultUser));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> MainPage::SaveApiKeyToVault(QString key) {
    const std::shared_ptr<KeyStore> store = m_ctx.keyStore;
    // Remove first so at most one entry exists; there is usually none to remove.
    if (store) {
        try {
            co_await store->remove(QLatin1String(VaultResource), QLatin1String(VaultUser));
        } catch (...) {
        }
    }
    if (key.trimmed().isEmpty())
        co_return;
    if (!store)
        throw UserError(QStringLiteral("Хранилище ключей недоступно."));
    // Stored exactly as given; the callers trim.
    co_await store->add(QLatin1String(VaultResource), QLatin1String(VaultUser), key);
}

QCoro::Task<std::optional<QString>> MainPage::ApiKey() {
    return GetApiKeyFromVault();
}
