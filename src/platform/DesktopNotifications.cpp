/*
 * Sends notifications over D-Bus without waiting for replies and turns the service's signals into
 * Qt signals. show makes sure of the bus connection, then sends at once or, while the capabilities
 * are unknown, queues the text; the GetCapabilities reply empties the queue through send. send
 * fits the Notify message to those capabilities and passes the returned id to the caller's
 * callback. A missing bus or an error reply ends the attempt without calling it.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(DesktopNotifications::Service), QString::fromLatin1(DesktopNotifications::Path),
        QString::fromLatin1(DesktopNotifications::Interface), QString::fromLatin1(method));
}

} // namespace

DesktopNotifications::DesktopNotifications(QString appName, QString iconName, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)), m_iconName(std::move(iconName)) {}

bool DesktopNotifications::connectOnce() {
    // At the first notification, not at start-up: most runs never show one, and connecting to
    // the session bus blocks and starts the D-Bus thread.
    if (m_connected)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Set only past the bus check, so a failed attempt is repeated at the next show. Once set, the
    // signals are not connected again, which would deliver each of them twice.
    m_connected = true;
    // By the interface, not the service's name: the signals come from its unique name.
    bus.connect(QString(), QString::fromLatin1(Path), QString::fromLatin1(Interface),
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), QString::fromLatin1(Path), QString::fromLatin1(Interface),
                QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    return true;
}

void DesktopNotifications::show(const QString& summary, const QString& body,
                                std::function<void(uint)> shown) {
    if (!connectOnce())
        return;
    if (m_capabilities) {
        send(summary, body, shown);
        return;
    }
    // Whether the body is read as markup decides how it is written; asked once, not blocking.
    m_waiting.push_back({summary, body, std::move(shown)});
    // One question serves the whole queue: three calls before the reply leave three entries and
    // one GetCapabilities call.
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *w;
        std::vector<Pending> waiting;
        // Emptied before the error check, so that a failed reply drops the entries instead of
        // leaving them for a later one.
        waiting.swap(m_waiting);
        if (reply.isError())
            return; // no service: the notifications are dropped, and asked for again next time
        m_capabilities = reply.value();
        for (const Pending& p : waiting)
            send(p.summary, p.body, p.shown);
    });
}

void DesktopNotifications::send(const QString& summary, const QString& body,
                                const std::function<void(uint)>& shown) {
    const bool markup = m_capabilities->contains(QStringLiteral("body-markup"));
    QStringList actions;
    // The list holds pairs of key and label; onActionInvoked gets the key back.
    if (m_capabilities->contains(QStringLiteral("actions")))
        actions << QString::fromLatin1(DefaultAction) << QStringLiteral("Открыть");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_appName.toLower());
    QDBusMessage msg = call("Notify");
    // Order and integer types follow Notify's signature: 0 replaces no earlier notification, -1
    // leaves the expiry to the service.
    msg << m_appName << uint(0) << m_iconName << summary << (markup ? body.toHtmlEscaped() : body) << actions
        << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg), this);
    // Captures shown by copy, since a queue entry it came from is gone when the reply arrives.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [shown](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError() && shown)
            shown(reply.value());
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (action == QLatin1String(DefaultAction))
        Q_EMIT activated(id);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    Q_EMIT closed(id);
}
