#pragma once

#include "store/Chat.h"

#include <QAbstractListModel>
#include <unordered_map>
#include <vector>

// The chat list's model over the page's allChats: rebuilt by RefreshChatsList, cheap for
// thousands of chats.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Sets the items source (nullptr clears it).
    void setSource(std::vector<ChatPtr>* chats);
    std::vector<ChatPtr>* source() const { return m_chats; }
    ChatPtr chatAt(int row) const;
    // The chat's row, found by identity; -1 when it is not listed.
    int rowOf(const ChatPtr& chat) const;

    // Set while RefreshChatsList rebuilds the list: the selection it sets is not the user's.
    bool isRefreshing() const { return m_refreshing; }
    void setRefreshing(bool on) { m_refreshing = on; }

    // A line shown under a chat's title while the list is filtered by a search, with the
    // match marked.
    struct Snippet {
        QString line;
        int matchStart = 0;
        int matchLength = 0;
    };
    enum Role { SnippetRole = Qt::UserRole + 1, MatchStartRole, MatchLengthRole };
    // Replaces the snippets; filtered (on) rows are taller, with room for one.
    void setSnippets(std::unordered_map<const Chat*, Snippet> snippets, bool on);
    bool showsSnippets() const { return m_showSnippets; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<ChatPtr>* m_chats = nullptr;
    bool m_refreshing = false;
    std::unordered_map<const Chat*, Snippet> m_snippets;
    bool m_showSnippets = false;
};
