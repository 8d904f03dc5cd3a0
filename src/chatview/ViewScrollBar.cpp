/*
 * While the bar is visible and not being dragged, a range or value change queues one check, which
 * compares the look the style would draw now with the look last painted. An equal look ends there;
 * a different one calls update(), or starts a single-shot timer that checks again once the frame
 * is over.
 */
#include "chatview/ViewScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

ViewScrollBar::ViewScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    m_nextFrame.setSingleShot(true);
    connect(&m_nextFrame, &QTimer::timeout, this, [this] { check(); });
}

ViewScrollBar::Look ViewScrollBar::look() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    Look l;
    l.handle = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    l.atMin = opt.sliderPosition <= opt.minimum;
    l.atMax = opt.sliderPosition >= opt.maximum;
    l.empty = opt.minimum == opt.maximum;
    if (l.atMin || l.atMax)
        l.handle.moveTop(0);
    return l;
}

// The range and the value are set one after the other, so what is drawn is compared once both
// are in, after the call that set them.
void ViewScrollBar::sliderChange(SliderChange change) {
    if (!m_everPainted || !isVisible() || isSliderDown()) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A waiting check reads the range and value when it runs, so it covers this change too.
    if (m_checkPending || m_nextFrame.isActive())
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkPending = false;
            check();
        },
        Qt::QueuedConnection);
}

void ViewScrollBar::check() {
    if (look() == m_painted)
        return;
    // Painted 5 ms ago, the timer gets 16 - 5 = 11 ms; after 16 ms or more the repaint is asked
    // for at once.
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : FrameMs;
    if (since < FrameMs && !isSliderDown()) {
        m_nextFrame.start(int(FrameMs - since));
        return;
    }
    update();
}

void ViewScrollBar::paintEvent(QPaintEvent* event) {
    m_painted = look();
    m_everPainted = true;
    m_sincePaint.start();
    QScrollBar::paintEvent(event);
}
