#include "ConversationFixture.h"
#include "NotificationStandIn.h"
#include "store/ChatListModel.h"

#include <QDBusConnection>
#include <QListView>
#include <QSignalSpy>
#include <QVariantMap>

// Every page of this program talks to a bus where only the stand-in answers.
static const bool ownBus = (NotificationStandIn::useOwnSessionBus(), true);

class NotificationTest : public ConversationFixture {
protected:
    NotificationStandIn service;
    std::optional<QDBusConnection> bus;
    QWidget elsewhere; // another window of the desktop, where the user is
    inline static int connections = 0;

    // Puts the stand-in on the session bus under the service's name.
    void startService() {
        bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("notification-stand-in-%1").arg(++connections));
        ASSERT_TRUE(bus->isConnected()) << "no session bus";
        ASSERT_TRUE(bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override {
        if (bus) {
            bus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            QDBusConnection::disconnectFromBus(bus->name());
        }
    }

    void beElsewhere() {
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        ASSERT_FALSE(page->isActiveWindow());
    }
    void beHere() {
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    // Sends text and waits until the reply is in the conversation.
    void askAndWait(const QString& text, const QString& reply) {
        typeAndEnter(text);
        ASSERT_TRUE(waitUntil([&] { return panelContains(reply); })) << panelJoined().toStdString();
    }
    bool notified(size_t n) {
        return waitUntil([&] { return service.shown.size() >= n; });
    }
};

TEST_F(NotificationTest, AReplyWhileTheUserIsElsewhereIsAnnouncedWithItsFirstLine) {
    struct Case {
        const char* name;
        TestReply reply;
        QStringList capabilities;
        QString body;
    } cases[] = {
        {"answer",
         completionReply(QStringLiteral("\n  Первая строка ответа  \nвторая строка")),
         {QStringLiteral("actions"), QStringLiteral("body")},
         QStringLiteral("Первая строка ответа")},
        {"answer to a service that reads markup",
         completionReply(QStringLiteral("a < b & c")),
         {QStringLiteral("actions"), QStringLiteral("body-markup")},
         QStringLiteral("a &lt; b &amp; c")},
        {"error",
         TestReply::json(500, "{}"),
         {QStringLiteral("actions")},
         QStringLiteral("Ошибка выполнения запроса.")},
    };
    startService();
    makePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.capabilities = c.capabilities;
        service.shown.clear();
        // The capabilities are asked once per page.
        page = nullptr;
        makePage();
        page->Current()->Title = QStringLiteral("Про «кавычки»");
        beElsewhere();
        direct.reply(c.reply);
        typeAndEnter(QStringLiteral("вопрос"));
        ASSERT_TRUE(notified(1));
        ASSERT_EQ(service.shown.size(), 1u);
        const NotificationStandIn::Shown& s = service.shown[0];
        EXPECT_EQ(s.summary, QStringLiteral("Quillet ответил в «Про «кавычки»»"));
        EXPECT_EQ(s.body, c.body);
        EXPECT_EQ(s.app, QStringLiteral("Quillet"));
        EXPECT_EQ(s.icon, QStringLiteral("quillet"));
        EXPECT_EQ(s.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillet"));
        EXPECT_TRUE(s.actions.contains(QStringLiteral("default")));
    }
}

TEST_F(NotificationTest, NothingIsAnnouncedWhileTheWindowIsActive) {
    startService();
    makePage();
    beHere();
    direct.reply(completionReply(QStringLiteral("ответ при открытом окне")));
    askAndWait(QStringLiteral("первый"), QStringLiteral("ответ при открытом окне"));
    // The next reply, while the user is elsewhere, is the first one announced: a notification
    // of the first reply would have reached the service before it.
    beElsewhere();
    direct.reply(completionReply(QStringLiteral("второй ответ")));
    typeAndEnter(QStringLiteral("второй"));
    ASSERT_TRUE(notified(1));
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].body, QStringLiteral("второй ответ"));
}

