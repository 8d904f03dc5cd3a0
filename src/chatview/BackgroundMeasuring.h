#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <functional>
#include <utility>

class ItemLayout;
class ItemTexts;

// Measuring away from what is shown, a short slice per turn of the event loop, within a window
// of items around the view only; and the budget that the calls of one turn which must show
// something share for long texts.
class BackgroundMeasuring {
public:
    // Background measuring works in slices this long, so scrolling and typing stay smooth.
    static constexpr int SliceMs = 2;
    // What one call that must show something (a paint, a scroll, a layout update) spends on
    // long texts at most; the rest is laid out in the background.
    static constexpr int SyncBudgetMs = 16;
    // The background measures this many elements either side of the shown ones, no further.
    static constexpr int MeasuredAround = 4000;

    // `placed` is called after a slice moved items (true: a shown one changed).
    BackgroundMeasuring(QObject* context, ItemLayout& layout, ItemTexts& texts,
                        std::function<void(bool)> placed);

    // The deadline shared by the calls made in this turn of the event loop (an append, its
    // layout update and its scroll).
    QDeadlineTimer syncDeadline();
    // Starts the slices when there is work and the view is shown.
    void start(bool visible);
    bool isActive() const { return m_timer.isActive(); }
    // The next slice starts at the window's end again.
    void restart() { m_cursor = -1; }

private:
    // The items the background measures: those within MeasuredAround of the shown ones. A long
    // chat that is not scrolled is never measured whole; what comes near the view is.
    std::pair<int, int> window();
    bool staleInWindow();
    bool hasWork();
    void slice();

    QObject* m_context;
    ItemLayout& m_layout;
    ItemTexts& m_texts;
    std::function<void(bool)> m_placed;
    QTimer m_timer;
    int m_cursor = -1;
    QDeadlineTimer m_turnDeadline;
    bool m_turnArmed = false;
};
