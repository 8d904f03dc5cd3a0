/*
 * Answers D-Bus reads of the colour scheme from the scheme field and refuses other settings with a
 * NotFound error. Both read slots count a call before checking it, so refused calls count too. A
 * change stores the value before the signal goes out, so a read made in response gets the new one.
 */
#include "PortalStandIn.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

void PortalStandIn::change(uint value) {
    scheme = value;
    Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                          QDBusVariant(value));
}

bool PortalStandIn::known(const QString& nameSpace, const QString& key) {
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
        return true;
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("no such setting"));
    return false;
}

QDBusVariant PortalStandIn::ReadOne(const QString& nameSpace, const QString& key) {
    ++readOneCalls;
    if (onlyRead) {
        sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no ReadOne here"));
        return {};
    }
    if (!known(nameSpace, key))
        return {};
    return QDBusVariant(scheme);
}

QDBusVariant PortalStandIn::Read(const QString& nameSpace, const QString& key) {
    ++readCalls;
    if (!known(nameSpace, key))
        return {};
    // Two variants deep: a scheme of 1 goes out as a variant holding a variant holding 1.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
}
