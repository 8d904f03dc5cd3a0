/*
 * Keeps the largest gap between successive ticks of a 1 ms timer from start() to stop(), so work
 * that blocks the event loop shows up as one long gap.
 */
#include "Heartbeat.h"

Heartbeat::Heartbeat() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &Heartbeat::tick);
}

void Heartbeat::start() {
    m_maxGap = 0;
    m_ticks = 0;
    m_last = bench::Clock::now();
    m_timer.start();
}

void Heartbeat::stop() {
    tick(); // a stall right before the stop counts too
    m_timer.stop();
}

void Heartbeat::tick() {
    const auto now = bench::Clock::now();
    m_maxGap = std::max(m_maxGap, bench::msBetween(m_last, now));
    m_last = now;
    ++m_ticks;
}
