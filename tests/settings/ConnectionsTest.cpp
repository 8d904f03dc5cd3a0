#include "settings/Connections.h"
#include "DialogFixture.h"
#include "completion/Endpoint.h"
#include "store/ChatSettings.h"
#include "view/ChatHeader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QToolButton>

namespace {

QByteArray answer(const char* text) {
    return QByteArray(R"({"choices":[{"message":{"content":")") + text + R"("}}]})";
}

} // namespace

class ConnectionsTest : public DialogFixture {
protected:
    TestServer other{true};
    TestServer local{false};
    TestServer elsewhere{true};

    ContentDialog* openConnections() {
        page->SettingsBtn->click();
        ContentDialog* d = waitForDialog();
        if (d)
            QTest::mouseClick(d->content()->findChild<QToolButton*>(QStringLiteral("advancedToggle")),
                              Qt::LeftButton);
        return d;
    }
    template <class T = QLineEdit> static T* in(ContentDialog* d, const char* name) {
        return d->content()->findChild<T*>(QString::fromLatin1(name));
    }
    // Adds a connection through the dialog's fields and saves; waits for the dialog to close.
    void addConnection(const QString& name, const QString& url, const QString& key,
                       const QString& fallbackName = QString()) {
        ContentDialog* d = openConnections();
        ASSERT_TRUE(d);
        QTest::mouseClick(in<QPushButton>(d, "addConnectionBtn"), Qt::LeftButton);
        in(d, "connectionNameBox")->setText(name);
        in(d, "connectionUrlBox")->setText(url);
        in(d, "connectionKeyBox")->setText(key);
        if (!fallbackName.isEmpty()) {
            auto* fallback = in<QComboBox>(d, "connectionFallbackBox");
            fallback->setCurrentIndex(fallback->findText(fallbackName));
            ASSERT_GE(fallback->currentIndex(), 1);
        }
        QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForNoDialog());
        settle();
    }
    std::vector<Connection> stored() {
        QSettings s(ctx.settingsFile, QSettings::IniFormat);
        return Connections::read([&](const QString& key) -> std::optional<QString> {
            const QVariant v = s.value(key);
            return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
        });
    }
    // The shown chat asks through the connection chosen in its header.
    void useConnection(const QString& id) {
        QComboBox* box = page->chatHeader->connectionBox();
        const int at = box->findData(id);
        ASSERT_GE(at, 0);
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
        ASSERT_EQ(ChatSettings::of(*page->Current()).connection, id);
    }
    void send(const QString& text) {
        page->InputBox->setPlainText(text);
        QTest::keyClick(page->InputBox, Qt::Key_Return);
    }
    QByteArray settingsFileBytes() const {
        QFile f(ctx.settingsFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST(EndpointKeys, AKeyGoesOnlyOverHttpsOrToThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.example.com/v1/chat/completions", true},
        {"HTTPS://api.example.com", true},
        {"http://127.0.0.1:8080/v1/chat/completions", true},
        {"http://127.5.6.7:8080", true},
        {"http://localhost:11434", true},
        {"http://[::1]:8080", true},
        {"http://api.example.com/v1/chat/completions", false},
        {"http://192.168.1.20:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"not an address", false},
    };
    for (const auto& [url, may] : cases)
        EXPECT_EQ(Endpoint::keyMayGo(QString::fromLatin1(url)), may) << url;
}

TEST(EndpointKeys, ABaseAddressGivesTheApiPaths) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions",
         "http://127.0.0.1:8080/v1/models"},
        {"http://h/", "http://h/v1/chat/completions", "http://h/v1/models"},
        {"https://h/api/v1", "https://h/api/v1/chat/completions", "https://h/api/v1/models"},
        {"https://h/v1/chat/completions", "https://h/v1/chat/completions", "https://h/v1/models"},
    };
    for (const auto& [base, completions, models] : cases) {
        EXPECT_EQ(Endpoint::completionsOf(QString::fromLatin1(base)), QString::fromLatin1(completions));
        EXPECT_EQ(Endpoint::modelsOf(QString::fromLatin1(base)), QString::fromLatin1(models));
    }
}

