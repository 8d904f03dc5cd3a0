/*
 * Lays out a side pane in one of two ways: as a layout item beside the content, or as a raised
 * child placed by hand over it. Resizing picks the way through setCompact, and open or closed
 * changes pass through showOpen, which updates the state, calls place and then emits the signal.
 * Until setPane has supplied a pane, width changes do not switch the mode. One event filter serves
 * both the drag handle and, while the pane lies over the content, the whole application.
 */
#include "platform/SplitView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <algorithm>

namespace {

// Wide enough to grab, narrow enough to leave the layout as it was.
constexpr int HandleWidth = 5;

} // namespace

SplitView::SplitView(QWidget* parent) : QWidget(parent) {}

QBoxLayout* SplitView::boxLayout() const {
    return qobject_cast<QBoxLayout*>(layout());
}

void SplitView::setPane(QWidget* pane) {
    m_pane = pane;
    if (!m_pane)
        return;
    m_pane->setFixedWidth(m_length);
    // An opaque pane: lying over the content, it must hide what is beneath.
    m_pane->setAutoFillBackground(true);
    m_handle = new QWidget(this);
    m_handle->setObjectName(QStringLiteral("PaneEdge"));
    m_handle->setFixedWidth(HandleWidth);
    m_handle->setCursor(Qt::SplitHCursor);
    m_handle->installEventFilter(this);
    // The handle goes directly after the pane, so the pane has to be in the box layout before
    // setPane is called.
    if (QBoxLayout* box = boxLayout())
        box->insertWidget(box->indexOf(m_pane) + 1, m_handle);
    m_pane->setVisible(m_open);
    m_handle->setVisible(m_open);
}

void SplitView::setIsPaneOpen(bool open) {
    // Only a choice made in the wide view is remembered; setCompact calls showOpen directly so
    // that its automatic closing does not overwrite it.
    if (!m_compact)
        m_wideOpen = open;
    showOpen(open);
}

void SplitView::showOpen(bool open) {
    if (m_open == open)
        return;
    m_open = open;
    if (m_compact) {
        // Clicks beside the lying pane and Escape close it.
        if (open)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    place();
    Q_EMIT paneOpenChanged(open);
}

void SplitView::setOpenPaneLength(int length) {
    length = std::clamp(length, MinPaneLength, MaxPaneLength);
    if (length == m_length)
        return;
    m_length = length;
    if (m_pane)
        m_pane->setFixedWidth(m_length);
    place();
    Q_EMIT openPaneLengthChanged(m_length);
}

void SplitView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setCompact(event->size().width() < CompactWidth);
    place();
}

void SplitView::setCompact(bool compact) {
    // Resize events arrive for every width step, but the layout is touched only when the limit is
    // crossed: 639 is compact, 640 is wide.
    if (compact == m_compact || !m_pane)
        return;
    m_compact = compact;
    QBoxLayout* box = boxLayout();
    if (compact) {
        // Out of the layout, so the content keeps the whole width; closed until asked for.
        if (box) {
            box->removeWidget(m_pane);
            box->removeWidget(m_handle);
        }
        // showOpen returns early if the pane was already closed, so the handle is hidden here in
        // any case.
        m_handle->hide();
        showOpen(false);
        return;
    }
    // m_compact is already false, so showOpen will no longer remove the application filter; it has
    // to go here.
    qApp->removeEventFilter(this);
    if (box) {
        box->insertWidget(0, m_pane);
        box->insertWidget(1, m_handle);
    }
    // If the pane was open over the content and is open in the wide view too, this changes nothing
    // and emits nothing; the place() call in resizeEvent then brings the handle back.
    showOpen(m_wideOpen);
}

void SplitView::place() {
    if (!m_pane)
        return;
    m_pane->setVisible(m_open);
    if (m_compact) {
        m_handle->hide();
        if (m_open) {
            // Below the pane button, which stays in reach to close it again.
            int top = 0;
            // A button 32 high with its top at y 8 in this view gives 8 + 32 + 4 = 44. A button
            // outside this view leaves the pane at the top edge.
            if (m_paneButton && isAncestorOf(m_paneButton))
                top = m_paneButton->mapTo(this, QPoint(0, m_paneButton->height())).y() + 4;
            m_pane->setGeometry(0, top, std::min(m_length, width()), height() - top);
            m_pane->raise();
        }
        return;
    }
    m_handle->setVisible(m_open);
}

bool SplitView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_handle) {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
            type != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                // Global coordinates are used because the handle itself moves as the pane is
                // resized.
                m_dragStartX = int(mouse->globalPosition().x());
                m_dragStartLength = m_length;
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (m_dragStartX >= 0) {
                // Measured from the start of the drag, not from the last move: start 280 at x 500,
                // pointer at 540, gives 320. At 800 the sum is 580 and is clamped to 480.
                setOpenPaneLength(m_dragStartLength + int(mouse->globalPosition().x()) - m_dragStartX);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            m_dragStartX = -1;
            break;
        default:
            break;
        }
        return false;
    }
    // The application filter sees events of all widgets, so everything below applies only while
    // the pane lies open over the content.
    if (!m_compact || !m_open)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // A click in this view beside the pane (not in a menu or dialog of its own) closes it.
        auto* target = qobject_cast<QWidget*>(watched);
        const auto within = [target](QWidget* w) { return w && (w == target || w->isAncestorOf(target)); };
        // The click is not consumed, so the widget under it still reacts; Escape below is
        // consumed.
        if (target && target->window() == window() && isAncestorOf(target) && !within(m_pane) &&
            !within(m_paneButton))
            showOpen(false);
    } else if (event->type() == QEvent::KeyPress) {
        auto* target = qobject_cast<QWidget*>(watched);
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && target &&
            target->window() == window()) {
            showOpen(false);
            return true;
        }
    }
    return false;
}
