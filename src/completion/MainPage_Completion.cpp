// Placeholder bodies: the completion client is built by its own issue.
#include "app/MainPage.h"

QCoro::Task<QString> MainPage::AskOpenAIAsync(std::vector<Message>) { co_return QString(); }
QString MainPage::BuildEndpoint() { return DirectApiUrl; }
bool MainPage::IsProxyEndpoint(const QString&) const { return true; }
std::optional<QString> MainPage::LoadSetting(const QString&) { return std::nullopt; }
void MainPage::SaveSetting(const QString&, const std::optional<QString>&) {}
