#include "platform/ColorSchemePortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The value as sent: a variant, in some replies a variant inside a variant.
QVariant unwrapped(QVariant v) {
    for (int depth = 0; depth < 4; ++depth) {
        if (v.metaType() == QMetaType::fromType<QDBusVariant>())
            v = qvariant_cast<QDBusVariant>(v).variant();
        else if (v.metaType() == QMetaType::fromType<QDBusArgument>() &&
                 qvariant_cast<QDBusArgument>(v).currentType() == QDBusArgument::VariantType)
            v = qvariant_cast<QDBusArgument>(v).asVariant();
        else
            break;
    }
    return v;
}

} // namespace

void ColorSchemePortal::start() {
    if (std::exchange(m_started, true))
        return;
    // Connecting to the bus blocks until the bus answers: on a worker, so the window does not wait.
    auto* connecting = new QFutureWatcher<bool>(this);
    connect(connecting, &QFutureWatcher<bool>::finished, this, [this, connecting] {
        connecting->deleteLater();
        if (connecting->result())
            subscribe();
    });
    connecting->setFuture(QtConcurrent::run([] { return QDBusConnection::sessionBus().isConnected(); }));
}

void ColorSchemePortal::subscribe() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // By the interface, not the service's name: the signal comes from its unique name.
    // The message as a whole: the value arrives as a variant the slot reads itself.
    bus.connect(QString(), QString::fromLatin1(Path), QString::fromLatin1(Interface),
                QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
    ask("ReadOne");
}

void ColorSchemePortal::ask(const char* method) {
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                       QString::fromLatin1(Interface), QString::fromLatin1(method));
    msg << QString::fromLatin1(Namespace) << QString::fromLatin1(Key);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(msg), this);
    const bool readOne = qstrcmp(method, "ReadOne") == 0;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, readOne](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            // An older portal has only Read; no portal at all answers neither.
            if (readOne && reply.error().type() == QDBusError::UnknownMethod)
                ask("Read");
            return;
        }
        if (!m_changed)
            take(QVariant::fromValue(reply.value()));
    });
}

void ColorSchemePortal::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3 || args[0].toString() != QLatin1String(Namespace) ||
        args[1].toString() != QLatin1String(Key))
        return;
    m_changed = true;
    take(args[2]);
}

void ColorSchemePortal::take(const QVariant& value) {
    const QVariant v = unwrapped(value);
    bool ok = false;
    const uint n = v.toUInt(&ok);
    const Scheme scheme = ok && n <= uint(Scheme::Light) ? Scheme(n) : Scheme::NoPreference;
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}
