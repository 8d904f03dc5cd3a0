#include "store/ChatListDelegate.h"

#include "app/MainPage.h"
#include "store/ChatListModel.h"
#include "store/ChatTag.h"

#include <QApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int DeleteWidth = 32;
constexpr int TitleInset = 8;
const QString DeleteGlyph = QStringLiteral("✕");
const QString DeleteText = QStringLiteral("Удалить чат");
// Dynamic properties of a title box.
constexpr const char* TitleAtStart = "titleAtStart";
constexpr const char* TitleEdited = "titleEdited";

bool isLeftMouse(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    default:
        return false;
    }
}

} // namespace

void ChatListDelegate::install(MainPage* page) {
    QListView* list = page->ChatsList;
    list->setModel(page->chatListModel());
    auto* delegate = new ChatListDelegate(page, list);
    list->setItemDelegate(delegate);
    // Uniform heights keep a rebuild of thousands of items from measuring each one.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    list->installEventFilter(delegate);
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, page,
                     [page] { page->ChatsList_SelectionChanged(); });
}

ChatListDelegate::ChatListDelegate(MainPage* page, QObject* parent)
    : QStyledItemDelegate(parent), m_page(page), m_deleteButton(new QObject(this)) {
    m_deleteButton->setObjectName(QStringLiteral("DeleteChatBtn"));
}

QRect ChatListDelegate::deleteRect(const QRect& item) {
    return QRect(item.right() - DeleteWidth + 1, item.top(), DeleteWidth, item.height());
}

QRect ChatListDelegate::titleRect(const QRect& item) {
    return item.adjusted(TitleInset, 0, -DeleteWidth, 0);
}

void ChatListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString title = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        opt.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    const QRect text = titleRect(opt.rect);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(title, Qt::ElideRight, text.width()));
    painter->drawText(deleteRect(opt.rect), Qt::AlignCenter, DeleteGlyph);
    painter->restore();
}

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(TitleInset + DeleteWidth + 120, std::max(option.fontMetrics.height() + 16, 34));
}

QWidget* ChatListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    auto* model = qobject_cast<const ChatListModel*>(index.model());
    const ChatPtr chat = model ? model->chatAt(index.row()) : nullptr;
    if (!chat)
        return nullptr;
    auto* box = new QLineEdit(parent);
    box->setObjectName(QStringLiteral("ChatTitle"));
    box->setAccessibleName(QStringLiteral("Название чата"));
    box->setFrame(false);
    ChatTag::set(box, chat);
    box->setProperty(TitleAtStart, chat->Title);
    // Two-way binding: every edit is in the chat at once, so any save sees it, even when the
    // list is rebuilt and the box closed while it is being edited.
    connect(box, &QLineEdit::textEdited, box, [chat, box](const QString& text) {
        chat->Title = text;
        box->setProperty(TitleEdited, true);
    });
    m_titleBox = box;
    m_titleIndex = index;
    return box;
}

void ChatListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = qobject_cast<QLineEdit*>(editor);
    const QString title = index.data(Qt::EditRole).toString();
    // Setting the same text again would move the cursor while the user types.
    if (box && box->text() != title)
        box->setText(title);
}

void ChatListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const {
    auto* box = qobject_cast<QLineEdit*>(editor);
    const ChatPtr chat = ChatTag::of(editor);
    auto* chats = qobject_cast<ChatListModel*>(model);
    if (!box || !chat)
        return;
    chat->Title = box->text();
    // The row may hold another chat by now; only the box's own chat is written.
    if (chats && chats->chatAt(index.row()) == chat)
        chats->setData(index, box->text(), Qt::EditRole);
}

void ChatListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    editor->setGeometry(titleRect(option.rect).adjusted(-4, 2, -2, -2));
}

