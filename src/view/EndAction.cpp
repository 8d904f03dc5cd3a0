/*
 * Keeps one line made from the text and action as the last element of the panel. Appends, splices
 * and clears of the panel lead to refresh(), which queues update(); update() takes the line out
 * when it is unwanted or no longer last, then appends it again if wanted.
 */
#include "view/EndAction.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "view/ViewElements.h"

EndAction::EndAction(ConversationPanel* panel, ConversationView* view, const QString& text,
                     std::function<void()> action, QObject* parent)
    : QObject(parent), m_panel(panel), m_view(view) {
    m_line = ViewElements::actionLine(text, std::move(action));
    connect(m_panel, &ConversationPanel::appended, this, [this] {
        if (!m_moving)
            refresh();
    });
    connect(m_panel, &ConversationPanel::splicedAt, this, [this] {
        if (!m_moving)
            refresh();
    });
    connect(m_panel, &ConversationPanel::cleared, this, &EndAction::refresh);
}

bool EndAction::isShown() const {
    return m_panel->indexOf(m_line) >= 0;
}

void EndAction::refresh() {
    // Further calls before the queued update() runs find the flag set, so ten changes in one turn
    // cost one update.
    if (std::exchange(m_queued, true))
        return;
    QMetaObject::invokeMethod(this, &EndAction::update, Qt::QueuedConnection);
}

void EndAction::update() {
    m_queued = false;
    const bool want = wanted && wanted();
    const int at = m_panel->indexOf(m_line);
    if (at >= 0 && (!want || at != m_panel->count() - 1)) {
        // Our own remove and append also make the panel signal; the flag keeps them from queuing
        // another update.
        m_moving = true;
        m_panel->remove(m_line);
        m_moving = false;
    }
    if (want && m_panel->indexOf(m_line) < 0) {
        // As the waiting sign does: a move under way is the page's own scroll to the end.
        const bool atEnd =
            m_view->isAnimating() || m_view->verticalOffset() >= m_view->scrollableHeight() - 1;
        m_moving = true;
        m_panel->append(m_line);
        m_moving = false;
        if (atEnd) {
            // The layout comes first, so that the scrollable height already counts the new line.
            m_view->updateLayout();
            m_view->changeView(m_view->scrollableHeight(), true);
        }
    }
}
