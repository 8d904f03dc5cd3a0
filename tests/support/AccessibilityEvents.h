#pragma once

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <vector>

// Turns the accessibility layer on, as a screen reader's bridge (AT-SPI) does, and records
// what it would be told, while it lives. One at a time.
class AccessibilityEvents {
public:
    struct Event {
        QPointer<QObject> object;
        QString objectName;
        QAccessible::Event type;
        int child;
        QAccessible::Role role;
        QString name;
        QString text;     // the whole text, read through the text interface when there is one
        QString inserted; // for TextInserted
    };

    AccessibilityEvents();
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    const std::vector<Event>& events() const { return m_events; }
    void clear() { m_events.clear(); }
    // The last focus event, or nullptr.
    const Event* lastFocus() const;

private:
    static void record(QAccessibleEvent* event);
    std::vector<Event> m_events;
};
