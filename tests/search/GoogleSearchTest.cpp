#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "platform/Network.h"
#include "search/SearchClient.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW");
const QString Cx = QStringLiteral("0123456789abcdefg");
const QByteArray Forbidden =
    R"({"error":{"code":403,"message":"This project does not have the access to Custom Search JSON API.","status":"PERMISSION_DENIED"}})";

class GoogleSearchTest : public ::testing::Test {
protected:
    Network net;
    TestServer server{true};
    Deployment d;
    QStringList errors;

    void SetUp() override {
        net.addTrustedCertificates({testCertificate()});
        d.searchHost = server.hostPort();
        d.googleApiKey = Key;
        d.googleCx = Cx;
    }

    QString search(const QString& query, Network* through = nullptr) {
        const SearchClient client(
            through ? through : &net, d, [this](const QString& e) { errors << e; },
            MainPage::GOOGLE_RESULTS_TAKE, MainPage::GOOGLE_CONTEXT_LIMIT);
        return runTask(client.searchAsync(query));
    }
    QByteArray target(const QByteArray& q) const {
        return "/customsearch/v1?key=" + Key.toLatin1() + "&cx=" + Cx.toLatin1() + "&q=" + q;
    }
};

TEST_F(GoogleSearchTest, SendsTheThreeEscapedParametersAndCondensesTheAnswer) {
    server.reply(TestReply::json(200, R"({"kind":"customsearch#search","items":[
        {"title":"A","snippet":"Sa","link":"https://a"},{"title":"","snippet":" "},
        {"title":"B","snippet":"Sb","link":"https://b"},{"title":"C"},{"title":"D"}]})"));
    EXPECT_EQ(search(QStringLiteral("a&b c")),
              QStringLiteral("• A\r\nSa\r\nhttps://a\r\n\r\n• B\r\nSb\r\nhttps://b\r\n\r\n• C"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, target("a%26b%20c"));
    EXPECT_TRUE(server.requests()[0].body.isEmpty());
}

TEST_F(GoogleSearchTest, EscapingSurvivesTheWire) {
    server.reply(TestReply::json(200, "{}"));
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {QStringLiteral("кот"), "%D0%BA%D0%BE%D1%82"},
        {QStringLiteral("1+1=2 #x?/%~"), "1%2B1%3D2%20%23x%3F%2F%25~"},
        {QStringLiteral("a&cx=evil"), "a%26cx%3Devil"},
    };
    for (const auto& [query, sent] : cases) {
        EXPECT_EQ(search(query), QString());
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests().back().target, target(sent));
    }
    // The key and the engine id are escaped the same way.
    d.googleApiKey = QStringLiteral("k+y/=");
    d.googleCx = QStringLiteral("c x&");
    search(QStringLiteral("q"));
    EXPECT_EQ(server.requests().back().target, "/customsearch/v1?key=k%2By%2F%3D&cx=c%20x%26&q=q");
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
}

TEST_F(GoogleSearchTest, FailedStatusShowsTheBodyVerbatimAndExplainsAClosedKey) {
    // A 403 is also sent for a spent quota or a missing permission: the line after the body
    // offers the closed key as a possibility, never as a fact.
    const QString hint = QStringLiteral(
        "\nЕсли сервис поиска Google больше не обслуживает этот ключ, можно указать адрес SearXNG в "
        "конфигурации: SearchProvider=searxng и SearxngUrl=<адрес> в группе [Deployment].");
    EXPECT_EQ(QLatin1Char('\n') + SearchClient::googleClosedHint(), hint);
    const std::vector<std::pair<int, bool>> cases = {{403, true}, {410, true}, {400, false}, {500, false}};
    for (const auto& [status, withHint] : cases) {
        SCOPED_TRACE(status);
        errors.clear();
        server.reply(TestReply::json(status, Forbidden));
        EXPECT_EQ(search(QStringLiteral("кот")), QString());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], QStringLiteral("Поиск Google: ") + QString::fromUtf8(Forbidden) +
                                 (withHint ? hint : QString()));
    }
    // One line, naming the settings that switch the provider.
    EXPECT_FALSE(SearchClient::googleClosedHint().contains(QLatin1Char('\n')));
    EXPECT_TRUE(SearchClient::googleClosedHint().contains(QLatin1String("SearchProvider=searxng")));
    EXPECT_TRUE(SearchClient::googleClosedHint().contains(QLatin1String("SearxngUrl")));
    EXPECT_TRUE(SearchClient::googleClosedHint().contains(QLatin1String("[Deployment]")));
}

