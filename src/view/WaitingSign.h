#pragma once

#include "chatview/Element.h"

#include <QObject>
#include <QTimer>
#include <functional>

class ConversationPanel;
class ConversationView;

// The sign that an answer is on its way: the label "Quillet", a softly pulsing «Печатает…»
// and a «Остановить» line, at the end of the conversation while `wanted` says so. It lives in
// the view only. The pulse repaints the one line and runs only while the view is on screen;
// a screen reader is told once when the sign appears.
class WaitingSign : public QObject {
    Q_OBJECT
public:
    static constexpr int PulseMs = 300;

    WaitingSign(ConversationPanel* panel, ConversationView* view, QObject* parent = nullptr);

    // Whether the chat on screen waits for an answer; checked by refresh().
    std::function<bool()> wanted;
    // Called when «Остановить» is clicked.
    std::function<void()> onStop;

    // Shows or takes away the sign as `wanted` says.
    void refresh();
    bool isShown() const { return m_shown; }
    bool isPulsing() const { return m_timer.isActive(); }
    const ElementPtr& typingLine() const { return m_typing; }
    const ElementPtr& stopLine() const { return m_stop; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void hide();
    // Appends the sign's elements at the end: its label, «Печатает…» and «Остановить».
    void place();
    void pulse();
    void followVisibility();

    ConversationPanel* const m_panel;
    ConversationView* const m_view;
    ElementPtr m_label, m_typing, m_stop;
    QTimer m_timer;
    bool m_shown = false;
    bool m_moving = false;
    int m_step = 0;
};
