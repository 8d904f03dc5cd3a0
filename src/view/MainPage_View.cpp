// Placeholder bodies: the message view is built by its own issue.
#include "app/MainPage.h"

ElementPtr MainPage::MakeBubble(const QString&, bool, bool) { return std::make_shared<Element>(); }
void MainPage::AddMessage(const QString&, const QString&) {}
void MainPage::AddOnlyToView(const QString&, const QString&) {}
void MainPage::AddError(const QString&) {}
void MainPage::ScrollToEnd() {}
void MainPage::ShowSearchHint() {}
void MainPage::RemoveSearchHint() {}
void MainPage::AddSearchResults(const QString&) {}
