#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// A 1 ms timer on the UI thread: the largest gap between its ticks is the longest time the
// event loop did not run, i.e. the longest stall of the window.
class StallClock : public QObject {
public:
    StallClock() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
        m_last = m_clock.elapsed();
        m_timer.start();
    }
    // The longest gap so far, the one running now included.
    qint64 longestMs() {
        tick();
        return m_longest;
    }

private:
    void tick() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
