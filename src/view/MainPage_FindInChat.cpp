// Find in the chat: the page's members. FindInChat finds a slice at a time on the UI thread;
// each keystroke starts the find again, and what it keeps of the texts makes that cheap.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "view/FindBar.h"
#include "view/FindInChat.h"
#include "view/ViewLook.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTimer>
#include <unordered_map>
#include <utility>

namespace {

// What one slice of a find spends at most, well inside a frame.
constexpr int FindSliceMs = 4;

} // namespace

// What the page keeps between the slices of a find and after it. The matches here are the finished
// result on screen; those inside `find` may belong to a find still under way.
struct FindInChatState {
    explicit FindInChatState(FindInChat::ShownText shown) : find(std::move(shown)) {}
    FindInChat find;
    // Runs with a zero interval while a find is unfinished, one slice per turn of the event loop,
    // so input is handled in between.
    QTimer slices;
    // A change of the conversation starts the find again once, after the change is whole.
    QTimer again;
    // Set when the panel was cleared: the pending restart then picks the current match from the
    // view instead of keeping the old one.
    bool againFromView = false;
    MainPage::FindAim aim = MainPage::FindAim::FromView;
    // Whether the finished find may scroll the view to its current match; restarts caused by a
    // changed conversation leave the view where it is.
    bool scroll = false;
    // AtElement: the element whose first match becomes current.
    ElementPtr aimElement;
    // The matches shown and the current one.
    std::vector<FindInChat::Match> matches;
    // An index into `matches`, or -1 when there is none.
    int current = -1;
};

void MainPage::initFindInChat() {
    m_findInChat =
        std::make_shared<FindInChatState>([this](const Element& e) { return ChatScroll->shownText(e); });
    FindInChatState& state = *m_findInChat;
    findBar = new FindBar(this);
    findBar->hide();
    if (auto* column = qobject_cast<QBoxLayout*>(InputBox->parentWidget()->layout())) {
        // Above the input row: the row is the column's last item.
        column->insertWidget(column->count() - 1, findBar);
    }
    state.slices.setInterval(0);
    connect(&state.slices, &QTimer::timeout, this, &MainPage::findSlice);
    state.again.setSingleShot(true);
    state.again.setInterval(0);
    connect(&state.again, &QTimer::timeout, this, [this] {
        // Read and reset together, so that one clear affects one restart.
        const bool fromView = std::exchange(m_findInChat->againFromView, false);
        restartFind(fromView ? FindAim::FromView : FindAim::Keep, false);
    });
    const auto conversationChanged = [this] {
        // A hidden bar needs no find; opening it starts a new one over whatever the panel then
        // holds.
        if (!findBar->isHidden())
            m_findInChat->again.start();
    };
    connect(ChatPanel, &ConversationPanel::appended, this, conversationChanged);
    connect(ChatPanel, &ConversationPanel::removedAt, this, conversationChanged);
    connect(ChatPanel, &ConversationPanel::splicedAt, this, conversationChanged);
    connect(ChatPanel, &ConversationPanel::cleared, this, [this, conversationChanged] {
        // Another chat (or the same one shown anew): its matches from the view's place.
        m_findInChat->againFromView = true;
        conversationChanged();
    });
    connect(ChatScroll, &ConversationView::renderMarkdownChanged, this, [this, conversationChanged] {
        // Done even while the bar is hidden, because the kept texts outlive its closing and their
        // positions would no longer fit what is shown.
        m_findInChat->find.forgetTexts();
        conversationChanged();
    });
    connect(findBar, &FindBar::queryChanged, this, [this] { restartFind(FindAim::FromView, true); });
    connect(findBar, &FindBar::nextRequested, this, [this] { StepFind(1); });
    connect(findBar, &FindBar::previousRequested, this, [this] { StepFind(-1); });
    connect(findBar, &FindBar::closeRequested, this, &MainPage::CloseFind);

    const auto on = [this](QKeySequence keys, auto handler) {
        auto* key = new QShortcut(keys, this);
        // The keys work while the focus is on the page or a widget within it.
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, handler);
    };
    on(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { OpenFind(); });
    on(QKeySequence(Qt::Key_F3), [this] { findBar->isHidden() ? OpenFind() : StepFind(1); });
    on(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { findBar->isHidden() ? OpenFind() : StepFind(-1); });
}

void MainPage::OpenFind() {
    const bool wasHidden = findBar->isHidden();
    findBar->show();
    findBar->field()->setFocus(Qt::ShortcutFocusReason);
    findBar->field()->selectAll();
    // Pressing Ctrl+F in an open bar just selects the text again and keeps the current match.
    if (wasHidden)
        restartFind(FindAim::FromView, true);
}

void MainPage::CloseFind() {
    FindInChatState& state = *m_findInChat;
    // Both timers stop, or a late slice would put the marks back after they are taken off.
    state.slices.stop();
    state.again.stop();
    state.matches.clear();
    state.current = -1;
    state.aimElement.reset();
    ChatScroll->setMarks({});
    findBar->hide();
    InputBox->setFocus(Qt::OtherFocusReason);
}

void MainPage::ShowFindAt(const QString& query, const QString& content, int occurrence) {
    FindInChatState& state = *m_findInChat;
    state.aimElement.reset();
    for (int i = 0; i < ChatPanel->count(); ++i) {
        const ElementPtr& e = ChatPanel->at(i);
        // The occurrence counts down only on bubbles with this very text: with 1, the first equal
        // bubble lowers it to 0 and the second is taken.
        if (e->kind == Element::Kind::Border && e->textBlock.text == content && occurrence-- == 0) {
            state.aimElement = e;
            break;
        }
    }
    findBar->show();
    {
        // Setting the text would emit queryChanged and start a find from the view, which the call
        // below replaces at once.
        const QSignalBlocker quiet(findBar);
        findBar->field()->setText(query);
    }
    // With no such bubble in the panel the find still runs, from the view's place.
    restartFind(state.aimElement ? FindAim::AtElement : FindAim::FromView, true);
}

