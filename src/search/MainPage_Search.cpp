#include "app/MainPage.h"
#include "search/SearchClient.h"

#include <QPointer>

QCoro::Task<QString> MainPage::TryGetGoogleContextAsync(QString query) {
    // Everything from the page is taken before the first wait; the error entry is shown only
    // while the page still exists.
    Deployment d = m_ctx.deployment;
    d.googleApiKey = GOOGLE_API_KEY;
    d.googleCx = GOOGLE_CX;
    QPointer<MainPage> self(this);
    const SearchClient client(
        m_ctx.network, std::move(d),
        [self](const QString& text) {
            if (self)
                self->AddError(text);
        },
        GOOGLE_RESULTS_TAKE, GOOGLE_CONTEXT_LIMIT);
    co_return co_await client.searchAsync(std::move(query));
}
