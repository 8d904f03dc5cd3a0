// Placeholder body: the web search is built by its own issue.
#include "app/MainPage.h"

QCoro::Task<QString> MainPage::TryGetGoogleContextAsync(QString) { co_return QString(); }
