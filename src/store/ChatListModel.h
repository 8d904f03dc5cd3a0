#pragma once

#include "store/Chat.h"

#include <QAbstractListModel>
#include <unordered_map>
#include <vector>

// The chat list's model over the page's allChats. It holds its own rows, so what the view was
// told stays true while allChats changes; RefreshChatsList brings the rows up to date.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Makes the rows those of chats, matched by identity: rows of chats that are gone are
    // removed, new chats inserted, moved ones moved, and rows whose title changed are changed.
    // Never a reset, so an open title box, the selection and hidden rows stay with their chats.
    void sync(const std::vector<ChatPtr>& chats);
    ChatPtr chatAt(int row) const;
    // The chat's row, found by identity; -1 when it is not listed.
    int rowOf(const ChatPtr& chat) const;

    // Set while RefreshChatsList updates the list: the selection it sets is not the user's.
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
    struct Row {
        ChatPtr chat;
        // The title the view was last told of.
        QString title;
    };
    void syncMiddle(const std::vector<ChatPtr>& chats, int first, int oldEnd, int newEnd);
    void announceTitles();

    std::vector<Row> m_rows;
    bool m_refreshing = false;
    std::unordered_map<const Chat*, Snippet> m_snippets;
    bool m_showSnippets = false;
};
