#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

// A stand-in for the desktop's notification service: records what it is asked to show and
// invokes actions when told, on a bus connection of its own.
class NotificationStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Shown> shown;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

    // Gives the whole test program a session bus of its own from before its first test; call
    // before the tests run (a static initialiser of the test file).
    static void useOwnSessionBus();

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Numbers the notifications from 101.
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(timeout);
        shown.push_back({app, icon, summary, body, actions, hints});
        return uint(100 + shown.size());
    }
    void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
};