bool ChatListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (isLeftMouse(event) &&
        deleteRect(option.rect).contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        // The press is taken too, so a click on the button does not first select its chat.
        if (event->type() == QEvent::MouseButtonRelease)
            deleteRow(index.row());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ChatListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && deleteRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), DeleteText, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void ChatListDelegate::revertTitle(QLineEdit* box) {
    const ChatPtr chat = ChatTag::of(box);
    if (!m_page || !chat)
        return;
    const QString title = box->property(TitleAtStart).toString();
    ChatListModel* model = m_page->chatListModel();
    const int row = model->rowOf(chat);
    if (row >= 0)
        model->setData(model->index(row), title, Qt::EditRole);
    else
        chat->Title = title;
}

ChatListDelegate::OpenTitle ChatListDelegate::closeTitleBox() {
    OpenTitle open;
    const ChatPtr chat = ChatTag::of(m_titleBox);
    if (!m_page || !chat)
        return open;
    // Only a box the list still shows; a closed one is already committed.
    if (!m_titleIndex.isValid() || m_page->ChatsList->indexWidget(m_titleIndex) != m_titleBox)
        return open;
    QLineEdit* box = m_titleBox;
    open.chat = chat;
    open.titleAtStart = box->property(TitleAtStart).toString();
    open.edited = box->property(TitleEdited).toBool();
    open.cursor = box->cursorPosition();
    open.selectionStart = box->selectionStart();
    open.selectionLength = box->selectionLength();
    if (box->hasFocus()) {
        // Through the box's own loss of focus, which commits and saves; the focus stays in
        // the list instead of moving on to whatever follows the hidden box.
        m_page->ChatsList->setFocus(Qt::OtherFocusReason);
    } else {
        Q_EMIT commitData(box);
        m_page->ChatTitle_LostFocus(box);
    }
    return open;
}

void ChatListDelegate::reopenTitleBox(const OpenTitle& open) {
    if (!m_page || !open.chat)
        return;
    const QModelIndex index = m_page->chatListModel()->index(m_page->chatListModel()->rowOf(open.chat));
    if (!index.isValid())
        return;
    m_page->ChatsList->scrollTo(index);
    m_page->ChatsList->edit(index);
    QLineEdit* box = qobject_cast<QLineEdit*>(m_page->ChatsList->indexWidget(index));
    if (!box)
        return;
    box->setProperty(TitleAtStart, open.titleAtStart);
    box->setProperty(TitleEdited, open.edited);
    // The view selects the whole text of a box it opens; the user's cursor goes back.
    if (open.selectionStart >= 0)
        box->setSelection(open.selectionStart, open.selectionLength);
    else
        box->setCursorPosition(open.cursor);
}

void ChatListDelegate::deleteRow(int row) {
    if (!m_page)
        return;
    const ChatPtr chat = m_page->chatListModel()->chatAt(row);
    if (!chat)
        return;
    // Deleting rebuilds the list; the view is still inside its mouse handler, so the deletion
    // runs right after it returns.
    QMetaObject::invokeMethod(
        this,
        [this, chat] {
            if (!m_page)
                return;
            ChatTag::set(m_deleteButton, chat);
            m_page->DeleteChat_Click(m_deleteButton);
            ChatTag::set(m_deleteButton, nullptr);
        },
        Qt::QueuedConnection);
}

bool ChatListDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (m_page && watched == m_page->ChatsList) {
        auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        if (key && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            deleteRow(m_page->ChatsList->currentIndex().row());
            return true;
        }
        return false;
    }
    if (auto* box = m_page ? qobject_cast<QLineEdit*>(watched) : nullptr) {
        auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        if (key && m_page->ChatTitle_KeyDown(watched, key))
            return true;
        if (key && key->matches(QKeySequence::Cancel)) {
            // The view closes the box without a commit and without a loss of focus that this
            // filter would see; a title that was edited is put back and saved.
            revertTitle(box);
            const bool edited = box->property(TitleEdited).toBool();
            const bool handled = QStyledItemDelegate::eventFilter(watched, event);
            if (edited && m_page)
                m_page->ChatTitle_LostFocus(box);
            return handled;
        }
        if (event->type() == QEvent::FocusOut)
            m_page->ChatTitle_LostFocus(watched);
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}
