/*
 * Keeps the ordered elements of a conversation and tells listeners of changes by signals, sent
 * once the vectors agree again, so a slot may query the panel. m_source is either empty or as long
 * as m_children: it holds the maker's index for a child the maker can make, and -1 for one handed
 * in. Message numbers live in two places: made elements carry their own, the others get theirs
 * from the maker's index replayed through m_moves.
 */
#include "chatview/ConversationPanel.h"

#include "platform/Worker.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

// The reference points into m_children, so it does not outlive a change to the list. The index
// must be in range.
const ElementPtr& ConversationPanel::at(int i) const {
    ElementPtr& e = m_children[size_t(i)];
    if (!e) {
        const int source = m_source[size_t(i)];
        e = m_make(source);
        if (m_chat)
            e->message = {m_chat, movedIndex(source)};
    }
    return e;
}

const std::vector<ElementPtr>& ConversationPanel::children() const {
    for (int i = 0; i < count(); ++i)
        at(i);
    return m_children;
}

int ConversationPanel::indexOf(const ElementPtr& e) const {
    if (!e)
        return -1;
    // From the end: what is looked for is mostly the newest (a streamed answer, a notice).
    auto it = std::find(m_children.rbegin(), m_children.rend(), e);
    // Turns the reverse position into a forward index: with 5 children and a match on the last, 5
    // - 1 = 4.
    return it == m_children.rend() ? -1 : int(m_children.rend() - it) - 1;
}

int ConversationPanel::madeCount() const {
    return int(std::count_if(m_children.begin(), m_children.end(),
                             [](const ElementPtr& e) { return e != nullptr; }));
}

// The hint is asked by the maker's index, which differs from i after a splice: with one element
// inserted at 3, child 4 asks for source 3.
TextStats ConversationPanel::textStatsHint(int i) const {
    return m_size(m_source[size_t(i)]);
}

void ConversationPanel::release(int i) {
    ElementPtr& e = m_children[size_t(i)];
    // A count of 1 means the panel's slot is the sole holder. An element handed in stays, because
    // no maker could bring it back.
    if (canRemake(i) && e.use_count() == 1)
        e.reset();
}

void ConversationPanel::append(ElementPtr e) {
    m_children.push_back(std::move(e));
    if (!m_source.empty())
        m_source.push_back(-1);
    Q_EMIT appended(count() - 1);
}

bool ConversationPanel::remove(const ElementPtr& e) {
    const int i = indexOf(e);
    if (i < 0)
        return false;
    // `e` may refer to the very slot erased here, so it is not read from this point on.
    m_children.erase(m_children.begin() + i);
    if (!m_source.empty())
        m_source.erase(m_source.begin() + i);
    Q_EMIT removedAt(i);
    return true;
}

void ConversationPanel::clear() {
    for (ElementPtr& e : m_children)
        if (e)
            m_retired.push_back(std::move(e));
    // One chain of timers serves all clears: a second clear while it runs just adds to m_retired.
    if (!m_retiring && !m_retired.empty()) {
        m_retiring = true;
        QTimer::singleShot(0, this, &ConversationPanel::retireSlice);
    }
    m_children.clear();
    m_source.clear();
    m_chat = nullptr;
    m_moves.clear();
    // The maker holds the chat's texts: the last hold of a whole file's text, at times.
    if (m_make || m_size)
        Worker::letGo(std::make_pair(std::exchange(m_make, nullptr), std::exchange(m_size, nullptr)));
    Q_EMIT cleared();
}

void ConversationPanel::retireSlice() {
    const QDeadlineTimer deadline(2);
    while (!m_retired.empty() && !deadline.hasExpired()) {
        // The clock is read once per 16 elements, so a slice can overrun its 2 ms by at most one
        // batch.
        for (int n = 0; n < 16 && !m_retired.empty(); ++n)
            m_retired.pop_back();
    }
    if (m_retired.empty())
        m_retiring = false;
    else
        QTimer::singleShot(0, this, &ConversationPanel::retireSlice);
}

void ConversationPanel::assign(int n, Maker make, SizeHint size, const void* chat) {
    clear();
    m_chat = chat;
    m_children.resize(size_t(std::max(0, n)));
    m_source.resize(m_children.size());
    for (int i = 0; i < int(m_source.size()); ++i)
        m_source[size_t(i)] = i;
    // Set after clear(), which drops the maker, and before the signal, whose slots may call at().
    m_make = std::move(make);
    m_size = std::move(size);
    Q_EMIT assigned();
}

void ConversationPanel::insert(int index, std::vector<ElementPtr> elements) {
    index = std::clamp(index, 0, count());
    const int n = int(elements.size());
    if (n == 0)
        return;
    // At the end it is an append, so what keeps itself last (the waiting sign) still does.
    if (index == count()) {
        for (ElementPtr& e : elements)
            append(std::move(e));
        return;
    }
    m_children.insert(m_children.begin() + index, std::make_move_iterator(elements.begin()),
                      std::make_move_iterator(elements.end()));
    if (!m_source.empty())
        m_source.insert(m_source.begin() + index, size_t(n), -1);
    Q_EMIT splicedAt(index, 0, n);
}

