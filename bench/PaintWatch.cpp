#include "PaintWatch.h"

#include "BenchUtil.h"

#include <QApplication>
#include <QEvent>

PaintWatch::PaintWatch(QWidget* window, QWidget* only) : m_window(window), m_only(only) {
    qApp->installEventFilter(this);
}

PaintWatch::~PaintWatch() {
    qApp->removeEventFilter(this);
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        (m_only ? watched == m_only : static_cast<QWidget*>(watched)->window() == m_window))
        ++m_paints;
    return false;
}

bool PaintWatch::waitPainted(int timeoutMs) {
    const int before = m_paints;
    return bench::spinUntil([&] { return m_paints > before; }, timeoutMs);
}
