#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>

// The desktop's colour-scheme preference, read from the desktop portal's settings on the
// session bus and followed while it changes. Everything is asynchronous: start() returns at
// once and the answer comes as a signal. No bus, no portal or no such setting: no preference.
class ColorSchemePortal : public QObject {
    Q_OBJECT
public:
    static constexpr const char* Service = "org.freedesktop.portal.Desktop";
    static constexpr const char* Path = "/org/freedesktop/portal/desktop";
    static constexpr const char* Interface = "org.freedesktop.portal.Settings";
    static constexpr const char* Namespace = "org.freedesktop.appearance";
    static constexpr const char* Key = "color-scheme";

    // The setting's values.
    enum class Scheme : uint { NoPreference = 0, Dark = 1, Light = 2 };

    using QObject::QObject;

    // Connects to the bus and asks once; later calls do nothing.
    void start();
    Scheme scheme() const { return m_scheme; }

Q_SIGNALS:
    // The preference became known or changed.
    void schemeChanged(ColorSchemePortal::Scheme scheme);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message);

private:
    void subscribe();
    void ask(const char* method);
    void take(const QVariant& value);

    bool m_started = false;
    bool m_changed = false; // a change arrived before the answer to the first question
    Scheme m_scheme = Scheme::NoPreference;
};
