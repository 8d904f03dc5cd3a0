#include "AccessibilityEvents.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {
AccessibilityEvents* g_recorder = nullptr;

// Widgets report to the accessibility layer only while it is active, which the platform
// decides; tests without a screen reader switch it on the way Qt's own tests do.
void setActive(bool active) {
    if (QPlatformAccessibility* a = QGuiApplicationPrivate::platformIntegration()->accessibility())
        a->setActive(active);
}
} // namespace

AccessibilityEvents::AccessibilityEvents() {
    Q_ASSERT(!g_recorder);
    g_recorder = this;
    QAccessible::installUpdateHandler(&AccessibilityEvents::record);
    setActive(true);
}

AccessibilityEvents::~AccessibilityEvents() {
    setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    g_recorder = nullptr;
}

const AccessibilityEvents::Event* AccessibilityEvents::lastFocus() const {
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
        if (it->type == QAccessible::Focus)
            return &*it;
    return nullptr;
}

void AccessibilityEvents::record(QAccessibleEvent* event) {
    if (!g_recorder)
        return;
    Event e{event->object(),
            event->object() ? event->object()->objectName() : QString(),
            event->type(),
            event->child(),
            QAccessible::NoRole,
            {},
            {},
            {}};
    if (QAccessibleInterface* iface = event->accessibleInterface()) {
        e.role = iface->role();
        e.name = iface->text(QAccessible::Name);
        if (QAccessibleTextInterface* text = iface->textInterface())
            e.text = text->text(0, text->characterCount());
    }
    if (event->type() == QAccessible::TextInserted)
        e.inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    g_recorder->m_events.push_back(std::move(e));
}
