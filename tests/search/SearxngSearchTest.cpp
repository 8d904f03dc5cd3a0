#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "platform/Network.h"
#include "search/SearchClient.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// An answer in SearXNG's JSON form, with the members around "results" that it sends.
QByteArray answer(const QByteArray& results) {
    return R"({"query":"q","number_of_results":0,"results":[)" + results +
           R"(],"answers":[],"corrections":[],"infoboxes":[],"suggestions":[],"unresponsive_engines":[]})";
}
QByteArray result(const QByteArray& title, const QByteArray& content, const QByteArray& url) {
    return R"({"url":")" + url + R"(","title":")" + title + R"(","content":")" + content +
           R"(","engine":"duckduckgo","parsed_url":["https","e.com","/","","",""],"engines":["duckduckgo"],"positions":[1],"score":1.0,"category":"general"})";
}

class SearxngSearchTest : public ::testing::Test {
protected:
    Network net;
    TestServer server{false};
    Deployment d;
    QStringList errors;

    void SetUp() override {
        d.searchProvider = QStringLiteral("searxng");
        d.searxngUrl = server.baseUrl();
        // Google's settings play no part with this provider.
        d.googleApiKey = QString();
        d.googleCx = QStringLiteral("YOUR_CX_ID");
    }

    QString search(const QString& query) {
        const SearchClient client(
            &net, d, [this](const QString& e) { errors << e; }, MainPage::GOOGLE_RESULTS_TAKE,
            MainPage::GOOGLE_CONTEXT_LIMIT);
        return runTask(client.searchAsync(query));
    }
};

TEST_F(SearxngSearchTest, RequestsSearchWithTheEscapedQueryAndJsonFormat) {
    server.reply(TestReply::json(200, answer(result("A", "Ca", "https://a"))));
    const std::vector<std::pair<QString, QByteArray>> bases = {
        {server.baseUrl(), "/search?q=a%26b%20c&format=json"},
        {server.baseUrl() + QStringLiteral("/"), "/search?q=a%26b%20c&format=json"},
        {QStringLiteral(" ") + server.baseUrl() + QStringLiteral("/searx/ "),
         "/searx/search?q=a%26b%20c&format=json"},
    };
    for (const auto& [base, target] : bases) {
        d.searxngUrl = base;
        EXPECT_EQ(search(QStringLiteral("a&b c")), QStringLiteral("• A\r\nCa\r\nhttps://a"));
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().method, "GET");
        EXPECT_EQ(server.requests().back().target, target);
    }
    d.searxngUrl = server.baseUrl();
    search(QStringLiteral("кот"));
    EXPECT_EQ(server.requests().back().target, "/search?q=%D0%BA%D0%BE%D1%82&format=json");
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(SearxngSearchTest, CondensesTheAnswer) {
    const QByteArray four = result("R1", "C1", "https://1") + "," + result("R2", "C2", "https://2") + "," +
                            result("R3", "C3", "https://3") + "," + result("R4", "C4", "https://4");
    const QString three = QStringLiteral(
        "• R1\r\nC1\r\nhttps://1\r\n\r\n• R2\r\nC2\r\nhttps://2\r\n\r\n• R3\r\nC3\r\nhttps://3");
    const QByteArray longTitle(1700, 'x');
    struct Case {
        const char* name;
        QByteArray body;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"no results", R"({"query":"q","number_of_results":0,"answers":[]})", QString()},
        {"empty results", answer(""), QString()},
        {"blank entries skipped",
         answer(result(" ", "", "https://0") + "," + R"({"url":"https://n","title":"","content":null})" +
                "," + result("R1", "C1", "https://1")),
         QStringLiteral("• R1\r\nC1\r\nhttps://1")},
        {"more than three", answer(four + ",5"), three},
        {"content only", answer(result("", "C", "")), QStringLiteral("• \r\nC")},
        {"the cut", answer(result(longTitle, "C", "https://x")),
         QStringLiteral("• ") + QString(1598, QLatin1Char('x')) + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply(TestReply::json(200, c.body));
        EXPECT_EQ(search(QStringLiteral("q")), c.expected);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(SearxngSearchTest, FailuresGiveOneEntryWithTheProvidersPrefix) {
    struct Case {
        const char* name;
        TestReply reply;
        QString expected; // empty: only the prefix is checked
    };
    TestReply html = TestReply::json(200, "<!DOCTYPE html><html><body>results</body></html>");
    html.contentType = "text/html";
    TestReply forbidden = TestReply::json(403, "<html><body>Forbidden</body></html>");
    forbidden.contentType = "text/html";
    const std::vector<Case> cases = {
        {"not JSON", html, QString()},
        {"results null", TestReply::json(200, R"({"results":null})"),
         QStringLiteral("Поиск SearXNG: Неверный JSON: ожидался массив, а не null.")},
        // No Google hint: that line is about Google's keys.
        {"403", forbidden, QStringLiteral("Поиск SearXNG: <html><body>Forbidden</body></html>")},
        {"500", TestReply::json(500, "Internal Server Error"),
         QStringLiteral("Поиск SearXNG: Internal Server Error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        server.reply(c.reply);
        EXPECT_EQ(search(QStringLiteral("q")), QString());
        ASSERT_EQ(errors.size(), 1);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск SearXNG: Неверный JSON")))
                << errors[0].toStdString();
        } else {
            EXPECT_EQ(errors[0], c.expected);
        }
    }
}

TEST_F(SearxngSearchTest, MissingOrUnusableAddressSendsNothing) {
    for (const QString& base : {QString(), QStringLiteral("  "), QStringLiteral("/")}) {
        errors.clear();
        d.searxngUrl = base;
        EXPECT_EQ(search(QStringLiteral("q")), QString());
        EXPECT_EQ(errors, QStringList{QStringLiteral("Поиск SearXNG: Не задан адрес SearXNG.")});
    }
    errors.clear();
    d.searxngUrl = QStringLiteral("file:///etc");
    EXPECT_EQ(search(QStringLiteral("q")), QString());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск SearXNG: Неподдерживаемая схема")))
        << errors[0].toStdString();
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
