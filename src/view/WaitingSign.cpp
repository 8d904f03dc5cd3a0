#include "view/WaitingSign.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "view/ViewElements.h"
#include "view/ViewLook.h"

#include <QAccessible>
#include <QEvent>
#include <array>

namespace {

// One breath of the «Печатает…» line's opacity.
constexpr std::array<double, 6> Pulse{1.0, 0.8, 0.6, 0.45, 0.6, 0.8};

} // namespace

WaitingSign::WaitingSign(ConversationPanel* panel, ConversationView* view, QObject* parent)
    : QObject(parent), m_panel(panel), m_view(view) {
    m_label = ViewElements::labelLine(QStringLiteral("Quillet"), 0.6, {4, 4, 4, 0}, HAlign::Left);

    m_typing = ViewElements::framedText(QStringLiteral("Печатает…"), ViewLook::Kind::Typing);
    m_typing->textBlock.wrap = false;

    m_stop = ViewElements::actionLine(QStringLiteral("Остановить"), [this] {
        if (onStop)
            onStop();
    });

    m_timer.setInterval(PulseMs);
    connect(&m_timer, &QTimer::timeout, this, &WaitingSign::pulse);
    // A chat switch clears the panel and fills it again: the sign comes back after it if wanted.
    connect(m_panel, &ConversationPanel::cleared, this, [this] {
        m_shown = false;
        m_timer.stop();
        QMetaObject::invokeMethod(this, &WaitingSign::refresh, Qt::QueuedConnection);
    });
    // The sign stays last: what is added while it shows goes before it.
    connect(m_panel, &ConversationPanel::appended, this, [this](int index) {
        if (!m_shown || m_moving || m_panel->at(index) == m_stop)
            return;
        m_moving = true;
        for (const ElementPtr& e : {m_label, m_typing, m_stop})
            m_panel->remove(e);
        place();
        m_moving = false;
    });
    // A hidden or minimised window hides its children, and shows them again when it comes back.
    m_view->installEventFilter(this);
}

void WaitingSign::refresh() {
    const bool want = wanted && wanted();
    if (want && !m_shown)
        show();
    else if (!want && m_shown)
        hide();
}

void WaitingSign::show() {
    // A move under way is the page's own scroll to the end (an append); the user's scroll is not animated.
    const bool atEnd = m_view->isAnimating() || m_view->verticalOffset() >= m_view->scrollableHeight() - 1;
    m_shown = true;
    m_moving = true;
    m_step = 0;
    m_typing->textBlock.opacity = Pulse[0];
    place();
    m_moving = false;
    if (atEnd) {
        m_view->updateLayout();
        m_view->changeView(m_view->scrollableHeight(), true);
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent ev(m_view, QAccessible::Alert);
        ev.setChild(m_panel->indexOf(m_typing));
        QAccessible::updateAccessibility(&ev);
    }
    followVisibility();
}

void WaitingSign::place() {
    // A bubble right before the sign that has the same label (a streamed answer's) labels the
    // sign too: one "Quillet" over the answer and «Печатает…».
    const int n = m_panel->count();
    const ElementPtr before = n > 0 ? m_panel->at(n - 1) : nullptr;
    if (!(before && before->label && before->label->textBlock.text == m_label->textBlock.text))
        m_panel->append(m_label);
    m_panel->append(m_typing);
    m_panel->append(m_stop);
}

void WaitingSign::hide() {
    m_shown = false;
    m_timer.stop();
    for (const ElementPtr& e : {m_label, m_typing, m_stop})
        m_panel->remove(e);
}

void WaitingSign::pulse() {
    if (!m_shown || !m_view->isVisible() || m_view->window()->isMinimized()) {
        m_timer.stop();
        return;
    }
    m_step = (m_step + 1) % int(Pulse.size());
    // Only the opacity changes, so the line keeps its measured size and is just painted again.
    m_typing->textBlock.opacity = Pulse[size_t(m_step)];
    const int i = m_panel->indexOf(m_typing);
    if (i >= 0)
        m_view->viewport()->update(m_view->viewportRect(i));
}

void WaitingSign::followVisibility() {
    const bool onScreen = m_shown && m_view->isVisible() && !m_view->window()->isMinimized();
    if (onScreen && !m_timer.isActive())
        m_timer.start();
    else if (!onScreen)
        m_timer.stop();
}

bool WaitingSign::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        // Queued: visibility settles after the event.
        QMetaObject::invokeMethod(this, &WaitingSign::followVisibility, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
