#pragma once

#include "store/Chat.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

class ChatListModel;
class QKeyEvent;
class QLineEdit;
class QListView;

// One chat list item: the title box (an editor over the chat's Title) and a delete button
// painted at the item's right end. Items are painted, not made of widgets, so thousands of
// chats cost nothing; the title box exists only while a title is being edited.
class ChatListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // What the list's events call on their owner (the page's handlers). They are called only
    // while the owner object lives.
    struct Hooks {
        QObject* owner = nullptr;
        std::function<void()> selectionChanged;
        // Given the delete button, tagged with the chat to delete.
        std::function<void(QObject* button)> deleteChat;
        // Returns true when the key was handled.
        std::function<bool(QObject* titleBox, QKeyEvent* key)> titleKeyDown;
        std::function<void(QObject* titleBox)> titleLostFocus;
    };

    // Puts the model and a delegate on the list and wires its events.
    static ChatListDelegate* install(QListView* list, ChatListModel* model, Hooks hooks);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A title box that a rebuild of the list closes: what is needed to open it again.
    struct OpenTitle {
        ChatPtr chat;
        QString titleAtStart;
        bool edited = false;
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
    };
    // Before a rebuild: writes the open title box's text into its chat, starts the save its
    // loss of focus would start, and tells how to open it again.
    OpenTitle closeTitleBox();
    // After the rebuild: opens the box again on the same chat, where the user left it.
    void reopenTitleBox(const OpenTitle& open);

    static QRect deleteRect(const QRect& item);
    static QRect titleRect(const QRect& item);
    // The object passed to DeleteChat_Click as the delete button; its tag is the chat.
    QObject* deleteButton() const { return m_deleteButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void paintSnippet(QPainter* painter, const QStyleOptionViewItem& opt, const QRect& rect,
                             const QString& line, int matchStart, int matchLength);
    void deleteRow(int row);
    // Escape: the chat gets back the title it had when editing began.
    void revertTitle(QLineEdit* box);

    ChatListDelegate(QListView* list, ChatListModel* model, Hooks hooks);
    bool ownerAlive() const { return !m_owner.isNull(); }

    QListView* m_list;
    ChatListModel* m_model;
    Hooks m_hooks;
    QPointer<QObject> m_owner;
    QObject* m_deleteButton;
    // The title box last made; the list shows at most one at a time.
    mutable QPointer<QLineEdit> m_titleBox;
    mutable QPersistentModelIndex m_titleIndex;
};