void ConversationPanel::replace(int index, ElementPtr e) {
    if (index < 0 || index >= count() || !e)
        return;
    m_children[size_t(index)] = std::move(e);
    if (!m_source.empty())
        m_source[size_t(index)] = -1; // no longer the maker's to make again
    Q_EMIT splicedAt(index, 1, 1);
}

void ConversationPanel::removeAt(int index, int n) {
    // A range that runs past the end is refused whole, not cut short: with 5 children, removeAt(3,
    // 3) removes nothing.
    if (index < 0 || n <= 0 || index + n > count())
        return;
    m_children.erase(m_children.begin() + index, m_children.begin() + index + n);
    if (!m_source.empty())
        m_source.erase(m_source.begin() + index, m_source.begin() + index + n);
    Q_EMIT splicedAt(index, n, 0);
}

void ConversationPanel::textGrown(int index) {
    if (index >= 0 && index < count() && isMade(index))
        Q_EMIT splicedAt(index, 1, 1);
}

// The moves are replayed in order, since each `from` is in the numbering the earlier moves left.
// With {2, +1} then {5, -1}, source 4 becomes 5 and then 4 again, while source 1 stays 1.
int ConversationPanel::movedIndex(int source) const {
    int index = source;
    for (const Move& m : m_moves)
        if (index >= m.from)
            index += m.by;
    return index;
}

MessageOf ConversationPanel::messageAt(int i) const {
    if (const ElementPtr& e = m_children[size_t(i)])
        return e->message;
    if (m_chat && m_source[size_t(i)] >= 0)
        return {m_chat, movedIndex(m_source[size_t(i)])};
    return {};
}

int ConversationPanel::indexOfMessage(const void* chat, int message) const {
    if (!chat || message < 0)
        return -1;
    const MessageOf wanted{chat, message};
    for (int i = count() - 1; i >= 0; --i) {
        // A label line carries its bubble's message too; the bubble is the message's element.
        if (messageAt(i) == wanted && (!isMade(i) || m_children[size_t(i)]->kind == Element::Kind::Border))
            return i;
    }
    return -1;
}

// A label is recognised by identity: it must be the element right before the bubble and the one
// the bubble points to. A bubble not made yet is its own start.
int ConversationPanel::firstOfMessage(const void* chat, int message) const {
    const int bubble = indexOfMessage(chat, message);
    if (bubble > 0 && isMade(bubble)) {
        const ElementPtr& label = m_children[size_t(bubble)]->label;
        if (label && m_children[size_t(bubble) - 1] == label)
            return bubble - 1;
    }
    return bubble;
}

void ConversationPanel::messagesMoved(const void* chat, int from, int by) {
    if (!chat || by == 0)
        return;
    // Each element is shifted once: those made by now here, those made later through m_moves in
    // at().
    for (const ElementPtr& e : m_children)
        if (e && e->message.chat == chat && e->message.index >= from)
            e->message.index += by;
    // Elements not made yet get their index as moved when they are made.
    if (chat == m_chat)
        m_moves.push_back({from, by});
}

void ConversationPanel::insertMessage(const void* chat, int message, std::vector<ElementPtr> elements) {
    int at = firstOfMessage(chat, message);
    if (at < 0) {
        const int before = indexOfMessage(chat, message - 1);
        at = before >= 0 ? before + 1 : count();
    }
    // The place was looked up in the old numbering, so the move comes after it. The new elements
    // get their number after the move, or they would be shifted too: for message 3, the old 3
    // becomes 4 first.
    messagesMoved(chat, message, 1);
    for (const ElementPtr& e : elements)
        e->message = {chat, message};
    insert(at, std::move(elements));
}

bool ConversationPanel::removeMessage(const void* chat, int message) {
    const int first = firstOfMessage(chat, message);
    if (first < 0)
        return false;
    // Covers the label line and the bubble: with the label at 6 and the bubble at 7, two elements
    // go.
    removeAt(first, indexOfMessage(chat, message) - first + 1);
    messagesMoved(chat, message + 1, -1);
    return true;
}

bool ConversationPanel::replaceMessage(const void* chat, int message, ElementPtr bubble) {
    const int at = indexOfMessage(chat, message);
    if (at < 0 || !bubble)
        return false;
    // Makes the old bubble if need be, to learn its label. The reference is into the list, so the
    // label is taken before replace() overwrites the slot.
    const ElementPtr& old = this->at(at);
    if (old->label && at > 0 && m_children[size_t(at) - 1] == old->label)
        bubble->label = old->label;
    bubble->message = {chat, message};
    replace(at, std::move(bubble));
    return true;
}
