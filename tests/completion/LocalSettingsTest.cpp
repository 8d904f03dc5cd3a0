#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "platform/UserError.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRect>
#include <QSettings>
#include <QTest>
#include <cstdio>

namespace {

class LocalSettingsTest : public PageFixture {
protected:
    void writeSettingsFile(const QByteArray& text) {
        QDir().mkpath(QFileInfo(ctx.settingsFile).path());
        QFile f(ctx.settingsFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QString lastText() const {
        const auto& all = page->ChatPanel->children();
        return all.empty() ? QString() : all.back()->textBlock.text;
    }
};

TEST_F(LocalSettingsTest, AbsentMissingAndNonTextValues) {
    makePage(false);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
    page->SaveSetting(QStringLiteral("ProxyUrl"), std::nullopt);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::optional<QString>(QString("")));
    // A value that holds text reads as that text; one that holds none reads as nothing.
    page->settings().setValue(QStringLiteral("ProxyUrl"), 8080);
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::optional<QString>(QString("8080")));
    page->settings().setValue(QStringLiteral("ProxyUrl"),
                              QStringList{QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::optional<QString>(QString("a, b")));
    page->settings().setValue(QStringLiteral("ProxyUrl"), QRect(1, 2, 3, 4));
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

// A hand-edited file: a value that QSettings reads as a list or another variant is read back as
// the text it holds, never skipped (which would send the request straight to the service).
TEST_F(LocalSettingsTest, HandWrittenValuesReadAsTheTextTheyHold) {
    struct Case {
        const char* line;
        std::optional<QString> read;
    };
    const Case cases[] = {
        {"ProxyUrl=http://pc:5550", QStringLiteral("http://pc:5550")},
        {"ProxyUrl=http://a, http://b", QStringLiteral("http://a, http://b")},
        {"ProxyUrl=@ByteArray(http://pc:5550)", QStringLiteral("http://pc:5550")},
        {"ProxyUrl=\"http://a, b\"", QStringLiteral("http://a, b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeSettingsFile(QByteArray("[General]\n") + c.line + "\n");
        makePage(false);
        EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), c.read);
        const QString endpoint = page->BuildEndpoint();
        EXPECT_EQ(endpoint, c.read->trimmed() + QStringLiteral("/v1/chat/completions"));
        EXPECT_TRUE(page->IsProxyEndpoint(endpoint));
        page.reset();
    }
}

// A value that holds no text at all: the send fails with an entry that names the setting, and
// no request leaves, neither to a proxy nor to the service with the key.
TEST_F(LocalSettingsTest, AProxyUrlThatHoldsNoTextFailsTheSendAndSendsNothing) {
    for (const char* line : {"ProxyUrl=@Rect(1 2 3 4)", "ProxyUrl=@Size(5 6)"}) {
        SCOPED_TRACE(line);
        writeSettingsFile(QByteArray("[General]\n") + line + "\n");
        makePage();
        EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")), std::nullopt);
        typeText(page->InputBox, QStringLiteral("Привет"));
        QTest::keyClick(page->InputBox, Qt::Key_Return);
        const QString expected = QStringLiteral("Ошибка выполнения запроса.\nНастройка ProxyUrl в файле «") +
                                 ctx.settingsFile +
                                 QStringLiteral("» не читается как текст: исправьте её там или сохраните "
                                                "адрес прокси в настройках.");
        EXPECT_TRUE(waitUntil([&] { return lastText() == expected; })) << lastText().toStdString();
        EXPECT_TRUE(direct.requests().empty());
        page.reset();
    }
}

// A write that fails is reported, the page goes on with what the file holds, and the failure
// does not make the next, possible write look failed too.
TEST_F(LocalSettingsTest, AFailedWriteIsReportedAndALaterOneIsNot) {
    struct Case {
        const char* name;
        bool readOnlyFile; // else: the file's path is a folder
    };
    // However the test ends, the temporary folder can be removed again.
    struct Unblock {
        QString path;
        ~Unblock() { setWriteProtected(path, false); }
    } unblock{ctx.settingsFile};
    for (const Case c : {Case{"Quillet.ini is a folder", false}, Case{"Quillet.ini refuses writes", true}}) {
        SCOPED_TRACE(c.name);
        makePage(false);
        page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://old:5550"));
        EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")),
                  std::optional<QString>(QString("http://old:5550")));
        if (c.readOnlyFile) {
            if (!setWriteProtected(ctx.settingsFile, true)) {
                // No immutable flag on this file system (or no right to set it): nothing to try.
                std::fprintf(stderr, "skipped \"%s\": cannot make a file refuse writes here\n", c.name);
                page.reset();
                continue;
            }
        } else {
            ASSERT_TRUE(QFile::remove(ctx.settingsFile));
            ASSERT_TRUE(QDir().mkpath(ctx.settingsFile));
        }
        EXPECT_THROW(page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://new:5550")),
                     UserError);
        // Not the address that was not written.
        EXPECT_EQ(page->LoadSetting(QStringLiteral("ProxyUrl")),
                  c.readOnlyFile ? std::optional<QString>(QString("http://old:5550")) : std::nullopt);
        if (c.readOnlyFile)
            ASSERT_TRUE(setWriteProtected(ctx.settingsFile, false));
        else
            ASSERT_TRUE(QDir(ctx.settingsFile).removeRecursively());
        EXPECT_NO_THROW(page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("http://again:5550")));
        EXPECT_EQ(
            QSettings(ctx.settingsFile, QSettings::IniFormat).value(QStringLiteral("ProxyUrl")).toString(),
            QStringLiteral("http://again:5550"));
        page.reset();
        QFile::remove(ctx.settingsFile);
    }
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
