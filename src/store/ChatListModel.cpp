#include "store/ChatListModel.h"

#include <algorithm>
#include <unordered_set>

namespace {

const QList<int> TitleRoles = {Qt::DisplayRole, Qt::EditRole, Qt::AccessibleTextRole};

} // namespace

void ChatListModel::sync(const std::vector<ChatPtr>& chats) {
    // A refresh usually follows one change (a chat added at the end, one deleted or put back),
    // so the rows that already agree at both ends are left out of the comparison.
    const int oldSize = int(m_rows.size()), newSize = int(chats.size());
    int first = 0;
    while (first < oldSize && first < newSize && m_rows[size_t(first)].chat == chats[size_t(first)])
        ++first;
    int oldEnd = oldSize, newEnd = newSize;
    while (oldEnd > first && newEnd > first && m_rows[size_t(oldEnd - 1)].chat == chats[size_t(newEnd - 1)]) {
        --oldEnd;
        --newEnd;
    }
    if (first < oldEnd || first < newEnd)
        syncMiddle(chats, first, oldEnd, newEnd);
    announceTitles();
}

void ChatListModel::syncMiddle(const std::vector<ChatPtr>& chats, int first, int oldEnd, int newEnd) {
    const auto rowAt = [this](int row) { return m_rows.begin() + row; };
    std::unordered_set<const Chat*> wanted;
    for (int i = first; i < newEnd; ++i)
        wanted.insert(chats[size_t(i)].get());
    // Rows of chats that are gone, a run at a time, from the last so the rows before keep their numbers.
    for (int row = oldEnd; row > first;) {
        if (wanted.contains(m_rows[size_t(row - 1)].chat.get())) {
            --row;
            continue;
        }
        const int end = row;
        while (row > first && !wanted.contains(m_rows[size_t(row - 1)].chat.get()))
            --row;
        beginRemoveRows({}, row, end - 1);
        m_rows.erase(rowAt(row), rowAt(end));
        endRemoveRows();
        oldEnd -= end - row;
    }
    std::unordered_set<const Chat*> listed;
    for (int row = first; row < oldEnd; ++row)
        listed.insert(m_rows[size_t(row)].chat.get());
    // Now every listed row of the range is wanted: new chats go in, moved ones move up.
    for (int i = first; i < newEnd;) {
        const ChatPtr& chat = chats[size_t(i)];
        if (i < oldEnd && m_rows[size_t(i)].chat == chat) {
            ++i;
            continue;
        }
        int from = -1;
        if (listed.contains(chat.get()))
            for (int row = i + 1; row < oldEnd && from < 0; ++row)
                if (m_rows[size_t(row)].chat == chat)
                    from = row;
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, i);
            std::rotate(rowAt(i), rowAt(from), rowAt(from + 1));
            endMoveRows();
            ++i;
            continue;
        }
        // New chats, as one run; a chat listed twice in chats gets a row of its own each time.
        int end = i + 1;
        while (end < newEnd && !listed.contains(chats[size_t(end)].get()))
            ++end;
        beginInsertRows({}, i, end - 1);
        std::vector<Row> rows;
        rows.reserve(size_t(end - i));
        for (int k = i; k < end; ++k)
            rows.push_back({chats[size_t(k)], chats[size_t(k)]->Title});
        m_rows.insert(rowAt(i), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        endInsertRows();
        oldEnd += end - i;
        i = end;
    }
    // Left over only when a chat was listed twice.
    if (oldEnd > newEnd) {
        beginRemoveRows({}, newEnd, oldEnd - 1);
        m_rows.erase(rowAt(newEnd), rowAt(oldEnd));
        endRemoveRows();
    }
}

namespace {

// A title not set since the row was told of it still shares its text, which saves comparing
// thousands of titles on every refresh.
bool sameTitle(const QString& told, const QString& now) {
    return (told.constData() == now.constData() && told.size() == now.size()) || told == now;
}

} // namespace

void ChatListModel::announceTitles() {
    const int count = int(m_rows.size());
    for (int row = 0; row < count;) {
        if (sameTitle(m_rows[size_t(row)].title, m_rows[size_t(row)].chat->Title)) {
            ++row;
            continue;
        }
        const int start = row;
        for (; row < count && !sameTitle(m_rows[size_t(row)].title, m_rows[size_t(row)].chat->Title); ++row)
            m_rows[size_t(row)].title = m_rows[size_t(row)].chat->Title;
        Q_EMIT dataChanged(index(start), index(row - 1), TitleRoles);
    }
}

ChatPtr ChatListModel::chatAt(int row) const {
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    return m_rows[size_t(row)].chat;
}

int ChatListModel::rowOf(const ChatPtr& chat) const {
    if (!chat)
        return -1;
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.chat == chat; });
    return it == m_rows.end() ? -1 : int(it - m_rows.begin());
}

void ChatListModel::setSnippets(std::unordered_map<const Chat*, Snippet> snippets, bool on) {
    // The rows' height changes with on: the view lays them out again.
    Q_EMIT layoutAboutToBeChanged();
    m_snippets = std::move(snippets);
    m_showSnippets = on;
    Q_EMIT layoutChanged();
}

int ChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    auto chat = chatAt(index.row());
    if (!chat)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
        return chat->Title;
    if (role == Qt::AccessibleDescriptionRole)
        return QStringLiteral("Удалить чат: клавиша Delete");
    if (role == SnippetRole || role == MatchStartRole || role == MatchLengthRole) {
        const auto it = m_snippets.find(chat.get());
        if (it == m_snippets.end())
            return {};
        return role == SnippetRole      ? QVariant(it->second.line)
               : role == MatchStartRole ? QVariant(it->second.matchStart)
                                        : QVariant(it->second.matchLength);
    }
    return {};
}

bool ChatListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto chat = chatAt(index.row());
    if (!chat || role != Qt::EditRole)
        return false;
    chat->Title = value.toString();
    m_rows[size_t(index.row())].title = chat->Title;
    Q_EMIT dataChanged(index, index, TitleRoles);
    return true;
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return QAbstractListModel::flags(index);
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}
