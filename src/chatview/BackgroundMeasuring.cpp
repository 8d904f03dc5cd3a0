#include "chatview/BackgroundMeasuring.h"

#include "chatview/ItemTexts.h"

BackgroundMeasuring::BackgroundMeasuring(QObject* context, ItemLayout& layout, ItemTexts& texts,
                                         std::function<void(bool)> placed)
    : m_context(context), m_layout(layout), m_texts(texts), m_placed(std::move(placed)) {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, context, [this] { slice(); });
}

QDeadlineTimer BackgroundMeasuring::syncDeadline() {
    if (!m_turnArmed) {
        m_turnArmed = true;
        m_turnDeadline = QDeadlineTimer(SyncBudgetMs);
        QMetaObject::invokeMethod(
            m_context, [this] { m_turnArmed = false; }, Qt::QueuedConnection);
    }
    return m_turnDeadline;
}

std::pair<int, int> BackgroundMeasuring::window() {
    const int shownFirst = m_layout.indexAt(m_layout.offset - ItemLayout::EndPadding);
    const int shownLast =
        m_layout.indexAt(m_layout.offset - ItemLayout::EndPadding + m_layout.viewportHeight());
    return {std::max(0, shownFirst - MeasuredAround),
            std::min(m_layout.count() - 1, shownLast + MeasuredAround)};
}

bool BackgroundMeasuring::staleInWindow() {
    if (m_layout.stale <= 0 || m_layout.empty())
        return false;
    const auto [lo, hi] = window();
    for (int i = hi; i >= lo; --i)
        if (m_layout.isStale(m_layout[i]))
            return true;
    return false;
}

bool BackgroundMeasuring::hasWork() {
    return m_layout.unhinted > 0 || staleInWindow();
}

void BackgroundMeasuring::start(bool visible) {
    if (visible && !m_timer.isActive() && hasWork())
        m_timer.start();
}

// One slice: the stale items of the window nearest its end first, as a chat is read from its end.
void BackgroundMeasuring::slice() {
    if (!hasWork()) {
        m_timer.stop();
        return;
    }
    if (m_layout.unhinted > 0) {
        // Guesses above or below the view change; the view keeps its place.
        m_layout.keepPlace([&] {
            m_layout.hintDown(
                0, [this](int i) { return m_texts.statsHint(i); }, QDeadlineTimer(SliceMs));
        });
        m_placed(false);
        return;
    }
    const QDeadlineTimer deadline(SliceMs);
    int lo = m_layout.count(), hi = -1;
    m_layout.keepPlace([&] {
        const auto [from, to] = window();
        if (m_cursor < from || m_cursor > to)
            m_cursor = to;
        for (int visited = 0; visited <= to - from && !deadline.hasExpired(); ++visited) {
            if (m_layout.isStale(m_layout[m_cursor])) {
                m_texts.measure(m_cursor, false, deadline, true);
                m_texts.dropElement(m_cursor);
                lo = std::min(lo, m_cursor);
                hi = std::max(hi, m_cursor);
                // A long text that is not done yet goes on in the next slice.
                if (m_layout.isStale(m_layout[m_cursor]))
                    break;
            }
            m_cursor = m_cursor > from ? m_cursor - 1 : to;
        }
    });
    // The view keeps its place, so only a change among the shown elements needs a paint.
    const int shownFirst = m_layout.indexAt(m_layout.offset - ItemLayout::EndPadding);
    const int shownLast =
        m_layout.indexAt(m_layout.offset - ItemLayout::EndPadding + m_layout.viewportHeight());
    m_placed(lo <= shownLast && hi >= shownFirst);
    if (!hasWork())
        m_timer.stop();
}
