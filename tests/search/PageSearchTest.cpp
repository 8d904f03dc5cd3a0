#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "search/SearchClient.h"

#include <QStringList>

namespace {

using PageSearchTest = PageFixture;

TEST_F(PageSearchTest, SearchesWithThePagesConfigurationAndYieldsTheText) {
    search.reply(TestReply::json(200, R"({"items":[{"title":"T","snippet":"S","link":"https://e.org/"}]})"));
    makePage();
    EXPECT_EQ(page->GOOGLE_API_KEY, ctx.deployment.googleApiKey);
    EXPECT_EQ(page->GOOGLE_CX, ctx.deployment.googleCx);
    const std::vector<QString> before = panelTexts();
    EXPECT_EQ(runTask(page->TryGetGoogleContextAsync(QStringLiteral("a&b c"))),
              QStringLiteral("• T\r\nS\r\nhttps://e.org/"));
    ASSERT_EQ(search.requests().size(), 1u);
    EXPECT_EQ(search.requests()[0].target, "/customsearch/v1?key=" + ctx.deployment.googleApiKey.toLatin1() +
                                               "&cx=" + ctx.deployment.googleCx.toLatin1() + "&q=a%26b%20c");
    // The search itself shows nothing on success: the card is the caller's.
    EXPECT_EQ(panelTexts(), before);
}

TEST_F(PageSearchTest, FailuresAreShownOnThePageAndYieldTheEmptyText) {
    struct Case {
        const char* name;
        QString provider;
        QString cx;
        int status;
        QString expected;
    };
    const QByteArray body = R"({"error":{"code":403,"message":"denied"}})";
    const std::vector<Case> cases = {
        {"placeholder engine id", QStringLiteral("google"), QStringLiteral("YOUR_CX_ID"), 200,
         QStringLiteral("Поиск Google: Не задан GOOGLE_API_KEY или GOOGLE_CX.")},
        {"closed key", QStringLiteral("google"), ctx.deployment.googleCx, 403,
         QStringLiteral("Поиск Google: ") + QString::fromUtf8(body) + QLatin1Char('\n') +
             SearchClient::googleClosedHint()},
        {"SearXNG without an address", QStringLiteral("searxng"), QString(), 200,
         QStringLiteral("Поиск SearXNG: Не задан адрес SearXNG.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.deployment.searchProvider = c.provider;
        ctx.deployment.googleCx = c.cx;
        search.reply(TestReply::json(c.status, body));
        makePage();
        EXPECT_EQ(runTask(page->TryGetGoogleContextAsync(QStringLiteral("кот"))), QString());
        const std::vector<QString> shown = panelTexts();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), c.expected), 1) << panelJoined().toStdString();
    }
}

} // namespace
