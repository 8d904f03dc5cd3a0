// Placeholder bodies: the key prompt and the settings dialog are built by their own issue.
#include "app/MainPage.h"

QCoro::Task<> MainPage::EnsureApiKeyAsync() { co_return; }
void MainPage::SettingsBtn_Click() {}
