#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "platform/Deployment.h"
#include "platform/Network.h"
#include "search/SearchClient.h"
#include "search/SearchProvider.h"

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

const char* const SearchVariables[] = {"QUILLET_SEARCH_PROVIDER", "QUILLET_SEARXNG_URL",
                                       "QUILLET_SEARCH_HOST", "QUILLET_GOOGLE_API_KEY", "QUILLET_GOOGLE_CX"};

// Each test starts with none of the search variables set and leaves the environment as it found it.
class SearchConfigTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : SearchVariables) {
            saved.emplace_back(name,
                               qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    // Writes the settings file as a user would and reads the deployment back from it.
    Deployment load(const QByteArray& ini) {
        const QString path = dir.filePath(QStringLiteral("Quillet.ini"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
        f.close();
        QSettings settings(path, QSettings::IniFormat);
        return Deployment::load(settings);
    }
};

TEST_F(SearchConfigTest, GoogleIsTheDefaultAndCarriesNoKeyOfItsOwn) {
    const Deployment d = load("[General]\nProxyUrl=http://pc:8080\n");
    EXPECT_FALSE(usesSearxng(d));
    EXPECT_EQ(searchProviderName(d), QStringLiteral("Google"));
    EXPECT_EQ(d.searchHost, QStringLiteral("www.googleapis.com"));
    EXPECT_TRUE(d.googleApiKey.isEmpty());
    EXPECT_TRUE(d.googleCx.isEmpty());
    EXPECT_TRUE(d.searxngUrl.isEmpty());
}

TEST_F(SearchConfigTest, ProviderNames) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("searxng"), QStringLiteral("SearXNG")},
        {QStringLiteral(" SearXNG "), QStringLiteral("SearXNG")},
        {QStringLiteral("SEARXNG"), QStringLiteral("SearXNG")},
        {QStringLiteral("google"), QStringLiteral("Google")},
        {QString(), QStringLiteral("Google")},
        {QStringLiteral("searx"), QStringLiteral("Google")},
    };
    for (const auto& [setting, name] : cases) {
        Deployment d;
        d.searchProvider = setting;
        EXPECT_EQ(searchProviderName(d), name) << setting.toStdString();
        EXPECT_EQ(usesSearxng(d), name == QLatin1String("SearXNG")) << setting.toStdString();
    }
}

TEST_F(SearchConfigTest, SettingsFileChoosesSearxngAndTheVariablesWin) {
    TestServer fromFile{false};
    TestServer fromEnv{false};
    const QByteArray answer = R"({"results":[{"title":"T","content":"C","url":"https://e.org/"}]})";
    fromFile.reply(TestReply::json(200, answer));
    fromEnv.reply(TestReply::json(200, answer));
    const QByteArray ini =
        "[Deployment]\nSearchProvider=searxng\nSearxngUrl=" + fromFile.baseUrl().toLatin1() +
        "\nGoogleApiKey=YOUR_GOOGLE_API_KEY\nGoogleCx=YOUR_CX_ID\n";

    Network net;
    QStringList errors;
    const auto searchWith = [&](const Deployment& d) {
        const SearchClient client(
            &net, d, [&errors](const QString& e) { errors << e; }, MainPage::GOOGLE_RESULTS_TAKE,
            MainPage::GOOGLE_CONTEXT_LIMIT);
        return runTask(client.searchAsync(QStringLiteral("кот")));
    };

    const Deployment d = load(ini);
    EXPECT_EQ(searchProviderName(d), QStringLiteral("SearXNG"));
    EXPECT_EQ(searchWith(d), QStringLiteral("• T\r\nC\r\nhttps://e.org/"));
    ASSERT_EQ(fromFile.requests().size(), 1u);
    EXPECT_EQ(fromFile.requests()[0].target, "/search?q=%D0%BA%D0%BE%D1%82&format=json");

    qputenv("QUILLET_SEARXNG_URL", fromEnv.baseUrl().toUtf8());
    EXPECT_EQ(searchWith(load(ini)), QStringLiteral("• T\r\nC\r\nhttps://e.org/"));
    EXPECT_EQ(fromEnv.requests().size(), 1u);
    EXPECT_EQ(fromFile.requests().size(), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    // Back to Google by the variable alone: the file's placeholders now stop the search.
    qputenv("QUILLET_SEARCH_PROVIDER", "google");
    EXPECT_EQ(searchWith(load(ini)), QString());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Поиск Google: Не задан GOOGLE_API_KEY или GOOGLE_CX.")});

    // A variable set to the empty text still wins over the file.
    errors.clear();
    qunsetenv("QUILLET_SEARCH_PROVIDER");
    qputenv("QUILLET_SEARXNG_URL", QByteArray(""));
    EXPECT_EQ(searchWith(load(ini)), QString());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Поиск SearXNG: Не задан адрес SearXNG.")});
    EXPECT_EQ(fromFile.requests().size() + fromEnv.requests().size(), 2u);
}

} // namespace
