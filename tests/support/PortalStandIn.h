#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QString>

// A stand-in for the desktop portal's settings: answers the colour-scheme question and sends
// its change signal when told, on a bus connection of its own (see NotificationStandIn for
// the private session bus).
class PortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static constexpr const char* Service = "org.freedesktop.portal.Desktop";
    static constexpr const char* Path = "/org/freedesktop/portal/desktop";

    uint scheme = 0;
    // An older portal: ReadOne is unknown and only Read (a variant in a variant) answers.
    bool onlyRead = false;
    int readOneCalls = 0, readCalls = 0;

    // The desktop's preference changes: the new value and the signal.
    void change(uint value);

public Q_SLOTS:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key);
    QDBusVariant Read(const QString& nameSpace, const QString& key);

Q_SIGNALS:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    bool known(const QString& nameSpace, const QString& key);
};
