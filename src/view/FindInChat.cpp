#include "view/FindInChat.h"

#include "platform/TextFold.h"

#include <algorithm>

FindInChat::FindInChat(ShownText shown) : m_shown(std::move(shown)) {}

void FindInChat::start(std::vector<ElementPtr> elements, const QString& query) {
    // Only messages: a label line would match on every "Вы".
    std::erase_if(elements, [](const ElementPtr& e) { return !e || e->kind != Element::Kind::Border; });
    m_query = query;
    m_folded = foldForFind(query);
    m_matches.clear();
    // An empty query finds nothing but still works out the texts, so that the first letter
    // typed only scans.
    m_elements = std::move(elements);
    m_next = 0;
    ++m_generation;
}

bool FindInChat::advance(const QDeadlineTimer& deadline) {
    bool first = true;
    while (!isDone() && (first || !deadline.hasExpired())) {
        first = false;
        const ElementPtr& e = m_elements[m_next++];
        Text& text = m_texts[e.get()];
        if (!text.element) {
            text.element = e;
            text.folded = foldForFind(m_shown(*e));
        }
        text.generation = m_generation;
        if (m_folded.isEmpty())
            continue;
        for (qsizetype at = text.folded.indexOf(m_folded); at >= 0;
             at = text.folded.indexOf(m_folded, at + m_folded.size()))
            m_matches.push_back({e, int(at), int(m_folded.size())});
    }
    if (isDone() && !m_elements.empty()) {
        // A whole find has seen every element still shown; the rest are gone from the view.
        std::erase_if(m_texts, [this](const auto& entry) { return entry.second.generation != m_generation; });
        m_elements.clear();
        m_next = 0;
    }
    return isDone();
}

int FindInChat::step(int current, int count, int by) {
    if (count <= 0)
        return -1;
    const int next = (current + by) % count;
    return next < 0 ? next + count : next;
}

QString FindInChat::countText(const QString& query, int current, int count) {
    if (query.isEmpty())
        return {};
    if (count <= 0)
        return QStringLiteral("Не найдено");
    return QStringLiteral("%1 из %2").arg(current + 1).arg(count);
}
