#include "app/WindowMemory.h"

#include "platform/PrivateFiles.h"
#include "platform/SplitView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

const QString GeometryKey = QStringLiteral("Window/Geometry");
const QString PaneOpenKey = QStringLiteral("Window/PaneOpen");
const QString PaneWidthKey = QStringLiteral("Window/PaneWidth");

// How much of the window must be on some screen for the user to grab it: its title's height
// and some of its width.
constexpr int GrabbableWidth = 120;
constexpr int GrabbableHeight = 32;

} // namespace

void WindowMemory::restore(QWidget* window, SplitView* split) const {
    QSettings s(m_file, QSettings::IniFormat);
    const QByteArray geometry = s.value(GeometryKey).toByteArray();
    if (!geometry.isEmpty() && window->restoreGeometry(geometry))
        keepOnScreen(window);
    if (!split)
        return;
    bool ok = false;
    const int width = s.value(PaneWidthKey).toInt(&ok);
    if (ok)
        split->setOpenPaneLength(width);
    if (s.contains(PaneOpenKey))
        split->setIsPaneOpen(s.value(PaneOpenKey).toBool());
}

void WindowMemory::save(const QWidget* window, const SplitView* split) const {
    QSettings s(m_file, QSettings::IniFormat);
    s.setValue(GeometryKey, window->saveGeometry());
    if (split) {
        // The wide view's choice: a pane the narrow view closed by itself opens again.
        s.setValue(PaneOpenKey, split->widePaneOpen());
        s.setValue(PaneWidthKey, split->openPaneLength());
    }
    // The file may hold the deployment's search key: private before QSettings writes it.
    PrivateFiles::ensureFile(m_file);
    s.sync();
}

void WindowMemory::keepOnScreen(QWidget* window) {
    const QRect frame = window->frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        if (shared.width() >= std::min(GrabbableWidth, frame.width()) &&
            shared.height() >= std::min(GrabbableHeight, frame.height()))
            return;
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect area = primary->availableGeometry();
    QRect moved = frame;
    moved.setSize(frame.size().boundedTo(area.size()));
    moved.moveCenter(area.center());
    window->move(moved.topLeft());
    if (moved.size() != frame.size())
        window->resize(window->size().boundedTo(area.size()));
}
