#include "store/ChatListModel.h"

#include <algorithm>

void ChatListModel::setSource(std::vector<ChatPtr>* chats) {
    beginResetModel();
    m_chats = chats;
    endResetModel();
}

ChatPtr ChatListModel::chatAt(int row) const {
    if (!m_chats || row < 0 || row >= int(m_chats->size()))
        return nullptr;
    return (*m_chats)[size_t(row)];
}

int ChatListModel::rowOf(const ChatPtr& chat) const {
    if (!m_chats || !chat)
        return -1;
    const auto it = std::find(m_chats->begin(), m_chats->end(), chat);
    return it == m_chats->end() ? -1 : int(it - m_chats->begin());
}

void ChatListModel::setSnippets(std::unordered_map<const Chat*, Snippet> snippets, bool on) {
    // The rows' height changes with on: the view lays them out again.
    Q_EMIT layoutAboutToBeChanged();
    m_snippets = std::move(snippets);
    m_showSnippets = on;
    Q_EMIT layoutChanged();
}

int ChatListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_chats ? 0 : int(m_chats->size());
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
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags ChatListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return QAbstractListModel::flags(index);
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}
