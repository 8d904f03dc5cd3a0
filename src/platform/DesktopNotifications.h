#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The desktop's notification service (org.freedesktop.Notifications on the session bus). No
// service, no bus or a refused call: nothing is shown and nothing is said, the program goes on.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Service = "org.freedesktop.Notifications";
    static constexpr const char* Path = "/org/freedesktop/Notifications";
    static constexpr const char* Interface = "org.freedesktop.Notifications";
    // The action a click on the notification itself invokes.
    static constexpr const char* DefaultAction = "default";

    explicit DesktopNotifications(QString appName, QString iconName, QObject* parent = nullptr);

    // Shows summary and body (plain text; escaped for a service that reads markup). shown
    // gets the service's id of the notification once it is up.
    void show(const QString& summary, const QString& body, std::function<void(uint id)> shown = {});

Q_SIGNALS:
    // The user clicked the notification.
    void activated(uint id);
    // The notification went away (expired, dismissed or clicked).
    void closed(uint id);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    // Connects to the session bus and its signals once; false when there is no bus.
    bool connectOnce();
    void send(const QString& summary, const QString& body, const std::function<void(uint)>& shown);

    QString m_appName;
    QString m_iconName;
    bool m_connected = false;
    // What the service can do, asked once before the first notification.
    std::optional<QStringList> m_capabilities;
    bool m_askingCapabilities = false;
    struct Pending {
        QString summary;
        QString body;
        std::function<void(uint)> shown;
    };
    std::vector<Pending> m_waiting;
};
