#include "app/WindowMemory.h"

#include "platform/PrivateFiles.h"
#include "platform/SplitView.h"

#include <QSettings>
#include <QWidget>

namespace {

const QString GeometryKey = QStringLiteral("Window/Geometry");
const QString PaneOpenKey = QStringLiteral("Window/PaneOpen");
const QString PaneWidthKey = QStringLiteral("Window/PaneWidth");

} // namespace

void WindowMemory::restore(QWidget* window, SplitView* split) const {
    QSettings s(m_file, QSettings::IniFormat);
    const QByteArray geometry = s.value(GeometryKey).toByteArray();
    // Qt brings a place that lies on no screen now (a monitor unplugged since) back onto one.
    if (!geometry.isEmpty())
        window->restoreGeometry(geometry);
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