// A search host that makes no valid address: the entry names the address without its query,
// which would show the deployment's key.
TEST_F(GoogleSearchTest, AMalformedHostIsShownWithoutTheKey) {
    for (const char* host : {"bad host", "[::1", "127.0.0.1:99999"}) {
        SCOPED_TRACE(host);
        errors.clear();
        d.searchHost = QString::fromLatin1(host);
        EXPECT_EQ(search(QStringLiteral("кот")), QString());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], QStringLiteral("Поиск Google: Неверный адрес: «https://") +
                                 QString::fromLatin1(host) + QStringLiteral("/customsearch/v1»."));
        EXPECT_FALSE(errors[0].contains(Key));
        EXPECT_FALSE(errors[0].contains(Cx));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GoogleSearchTest, AnswersThatAreNotResults) {
    struct Case {
        const char* name;
        QByteArray body;
        bool error;
    };
    const std::vector<Case> cases = {
        {"not JSON", "<html><body>Bad gateway</body></html>", true},
        {"JSON array", "[]", true},
        {"items null", R"({"items":null})", true},
        {"no items", R"({"kind":"customsearch#search","searchInformation":{"totalResults":"0"}})", false},
        {"nothing usable", R"({"items":[{"link":"https://a"}]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        server.reply(TestReply::json(200, c.body));
        EXPECT_EQ(search(QStringLiteral("q")), QString());
        if (c.error) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск Google: Неверный JSON")))
                << errors[0].toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty());
        }
    }
}

TEST_F(GoogleSearchTest, MissingOrPlaceholderConfigurationSendsNothing) {
    const std::vector<std::pair<QString, QString>> unset = {
        {QString(), Cx},
        {QStringLiteral(" \t"), Cx},
        {QStringLiteral("YOUR_GOOGLE_API_KEY"), Cx},
        {QStringLiteral("key=YOUR_GOOGLE_API_KEY;"), Cx},
        {Key, QString()},
        {Key, QStringLiteral("\n")},
        {Key, QStringLiteral("<YOUR_CX_ID>")},
    };
    for (const auto& [key, cx] : unset) {
        SCOPED_TRACE((key + QLatin1Char('/') + cx).toStdString());
        errors.clear();
        d.googleApiKey = key;
        d.googleCx = cx;
        EXPECT_EQ(search(QStringLiteral("кот")), QString());
        EXPECT_EQ(errors,
                  QStringList{QStringLiteral("Поиск Google: Не задан GOOGLE_API_KEY или GOOGLE_CX.")});
    }
    EXPECT_EQ(server.connections(), 0);

    // The containment test is case-sensitive.
    errors.clear();
    server.reply(TestReply::json(200, "{}"));
    d.googleApiKey = QStringLiteral("your_google_api_key");
    d.googleCx = QStringLiteral("your_cx_id");
    search(QStringLiteral("q"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(GoogleSearchTest, TransportFailuresBecomeOneErrorEntry) {
    // Nobody listens on a port just released.
    QString closedHost;
    {
        TestServer gone{true};
        closedHost = gone.hostPort();
    }
    d.searchHost = closedHost;
    EXPECT_EQ(search(QStringLiteral("q")), QString());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск Google: ")));
    EXPECT_GT(errors[0].size(), QStringLiteral("Поиск Google: ").size());

    // A server whose certificate is not trusted gets no request, so the key never reaches it.
    errors.clear();
    d.searchHost = server.hostPort();
    server.reply(TestReply::json(200, R"({"items":[{"title":"A"}]})"));
    Network untrusting;
    EXPECT_EQ(search(QStringLiteral("q"), &untrusting), QString());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск Google: ")));
    EXPECT_TRUE(server.requests().empty());

    // An answer cut off mid-body.
    errors.clear();
    TestReply cut = TestReply::json(200, R"({"items":[{"title":"A"}]})");
    cut.mode = TestReply::Mode::CloseMidBody;
    server.reply(cut);
    EXPECT_EQ(search(QStringLiteral("q")), QString());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Поиск Google: ")));
    for (const QString& e : errors)
        EXPECT_FALSE(e.contains(Key)) << e.toStdString();
}

} // namespace
