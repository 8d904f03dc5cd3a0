#include "chatview/ConversationPanel.h"

#include "platform/Worker.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

const ElementPtr& ConversationPanel::at(int i) const {
    ElementPtr& e = m_children[size_t(i)];
    if (!e)
        e = m_make(m_source[size_t(i)]);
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
    auto it = std::find(m_children.begin(), m_children.end(), e);
    return it == m_children.end() ? -1 : int(it - m_children.begin());
}

int ConversationPanel::madeCount() const {
    return int(std::count_if(m_children.begin(), m_children.end(),
                             [](const ElementPtr& e) { return e != nullptr; }));
}

TextStats ConversationPanel::textStatsHint(int i) const {
    return m_size(m_source[size_t(i)]);
}

void ConversationPanel::release(int i) {
    ElementPtr& e = m_children[size_t(i)];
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
    if (!m_retiring && !m_retired.empty()) {
        m_retiring = true;
        QTimer::singleShot(0, this, &ConversationPanel::retireSlice);
    }
    m_children.clear();
    m_source.clear();
    // The maker holds the chat's texts: the last hold of a whole file's text, at times.
    if (m_make || m_size)
        Worker::letGo(std::make_pair(std::exchange(m_make, nullptr), std::exchange(m_size, nullptr)));
    Q_EMIT cleared();
}

void ConversationPanel::retireSlice() {
    const QDeadlineTimer deadline(2);
    while (!m_retired.empty() && !deadline.hasExpired()) {
        for (int n = 0; n < 16 && !m_retired.empty(); ++n)
            m_retired.pop_back();
    }
    if (m_retired.empty())
        m_retiring = false;
    else
        QTimer::singleShot(0, this, &ConversationPanel::retireSlice);
}

void ConversationPanel::assign(int n, Maker make, SizeHint size) {
    clear();
    m_children.resize(size_t(std::max(0, n)));
    m_source.resize(m_children.size());
    for (int i = 0; i < int(m_source.size()); ++i)
        m_source[size_t(i)] = i;
    m_make = std::move(make);
    m_size = std::move(size);
    Q_EMIT assigned();
}
