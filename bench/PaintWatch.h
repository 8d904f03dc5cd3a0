#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Counts paint events delivered to any widget of one window (or to one widget only). A paint
// pass is synchronous, so once the event loop returns after a counted paint, that window is painted.
class QAbstractScrollArea;

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* window, QWidget* only = nullptr);
    ~PaintWatch() override;
    int paints() const { return m_paints; }
    // Runs the event loop until a paint pass after the call; returns false on time-out.
    bool waitPainted(int timeoutMs = 30000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_only;
    int m_paints = 0;
};

// A wheel notch (three lines of about 40 px), the step of the scrolling rows.
constexpr int ScrollStep = 120;
// Scrolls the area from where it is to its start, a notch per painted frame; returns the worst
// frame's time in ms and the number of frames. Throws when there is nothing to scroll.
double scrollToStart(QAbstractScrollArea& area, PaintWatch& watch, int* frames);
