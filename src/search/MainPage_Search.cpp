#include "app/MainPage.h"
#include "search/SearchClient.h"

#include <QPointer>

QCoro::Task<QString> MainPage::TryGetGoogleContextAsync(QString query) {
    // Everything from the page is taken before the first wait; the error entry is shown only
    // while the page still exists.
    // GOOGLE_API_KEY and GOOGLE_CX are the deployment's values, which the client reads there.
    QPointer<MainPage> self(this);
    const SearchClient client(
        m_ctx.network, m_ctx.deployment,
        [self](const QString& text) {
            if (self)
                self->AddError(text);
        },
        GOOGLE_RESULTS_TAKE, GOOGLE_CONTEXT_LIMIT);
    co_return co_await client.searchAsync(std::move(query));
}
