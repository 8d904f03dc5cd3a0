/*
 * Keeps label and button lines in the panel in step with the points its callbacks report. Panel
 * signals and refresh() queue update(), which compares the wanted points with m_placed and, on a
 * difference, removes the old lines and inserts new ones. A button calls show with a message and a
 * version; the lines change only when a later update() sees other points.
 */
#include "view/VersionSwitcher.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "view/ViewElements.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

VersionSwitcher::VersionSwitcher(ConversationPanel* panel, ConversationView* view, QObject* parent)
    : QObject(parent), m_panel(panel), m_view(view) {
    const auto changed = [this] {
        // The switcher's own removals and insertions raise these signals too; without the flag
        // each rebuild would queue another update.
        if (!m_moving)
            refresh();
    };
    connect(m_panel, &ConversationPanel::appended, this, changed);
    connect(m_panel, &ConversationPanel::splicedAt, this, changed);
    connect(m_panel, &ConversationPanel::assigned, this, changed);
    connect(m_panel, &ConversationPanel::cleared, this, [this] {
        // The lines went with the conversation.
        m_placed.clear();
        refresh();
    });
}

void VersionSwitcher::refresh() {
    // The first call queues update() and later ones return until it runs. update() clears the flag
    // at its start, so a request made after that is queued anew.
    if (std::exchange(m_queued, true))
        return;
    QMetaObject::invokeMethod(this, &VersionSwitcher::update, Qt::QueuedConnection);
}

std::vector<ElementPtr> VersionSwitcher::linesAt(int message) const {
    for (const Placed& p : m_placed)
        if (p.point.message == message)
            return p.lines;
    return {};
}

void VersionSwitcher::take() {
    m_moving = true;
    for (const Placed& p : m_placed)
        for (const ElementPtr& e : p.lines)
            m_panel->remove(e);
    m_moving = false;
    m_placed.clear();
}

void VersionSwitcher::update() {
    m_queued = false;
    // Without a chat the wanted list is empty, so lines left from an earlier one are removed.
    const void* shown = chat ? chat() : nullptr;
    std::vector<Point> wanted = shown && points ? points() : std::vector<Point>();
    // Only points whose message is on screen get lines.
    std::erase_if(wanted, [&](const Point& p) { return m_panel->indexOfMessage(shown, p.message) < 0; });

    // Nothing to do when every line is where it belongs (a streamed answer changes the panel a
    // frame at a time).
    bool same = shown == m_chat && wanted.size() == m_placed.size();
    // The lines must follow their message directly and in order: for a message at index 7, its
    // lines are expected at 8, 9 and so on.
    for (size_t i = 0; same && i < wanted.size(); ++i) {
        const Placed& p = m_placed[i];
        int at = m_panel->indexOfMessage(shown, wanted[i].message);
        same = p.point == wanted[i];
        for (size_t k = 0; same && k < p.lines.size(); ++k)
            same = m_panel->indexOf(p.lines[k]) == ++at;
    }
    if (same)
        return;

    // The keyboard on one of the buttons stays on the point's buttons: a switch makes them anew.
    int focusedPoint = -1;
    QString focusedText;
    // Read before take(), because afterwards the focused line is no longer in the panel to compare
    // with.
    if (const int f = m_view->focusedIndex(); f >= 0)
        for (const Placed& p : m_placed)
            for (const ElementPtr& e : p.lines)
                if (e == m_panel->at(f)) {
                    focusedPoint = p.point.message;
                    focusedText = e->textBlock.text;
                }
    take();
    m_chat = shown;
    m_moving = true;
    // From the last, so the indexes of the ones before stay.
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        const Point point = *it;
        const HAlign side = point.question ? HAlign::Right : HAlign::Left;
        std::vector<ElementPtr> lines;
        lines.push_back(ViewElements::labelLine(
            QStringLiteral("Версия %1 / %2").arg(point.shown + 1).arg(point.count), 0.6, {4, 2, 4, 0}, side));
        const auto button = [&](const char* text, int version) {
            // The message and version are captured by value, as the click comes long after this
            // loop has ended.
            ElementPtr e = ViewElements::actionLine(
                QString::fromUtf8(text), [this, message = point.at >= 0 ? point.at : point.message, version] {
                    if (show)
                        show(message, version);
                });
            e->align = side;
            lines.push_back(std::move(e));
        };
        // With shown 1 of count 3 the label reads 2 / 3 and the buttons lead to versions 0 and 2.
        // The first version gets no previous button, the last no next one.
        if (point.shown > 0)
            button(PreviousText, point.shown - 1);
        if (point.shown + 1 < point.count)
            button(NextText, point.shown + 1);
        m_panel->insert(m_panel->indexOfMessage(shown, point.message) + 1, lines);
        // Points are handled from the last, so each goes in at the front to keep m_placed in the
        // order of wanted, which the comparison above relies on.
        m_placed.insert(m_placed.begin(), Placed{point, std::move(lines)});
    }
    m_moving = false;
    if (focusedPoint >= 0) {
        const std::vector<ElementPtr> lines = linesAt(focusedPoint);
        ElementPtr next;
        // The button with the same text wins; failing that, the first clickable line. After
        // stepping to the last version there is no next button, so the focus goes to the previous
        // one.
        for (const ElementPtr& e : lines)
            if (e->onClick && (!next || e->textBlock.text == focusedText))
                next = e;
        if (next)
            m_view->setFocusedIndex(m_panel->indexOf(next));
    }
}