void MainPage::restartFind(FindAim aim, bool scroll) {
    FindInChatState& state = *m_findInChat;
    // This find reads the panel as it is now, so a restart still waiting has nothing to add.
    state.again.stop();
    state.againFromView = false;
    // A find for a new text or place wins over a pending look again at the same one.
    if (aim == FindAim::Keep && state.slices.isActive() && state.aim != FindAim::Keep) {
        // For example, a message arrives while a typed query is still being searched: the new find
        // keeps FromView and the scroll asked for by the typing.
        aim = state.aim;
        scroll = state.scroll;
    }
    state.aim = aim;
    state.scroll = scroll;
    std::vector<ElementPtr> elements;
    elements.reserve(size_t(ChatPanel->count()));
    for (int i = 0; i < ChatPanel->count(); ++i)
        elements.push_back(ChatPanel->at(i));
    state.find.start(std::move(elements), findBar->query());
    // The first slice runs at once, so a short chat has its result without waiting for the timer.
    findSlice();
    if (!state.find.isDone())
        state.slices.start();
}

void MainPage::findSlice() {
    FindInChatState& state = *m_findInChat;
    // Until the find is complete the earlier matches and marks stay as they are, and stepping goes
    // through them.
    if (!state.find.advance(QDeadlineTimer(FindSliceMs)))
        return;
    state.slices.stop();
    // Element positions, once for this find; an element taken away meanwhile shows nothing (the
    // change starts the find again).
    std::unordered_map<const Element*, int> indexOf;
    for (int i = 0; i < ChatPanel->count(); ++i)
        indexOf.emplace(ChatPanel->at(i).get(), i);
    std::vector<FindInChat::Match> found = state.find.matches();
    std::erase_if(found, [&](const FindInChat::Match& m) { return !indexOf.contains(m.element.get()); });
    const auto at = [&](const FindInChat::Match& m) { return indexOf.at(m.element.get()); };
    int current = -1;
    // The same match is looked for by element, position and length. If it is gone, its index is
    // kept within range: index 4 with three matches left becomes 2, and with none left -1.
    if (state.aim == FindAim::Keep && state.current >= 0 && state.current < int(state.matches.size())) {
        const auto same = std::find(found.begin(), found.end(), state.matches[size_t(state.current)]);
        current =
            same != found.end() ? int(same - found.begin()) : std::min(state.current, int(found.size()) - 1);
    } else if (state.aim == FindAim::AtElement && state.aimElement) {
        const auto in = std::find_if(found.begin(), found.end(), [&](const FindInChat::Match& m) {
            return m.element == state.aimElement;
        });
        // If the aimed element holds no match, the choice falls to the view's place below.
        if (in != found.end())
            current = int(in - found.begin());
    }
    // The binary search relies on matches being in the panel's order. With five matches and the
    // first two in elements wholly above the view, index 2 becomes current; with all five above,
    // index 4.
    if (current < 0 && !found.empty()) {
        // From the top of the view down; when every match is above it, the nearest one.
        auto below = std::partition_point(found.begin(), found.end(), [&](const FindInChat::Match& m) {
            return ChatScroll->viewportRect(at(m)).bottom() < 0;
        });
        current = below == found.end() ? int(found.size()) - 1 : int(below - found.begin());
    }
    state.matches = std::move(found);
    state.current = current;
    // The aim serves one find; letting go of it also stops holding the element.
    state.aimElement.reset();
    showFindMarks(state.scroll);
}

void MainPage::StepFind(int step) {
    FindInChatState& state = *m_findInChat;
    if (findBar->isHidden() || state.matches.empty())
        return;
    // Wraps at both ends: of 17 matches, one step on from index 16 gives 0, and one back from 0
    // gives 16.
    state.current = FindInChat::step(state.current, int(state.matches.size()), step);
    showFindMarks(true);
}

// Sends the full set of marks anew each time, since a step changes the colours of two matches and
// a theme change those of the whole set.
void MainPage::showFindMarks(bool scroll) {
    const FindInChatState& state = *m_findInChat;
    const ThemeColors& colours = ThemeColors::current();
    std::vector<ConversationView::ElementMarks> marks;
    for (size_t i = 0; i < state.matches.size(); ++i) {
        const FindInChat::Match& m = state.matches[i];
        // Matches of one element stand next to each other, so comparing with the last entry is
        // enough to group them: matches in A, A, B give two entries.
        if (marks.empty() || marks.back().element != m.element)
            marks.push_back({m.element, {}});
        const bool current = int(i) == state.current;
        marks.back().marks.push_back({m.from, m.length, current ? colours.findCurrent : colours.findMatch,
                                      current ? colours.findCurrentText : colours.findMatchText});
    }
    ChatScroll->setMarks(marks);
    findBar->setCount(FindInChat::countText(findBar->query(), state.current, int(state.matches.size())));
    if (scroll && state.current >= 0) {
        const FindInChat::Match& m = state.matches[size_t(state.current)];
        // Looked up afresh, as elements may have been added or taken away since the find ended; -1
        // means the match's element has left the panel.
        const int index = ChatPanel->indexOf(m.element);
        if (index >= 0)
            ChatScroll->showTextLine(index, m.from);
    }
}
