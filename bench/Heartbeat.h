#pragma once

#include "BenchUtil.h"

#include <QObject>
#include <QTimer>

// A 1 ms timer on the UI thread; its largest gap between two ticks is the longest stall.
class Heartbeat : public QObject {
    Q_OBJECT
public:
    Heartbeat();
    void start();
    void stop();
    double maxGapMs() const { return m_maxGap; }
    int ticks() const { return m_ticks; }

private:
    void tick();
    QTimer m_timer;
    bench::Clock::time_point m_last;
    double m_maxGap = 0;
    int m_ticks = 0;
};