TEST(ConnectionList, AHandEditedFileKeepsOnlyUsableEntries) {
    const QMap<QString, QString> file = {
        {QStringLiteral("Connections/Ids"), QStringLiteral("a, bad,../x,a,ftp,default,b")},
        {QStringLiteral("Connections/a/Url"), QStringLiteral("http://127.0.0.1:1234")},
        {QStringLiteral("Connections/a/Name"), QStringLiteral("Локальный")},
        {QStringLiteral("Connections/a/Fallback"), QStringLiteral("gone")},
        {QStringLiteral("Connections/bad/Url"), QStringLiteral("не адрес")},
        {QStringLiteral("Connections/ftp/Url"), QStringLiteral("ftp://example.com")},
        {QStringLiteral("Connections/b/Url"), QStringLiteral("https://example.com/v1")},
        {QStringLiteral("Connections/b/Fallback"), QStringLiteral("a")},
        {QStringLiteral("Connections/b/Usage"), QStringLiteral("true")},
    };
    const std::vector<Connection> list = Connections::read([&](const QString& key) -> std::optional<QString> {
        if (!file.contains(key))
            return std::nullopt;
        return file.value(key);
    });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].isDefault());
    EXPECT_EQ(list[0].name, QStringLiteral("Основное"));
    EXPECT_EQ(list[1].id, QStringLiteral("a"));
    EXPECT_EQ(list[1].name, QStringLiteral("Локальный"));
    EXPECT_TRUE(list[1].fallback.isEmpty());
    EXPECT_EQ(list[2].name, QStringLiteral("https://example.com/v1"));
    EXPECT_EQ(list[2].fallback, QStringLiteral("a"));
    EXPECT_TRUE(list[2].includeUsage);
    EXPECT_FALSE(list[1].includeUsage);
}

TEST_F(ConnectionsTest, ASecondConnectionsKeyIsSeenOnlyByItsOwnPeerNeverByItsFallbackOrARedirect) {
    makePage();
    addConnection(QStringLiteral("Второй"), other.baseUrl(), QStringLiteral("sk-second-secret"),
                  QStringLiteral("Основное"));
    const std::vector<Connection> list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, QStringLiteral("Второй"));
    EXPECT_EQ(list[1].baseUrl, other.baseUrl());
    EXPECT_EQ(list[1].fallback, QStringLiteral("default"));
    // The key is in the keyring under an entry of its own, never in the file.
    EXPECT_EQ(keys->entries.value({QStringLiteral("Connection"), list[1].id}),
              QStringLiteral("sk-second-secret"));
    EXPECT_EQ(keys->entries.value({QStringLiteral("OpenAI"), QStringLiteral("default")}),
              QStringLiteral("sk-test-key"));
    EXPECT_FALSE(settingsFileBytes().contains("sk-second-secret"));

    // Its own peer answers: it gets its key and the service sees nothing.
    other.reply(TestReply::json(200, answer("от второго")));
    useConnection(list[1].id);
    send(QStringLiteral("Вопрос"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("от второго")); }));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/v1/chat/completions");
    EXPECT_EQ(other.requests()[0].header("Authorization"), "Bearer sk-second-secret");
    EXPECT_TRUE(direct.requests().empty());

    // A redirect is not followed; the fallback gets its own key, not this one.
    TestReply moved = TestReply::json(307, "");
    moved.extraHeaders.append(
        {"Location", (elsewhere.baseUrl() + QStringLiteral("/v1/chat/completions")).toUtf8()});
    other.reply(moved);
    direct.reply(TestReply::json(200, answer("от основного")));
    send(QStringLiteral("Ещё"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("от основного")); }));
    EXPECT_EQ(other.requests().size(), 2u);
    EXPECT_TRUE(elsewhere.requests().empty());
    ASSERT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer sk-test-key");
    EXPECT_EQ(direct.requests()[0].body, other.requests()[1].body);

    // Both failing name both, and no text shows the key.
    direct.reply(TestReply::json(500, R"({"error":"down"})"));
    other.reply(TestReply::json(401, R"({"error":"bad key"})"));
    send(QStringLiteral("И ещё"));
    ASSERT_TRUE(waitUntil([&] { return panelJoined().contains(QStringLiteral("Запасное подключение")); }));
    EXPECT_TRUE(panelJoined().contains(
        QStringLiteral("Подключение «Второй»: HTTP 401: {\"error\":\"bad key\"}\n"
                       "Запасное подключение «Основное»: HTTP 500: {\"error\":\"down\"}")))
        << panelJoined().toStdString();
    EXPECT_FALSE(panelJoined().contains(QStringLiteral("sk-second-secret")));
    EXPECT_FALSE(panelJoined().contains(QStringLiteral("sk-test-key")));
}