TEST_F(NotificationTest, AClickOnTheNotificationBringsTheWindowToThatChat) {
    startService();
    holdCompletions();
    makePage();
    const ChatPtr asked = page->Current();
    typeAndEnter(QStringLiteral("вопрос в первом чате"));
    ASSERT_TRUE(waitUntil([&] { return held.requests().size() == 1; }));
    // Meanwhile the user opened another chat, then left for another window.
    page->NewChatBtn->click();
    ASSERT_NE(page->Current(), asked);
    beElsewhere();
    held.answer(0, completionReply(QStringLiteral("ответ первому чату")));
    ASSERT_TRUE(notified(1));
    EXPECT_EQ(service.shown[0].body, QStringLiteral("ответ первому чату"));

    // The service tells which notification was clicked once it knows it (after Notify returned).
    Q_EMIT service.ActionInvoked(101, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    EXPECT_TRUE(waitUntil([&] { return page->Current() == asked; }));
    EXPECT_EQ(page->ChatsList->currentIndex().row(), page->chatListModel()->rowOf(asked));
    EXPECT_TRUE(panelContains(QStringLiteral("ответ первому чату")));
}

TEST_F(NotificationTest, AnotherActionOrAClosedNotificationOpensNothing) {
    startService();
    holdCompletions();
    makePage();
    const ChatPtr first = page->Current();
    typeAndEnter(QStringLiteral("вопрос"));
    ASSERT_TRUE(waitUntil([&] { return held.requests().size() == 1; }));
    page->NewChatBtn->click();
    const ChatPtr other = page->Current();
    typeAndEnter(QStringLiteral("вопрос в другом чате"));
    ASSERT_TRUE(waitUntil([&] { return held.requests().size() == 2; }));
    beElsewhere();
    held.answer(0, completionReply(QStringLiteral("ответ")));
    ASSERT_TRUE(notified(1));
    held.answer(1, completionReply(QStringLiteral("ответ в другом чате")));
    ASSERT_TRUE(notified(2));

    QSignalSpy switches(page->ChatsList->selectionModel(), &QItemSelectionModel::currentChanged);
    Q_EMIT service.ActionInvoked(101, QStringLiteral("другое"));
    Q_EMIT service.NotificationClosed(101, 2);
    // A click after the close names a notification that is gone.
    Q_EMIT service.ActionInvoked(101, QStringLiteral("default"));
    EXPECT_FALSE(page->isActiveWindow());
    // The click on the second one arrives after those signals, and is the only one that acts.
    Q_EMIT service.ActionInvoked(102, QStringLiteral("default"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    EXPECT_EQ(page->Current(), other);
    // The list is rebound after each save; the first chat's row is never made current.
    const int firstRow = page->chatListModel()->rowOf(first);
    for (const QList<QVariant>& change : switches)
        EXPECT_NE(change.at(0).toModelIndex().row(), firstRow) << "the first chat was opened on the way";
}

TEST_F(NotificationTest, WithoutTheServiceNothingIsShownOrSaid) {
    QStringList messages;
    static QStringList* sink = nullptr;
    sink = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& msg) { *sink << msg; });
    makePage();
    beElsewhere();
    direct.reply(completionReply(QStringLiteral("ответ без службы")));
    askAndWait(QStringLiteral("вопрос"), QStringLiteral("ответ без службы"));
    // The service comes up later: the next reply is announced, so the first call has ended.
    startService();
    direct.reply(completionReply(QStringLiteral("ответ со службой")));
    askAndWait(QStringLiteral("ещё"), QStringLiteral("ответ со службой"));
    ASSERT_TRUE(notified(1));
    qInstallMessageHandler(previous);
    EXPECT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].body, QStringLiteral("ответ со службой"));
    EXPECT_EQ(panelTextsStartingWith(QStringLiteral("Ошибка")), QStringList());
    QStringList ours;
    for (const QString& m : messages)
        if (m.contains(QStringLiteral("DBus"), Qt::CaseInsensitive) ||
            m.contains(QStringLiteral("Notif"), Qt::CaseInsensitive))
            ours << m;
    EXPECT_EQ(ours, QStringList());
}
