#include "PageFixture.h"

#include <QFile>
#include <QSettings>

namespace {

class LocalSettingsTest : public PageFixture {};

TEST_F(LocalSettingsTest, AbsentMissingAndNonTextValues) {
    makePage(false);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
    page->SaveSetting(QStringLiteral("ProxyUrl"), std::nullopt);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::optional<QString>(QString("")));
    page->settings().setValue(QStringLiteral("ProxyUrl"), 8080);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
    page->settings().setValue(QStringLiteral("ProxyUrl"),
                              QStringList{QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
}

TEST_F(LocalSettingsTest, SavedValueIsOnDiskAtOnceAndSurvivesARestart) {
    const QString url = QStringLiteral("http://192.168.1.5:8080/a,b;c");
    makePage(false);
    page->SaveSetting(QStringLiteral("ProxyUrl"), url);
    // Another reader of the file sees it while the page is still alive.
    EXPECT_EQ(QSettings(ctx.settingsFile, QSettings::IniFormat).value(QStringLiteral("ProxyUrl")).toString(),
              url);
    page.reset();
    makePage(false);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::optional<QString>(url));
    EXPECT_EQ(page->BuildEndpoint(), url + QStringLiteral("/v1/chat/completions"));
}

TEST_F(LocalSettingsTest, HandWrittenListInTheFileReadsAsNothing) {
    QDir().mkpath(QFileInfo(ctx.settingsFile).path());
    QFile f(ctx.settingsFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nProxyUrl=http://a, http://b\n");
    f.close();
    makePage(false);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
    EXPECT_EQ(page->BuildEndpoint(), page->DirectApiUrl);
}

TEST_F(LocalSettingsTest, EndpointFollowsTheCurrentSetting) {
    makePage(false);
    EXPECT_EQ(page->BuildEndpoint(), page->DirectApiUrl);
    EXPECT_FALSE(page->IsProxyEndpoint(page->BuildEndpoint()));
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("  http://pc:8080//  "));
    EXPECT_EQ(page->BuildEndpoint(), QStringLiteral("http://pc:8080/v1/chat/completions"));
    EXPECT_TRUE(page->IsProxyEndpoint(page->BuildEndpoint()));
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("   "));
    EXPECT_EQ(page->BuildEndpoint(), page->DirectApiUrl);
}

} // namespace