TEST_F(ConnectionsTest, ALocalServerWorksWithoutAKeyAndAPlainRemoteAddressNeverGetsOne) {
    makePage();
    addConnection(QStringLiteral("Локальный"), local.baseUrl() + QStringLiteral("/"), QString());
    const std::vector<Connection> list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(keys->entries.contains({QStringLiteral("Connection"), list[1].id}));
    local.reply(TestReply::json(200, answer("локально")));
    useConnection(list[1].id);
    send(QStringLiteral("Привет"));
    ASSERT_TRUE(waitUntil([&] { return panelShows(QStringLiteral("локально")); }));
    ASSERT_EQ(local.requests().size(), 1u);
    EXPECT_FALSE(local.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(local.requests()[0].target, "/v1/chat/completions");
    const Json body = json::parse(local.requests()[0].body);
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["messages"].back()["content"], "Привет");
    EXPECT_TRUE(direct.requests().empty());

    // A key for an address read on the way (plain http to another machine) is refused, not sent.
    QSettings file(ctx.settingsFile, QSettings::IniFormat);
    file.setValue(QStringLiteral("Connections/%1/Url").arg(list[1].id), QStringLiteral("http://192.0.2.1:9"));
    file.sync();
    keys->entries[{QStringLiteral("Connection"), list[1].id}] = QStringLiteral("sk-plain");
    send(QStringLiteral("Снова"));
    ASSERT_TRUE(waitUntil([&] { return panelJoined().contains(QStringLiteral("ключ не отправлен")); }));
    EXPECT_EQ(local.requests().size(), 1u);
    EXPECT_FALSE(panelJoined().contains(QStringLiteral("sk-plain")));
}

TEST_F(ConnectionsTest, AnAddressThatIsNoHttpUrlIsRefusedWithALineSayingWhy) {
    struct Case {
        const char* name;
        QString address;
        QString why;
    };
    const Case cases[] = {
        {"not a url", QStringLiteral("просто текст"),
         QStringLiteral("это не адрес вида http://host:port или https://host")},
        {"ftp", QStringLiteral("ftp://127.0.0.1/"),
         QStringLiteral("схема «ftp» не подходит: нужен http или https")},
        {"file", QStringLiteral("file:///etc/passwd"),
         QStringLiteral("это не адрес вида http://host:port или https://host")},
        {"empty", QString(), QStringLiteral("адрес не указан")},
        {"password inside", QStringLiteral("https://u:p@example.com"),
         QStringLiteral("в адресе не должно быть имени, пароля, «?» или «#»")},
    };
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContentDialog* d = openConnections();
        ASSERT_TRUE(d);
        QTest::mouseClick(in<QPushButton>(d, "addConnectionBtn"), Qt::LeftButton);
        in(d, "connectionNameBox")->setText(QStringLiteral("Плохой"));
        in(d, "connectionUrlBox")->setText(c.address);
        // The dialog says why while the address is typed.
        auto* problem = in<QLabel>(d, "connectionProblem");
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), QStringLiteral("Адрес не подходит: %1.").arg(c.why));
        const size_t before = panelTexts().size();
        QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitForNoDialog());
        ASSERT_TRUE(waitUntil([&] {
            const auto shown = textsSince(before);
            return std::find(shown.begin(), shown.end(),
                             QStringLiteral("Подключение «Плохой» не сохранено: %1.").arg(c.why)) !=
                   shown.end();
        })) << panelJoined().toStdString();
        EXPECT_EQ(stored().size(), 1u);
    }
    // A usable address clears the line.
    ContentDialog* d = openConnections();
    ASSERT_TRUE(d);
    QTest::mouseClick(in<QPushButton>(d, "addConnectionBtn"), Qt::LeftButton);
    in(d, "connectionUrlBox")->setText(QStringLiteral("https://example.com/v1"));
    EXPECT_FALSE(in<QLabel>(d, "connectionProblem")->isVisible());
}

TEST_F(ConnectionsTest, SavingTheDialogWithoutTouchingConnectionsWritesNoneAndRemovingOneDropsItsKey) {
    makePage();
    page->SettingsBtn->click();
    ContentDialog* d = waitForDialog();
    ASSERT_TRUE(d);
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    settle();
    EXPECT_FALSE(settingsFileBytes().contains("Connections"));

    addConnection(QStringLiteral("Второй"), other.baseUrl(), QStringLiteral("sk-second"));
    const QString id = stored().at(1).id;
    ASSERT_TRUE(keys->entries.contains({QStringLiteral("Connection"), id}));
    d = openConnections();
    ASSERT_TRUE(d);
    auto* choice = in<QComboBox>(d, "connectionsBox");
    choice->setCurrentIndex(1);
    EXPECT_EQ(in(d, "connectionKeyBox")->text(), QStringLiteral("sk-second"));
    EXPECT_EQ(in(d, "connectionKeyBox")->echoMode(), QLineEdit::Password);
    QTest::mouseClick(in<QPushButton>(d, "removeConnectionBtn"), Qt::LeftButton);
    QTest::mouseClick(d->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForNoDialog());
    ASSERT_TRUE(waitUntil([&] { return !keys->entries.contains({QStringLiteral("Connection"), id}); }));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(keys->entries.value({QStringLiteral("OpenAI"), QStringLiteral("default")}),
              QStringLiteral("sk-test-key"));
}
