/*
 * Changes the list first and emits the matching signal afterwards, so a slot that reads the panel
 * already sees the new state.
 */
#include "platform/ConversationPanel.h"

#include <algorithm>

int ConversationPanel::indexOf(const ElementPtr& e) const {
    auto it = std::find(m_children.begin(), m_children.end(), e);
    return it == m_children.end() ? -1 : int(it - m_children.begin());
}

void ConversationPanel::append(ElementPtr e) {
    m_children.push_back(std::move(e));
    Q_EMIT appended(count() - 1);
}

bool ConversationPanel::remove(const ElementPtr& e) {
    const int i = indexOf(e);
    if (i < 0)
        return false;
    m_children.erase(m_children.begin() + i);
    // The index is the place the element had before the erase.
    Q_EMIT removedAt(i);
    return true;
}

void ConversationPanel::clear() {
    m_children.clear();
    Q_EMIT cleared();
}
