// Placeholder bodies: the key store is built by its own issue.
#include "app/MainPage.h"

QCoro::Task<std::optional<QString>> MainPage::GetApiKeyFromVault() { co_return std::nullopt; }
QCoro::Task<> MainPage::SaveApiKeyToVault(QString) { co_return; }
QCoro::Task<std::optional<QString>> MainPage::ApiKey() { return GetApiKeyFromVault(); }
