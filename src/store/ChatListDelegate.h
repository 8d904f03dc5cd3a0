#pragma once

#include "store/Chat.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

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

    // Before the list is updated to chats: a title box whose chat is gone and that has the
    // focus gives the focus to the list, so it closes as on any loss of focus (written and
    // saved) instead of passing the focus on to whatever follows the hidden box.
    void leaveTitleBoxOfGoneChat(const std::vector<ChatPtr>& chats);
    // Makes the row the list's selected and current one (none for an invalid index). Moving the
    // current row would close a title box open on another row, so while one is open only the
    // selection moves, and the current row follows when the box closes.
    void selectRow(const QModelIndex& index);

    // Paints the letters in the list's font, and the delete button's glyph, off the screen:
    // the first painted list finds them ready.
    static void warmUp(const QListView* list, const QString& letters);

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
    // The open title box, if the list still shows it.
    QLineEdit* openTitleBox() const;
    void currentFollowsSelection();

    QListView* m_list;
    ChatListModel* m_model;
    Hooks m_hooks;
    QPointer<QObject> m_owner;
    QObject* m_deleteButton;
    // The title box last made; the list shows at most one at a time.
    mutable QPointer<QLineEdit> m_titleBox;
    mutable QPersistentModelIndex m_titleIndex;
};
