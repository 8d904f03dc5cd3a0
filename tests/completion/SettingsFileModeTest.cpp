/*
 * Checks the permissions of the settings file and its directory: private when the program creates
 * them, and left alone once the owner has changed them.
 */
#include "FileModes.h"
#include "PageFixture.h"

#include <QFileInfo>
#include <QSettings>

namespace {

class SettingsFileModeTest : public PageFixture {
protected:
    // A umask of 0 takes no bits away, so a file made with the usual 0666 would keep them all. The
    // 0600 and 0700 below must therefore come from the program.
    ScopedUmask permissive{0};
};

// The settings file may hold the deployment's search key.
TEST_F(SettingsFileModeTest, TheSettingsFileIsMadeTheOwnersAloneAndAChmodIsKept) {
    const QString config = QFileInfo(ctx.settingsFile).path();
    // A directory that existed already would say nothing about the mode the program gives.
    ASSERT_FALSE(QFileInfo::exists(config));
    makePage(false);
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://pc:8080"));
    EXPECT_EQ(fileMode(config), 0700);
    EXPECT_EQ(fileMode(ctx.settingsFile), 0600);
    EXPECT_EQ(QSettings(ctx.settingsFile, QSettings::IniFormat).value(QStringLiteral("ProxyUrl")).toString(),
              QStringLiteral("http://pc:8080"));

    ASSERT_TRUE(setFileMode(ctx.settingsFile, 0640));
    // Saving over an existing file must not put 0600 back.
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://pc:8081"));
    EXPECT_EQ(fileMode(ctx.settingsFile), 0640);
    EXPECT_EQ(QSettings(ctx.settingsFile, QSettings::IniFormat).value(QStringLiteral("ProxyUrl")).toString(),
              QStringLiteral("http://pc:8081"));

    // Gone while the program runs: made again the same way.
    ASSERT_TRUE(QFile::remove(ctx.settingsFile));
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://pc:8082"));
    EXPECT_EQ(fileMode(ctx.settingsFile), 0600);
    EXPECT_EQ(QSettings(ctx.settingsFile, QSettings::IniFormat).value(QStringLiteral("ProxyUrl")).toString(),
              QStringLiteral("http://pc:8082"));
}

} // namespace
