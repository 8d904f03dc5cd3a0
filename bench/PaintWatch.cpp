/*
 * Counts paint events through an event filter on the whole application, which lets a caller change
 * a widget and then wait for the resulting paint. scrollToStart uses this to time a scroll bar's
 * way to its start, one painted frame after another.
 */
#include "PaintWatch.h"

#include "BenchUtil.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <algorithm>
#include <stdexcept>

PaintWatch::PaintWatch(QWidget* window, QWidget* only) : m_window(window), m_only(only) {
    qApp->installEventFilter(this);
}

PaintWatch::~PaintWatch() {
    qApp->removeEventFilter(this);
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event) {
    // isWidgetType must come before the cast, since the application filter also sees events of
    // objects that are not widgets.
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        (m_only ? watched == m_only : static_cast<QWidget*>(watched)->window() == m_window))
        ++m_paints;
    return false;
}

bool PaintWatch::waitPainted(int timeoutMs) {
    const int before = m_paints;
    return bench::spinUntil([&] { return m_paints > before; }, timeoutMs);
}

double scrollToStart(QAbstractScrollArea& area, PaintWatch& watch, int* frames) {
    QScrollBar* sb = area.verticalScrollBar();
    if (sb->maximum() <= 0)
        throw std::runtime_error("the view has nothing to scroll");
    double worst = 0;
    *frames = 0;
    for (int v = sb->value(); v > sb->minimum();) {
        // The clamp shortens the last step: from 250 with a minimum of 0 the values are 130, 10
        // and 0, so three frames.
        v = std::max(sb->minimum(), v - ScrollStep);
        const auto t0 = bench::Clock::now();
        sb->setValue(v);
        if (!watch.waitPainted())
            throw std::runtime_error("a scroll frame was not painted");
        worst = std::max(worst, bench::msSince(t0));
        ++*frames;
    }
    return worst;
}
