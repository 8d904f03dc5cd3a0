#pragma once

#include "chatview/Element.h"

#include <QObject>
#include <functional>

class ConversationPanel;
class ConversationView;

// A link-like line at the end of the conversation («Повторить») while `wanted` says so. It is
// checked again, once per turn of the event loop, after anything changes in the panel or
// refresh() is called, and it stays last. When it comes while the view shows the end, the view
// follows it, so it is not left below the visible end.
class EndAction : public QObject {
    Q_OBJECT
public:
    EndAction(ConversationPanel* panel, ConversationView* view, const QString& text,
              std::function<void()> action, QObject* parent = nullptr);

    std::function<bool()> wanted;

    // Checks `wanted` in the next turn of the event loop.
    void refresh();
    bool isShown() const;
    const ElementPtr& line() const { return m_line; }

private:
    void update();

    ConversationPanel* const m_panel;
    ConversationView* const m_view;
    ElementPtr m_line;
    bool m_queued = false;
    bool m_moving = false;
};
