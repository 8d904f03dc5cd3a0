#pragma once

#include "store/Chat.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

class MainPage;
class QLineEdit;

// One chat list item: the title box (an editor over the chat's Title) and a delete button
// painted at the item's right end. Items are painted, not made of widgets, so thousands of
// chats cost nothing; the title box exists only while a title is being edited.
class ChatListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Puts the model and this delegate on the page's ChatsList and wires its events.
    static void install(MainPage* page);

    explicit ChatListDelegate(MainPage* page, QObject* parent);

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
    void deleteRow(int row);
    // Escape: the chat gets back the title it had when editing began.
    void revertTitle(QLineEdit* box);

    QPointer<MainPage> m_page;
    QObject* m_deleteButton;
    // The title box last made; the list shows at most one at a time.
    mutable QPointer<QLineEdit> m_titleBox;
    mutable QPersistentModelIndex m_titleIndex;
};
