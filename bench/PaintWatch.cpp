#include "PaintWatch.h"

#include "BenchUtil.h"

#include <QApplication>
#include <QEvent>

PaintWatch::PaintWatch(QWidget* window) : m_window(window) {
    qApp->installEventFilter(this);
}

PaintWatch::~PaintWatch() {
    qApp->removeEventFilter(this);
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == m_window)
        ++m_paints;
    return false;
}

bool PaintWatch::waitPainted(int timeoutMs) {
    const int before = m_paints;
    return bench::spinUntil([&] { return m_paints > before; }, timeoutMs);
}
