// Placeholder bodies: the key store, the key prompt and the settings dialog are built by their own issues.
#include "app/MainPage.h"

QCoro::Task<std::optional<QString>> MainPage::GetApiKeyFromVault() { co_return std::nullopt; }
QCoro::Task<> MainPage::SaveApiKeyToVault(QString) { co_return; }
QCoro::Task<std::optional<QString>> MainPage::ApiKey() { return GetApiKeyFromVault(); }
QCoro::Task<> MainPage::EnsureApiKeyAsync() { co_return; }
void MainPage::SettingsBtn_Click() {}
