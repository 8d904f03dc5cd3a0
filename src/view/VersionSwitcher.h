#pragma once

#include "chatview/Element.h"

#include <QObject>
#include <functional>
#include <vector>

class ConversationPanel;
class ConversationView;

// Under each message where the shown chat's versions part: «Версия 2 / 3» and the buttons to
// the previous and the next version (link-like lines, so Up, Down and Enter reach them and a
// screen reader reads them as buttons). Placed again, once per turn of the event loop, after
// anything changes in the panel or refresh() is called.
class VersionSwitcher : public QObject {
    Q_OBJECT
public:
    struct Point {
        int message = -1; // the message the versions part at
        int shown = 0;    // from 0
        int count = 0;
        bool question = false; // a question's versions sit on its side
        // The point's own index when it is not `message` (a version without messages yet: its
        // lines sit under the message before it).
        int at = -1;
        bool operator==(const Point&) const = default;
    };
    static constexpr const char* PreviousText = "‹ Предыдущая версия";
    static constexpr const char* NextText = "Следующая версия ›";

    VersionSwitcher(ConversationPanel* panel, ConversationView* view, QObject* parent = nullptr);

    // The shown chat (an identity) and its points.
    std::function<const void*()> chat;
    std::function<std::vector<Point>()> points;
    // Shows a version of the point at a message.
    std::function<void(int message, int version)> show;

    void refresh();
    // What is placed now, for the point at a message (empty when none).
    std::vector<ElementPtr> linesAt(int message) const;

private:
    void update();
    void take();

    ConversationPanel* const m_panel;
    ConversationView* const m_view;
    struct Placed {
        Point point;
        std::vector<ElementPtr> lines;
    };
    std::vector<Placed> m_placed;
    const void* m_chat = nullptr;
    bool m_queued = false;
    bool m_moving = false;
};
