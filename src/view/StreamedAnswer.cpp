/*
 * Limits repaints of a growing text to one per frame and keeps its label and bubble in the panel.
 * show() stores the newest text, then paints at once or starts a single-shot timer that ends in
 * paint(). paint() extends the bubble, replaces it or appends a new pair, looking up its index
 * first because the panel can lose elements by other routes.
 */
#include "view/StreamedAnswer.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "view/ViewElements.h"
#include "view/ViewLook.h"

StreamedAnswer::StreamedAnswer(ConversationPanel* panel, ConversationView* view, QObject* parent)
    : QObject(parent), m_panel(panel), m_view(view) {
    m_label = ViewElements::labelLine(QStringLiteral("Quillet"), 0.6, {4, 4, 4, 0}, HAlign::Left);
    m_frame.setSingleShot(true);
    m_frame.setInterval(FrameMs);
    connect(&m_frame, &QTimer::timeout, this, &StreamedAnswer::paint);
    connect(m_panel, &ConversationPanel::cleared, this, [this] {
        m_bubble.reset();
        // A frame still pending would append the old answer to the emptied panel.
        m_frame.stop();
    });
}

void StreamedAnswer::show(const QString& text, MessageOf message) {
    m_text = text;
    m_message = message;
    // The pending paint() reads m_text when it runs, so calls between two frames collapse into one
    // with the newest text.
    if (m_frame.isActive())
        return;
    // With 5 ms since the last paint the timer waits 11 ms; before the first paint the full
    // interval counts as passed.
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : FrameMs;
    if (since >= FrameMs)
        paint();
    else
        m_frame.start(int(FrameMs - since));
}

void StreamedAnswer::paint() {
    m_sincePaint.start();
    // A move under way is the page's own scroll to the end (an append); the user's scroll is not animated.
    const bool atEnd = m_view->isAnimating() || m_view->verticalOffset() >= m_view->scrollableHeight() - 1;
    const int at = m_bubble ? m_panel->indexOf(m_bubble) : -1;
    if (at >= 0 && m_bubble->message == m_message && m_text.startsWith(m_bubble->textBlock.text)) {
        // The text so far begins with what is shown: the same bubble grows.
        m_bubble->textBlock.text = m_text;
        m_panel->textGrown(at);
    } else {
        ElementPtr bubble = ViewElements::framedText(m_text, ViewLook::Kind::ModelBubble);
        // Rendered as it grows, as the stored answer is shown.
        bubble->textBlock.markdown = true;
        bubble->textBlock.links = true;
        bubble->label = m_label;
        bubble->message = m_label->message = m_message;
        if (at >= 0) {
            m_panel->replace(at, bubble);
        } else {
            // The same label element is reused and may still stand over a bubble that is gone, so
            // it is taken out before being appended.
            m_panel->remove(m_label);
            m_panel->append(m_label);
            m_panel->append(bubble);
        }
        m_bubble = std::move(bubble);
    }
    // atEnd was read before the text grew. The layout comes first so that scrollableHeight()
    // includes the new text.
    if (atEnd) {
        m_view->updateLayout();
        m_view->changeView(m_view->scrollableHeight());
    }
}

void StreamedAnswer::clear() {
    // Otherwise a pending frame would put the answer back.
    m_frame.stop();
    m_panel->remove(m_label);
    if (m_bubble)
        m_panel->remove(m_bubble);
    m_bubble.reset();
    m_text.clear();
}

bool StreamedAnswer::isShown() const {
    return m_bubble && m_panel->indexOf(m_bubble) >= 0;
}

ElementPtr StreamedAnswer::bubble() const {
    return isShown() ? m_bubble : nullptr;
}

QString StreamedAnswer::shownText() const {
    return isShown() ? m_bubble->textBlock.text : QString();
}
