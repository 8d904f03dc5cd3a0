#pragma once

#include <QElapsedTimer>
#include <QRect>
#include <QScrollBar>
#include <QTimer>

// The view's scroll bar, repainted only when what it draws changes, and then at most once a
// frame. Measuring in the background moves the range and value of a long chat many times a
// second while the handle stays on the same pixels; and a repaint of the bar repaints every
// widget behind it, up to the window.
class ViewScrollBar : public QScrollBar {
public:
    explicit ViewScrollBar(QWidget* parent = nullptr);
    static constexpr int FrameMs = 16;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the style draws from the range and value: the handle's size and place, and whether
    // either end or the whole range is reached (arrows may be drawn disabled there). At an end
    // the handle is at that end whatever the style's rounding of a huge range makes of it.
    struct Look {
        QRect handle;
        bool atMin = false;
        bool atMax = false;
        bool empty = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;
    void check();

    Look m_painted;
    bool m_everPainted = false;
    bool m_checkPending = false;
    QElapsedTimer m_sincePaint;
    QTimer m_nextFrame;
};
