/*
 * Draws each chat row as a title, an optional matching line and a delete cross, and edits the
 * title in place. The mouse and the Delete key both lead to deleteRow, which queues the deletion
 * until the view has finished with its event. An open title box is tagged with its chat instead of
 * relying on the row, so typing reaches the right chat even when rows move. The remembered box and
 * index let selectRow change the selection without closing the box, and closeEditor later brings
 * the current row back in line. Calls to the hooks stand behind a check that their owner is alive.
 */
#include "store/ChatListDelegate.h"

#include "store/ChatListModel.h"
#include "store/ChatTag.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace {

constexpr int DeleteWidth = 32;
constexpr int TitleInset = 8;
const QString DeleteGlyph = QStringLiteral("✕");
const QString DeleteText = QStringLiteral("Удалить чат");
// Dynamic properties of a title box.
constexpr const char* TitleAtStart = "titleAtStart";
// Set by the user's typing alone: QLineEdit does not emit textEdited for setText.
constexpr const char* TitleEdited = "titleEdited";

// The type is checked before the cast, since only mouse events may be read as QMouseEvent.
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

ChatListDelegate* ChatListDelegate::install(QListView* list, ChatListModel* model, Hooks hooks) {
    list->setModel(model);
    // Read before hooks is moved from. The model is set first because setModel gives the view a
    // new selection model, the one connected to below.
    QObject* owner = hooks.owner;
    auto* delegate = new ChatListDelegate(list, model, std::move(hooks));
    // The view does not take ownership of a delegate; this one lives as a child of the list.
    list->setItemDelegate(delegate);
    // Uniform heights keep a rebuild of thousands of items from measuring each one.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    list->installEventFilter(delegate);
    // The current row catches up with the selection (see selectRow); connected after the view,
    // which has let go of the box by then.
    QObject::connect(delegate, &QAbstractItemDelegate::closeEditor, delegate,
                     [delegate] { delegate->currentFollowsSelection(); });
    // With owner as the context, the connection goes when the owner does.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, owner, [delegate] {
        if (delegate->ownerAlive())
            delegate->m_hooks.selectionChanged();
    });
    return delegate;
}

// The owner is taken from m_hooks, as the parameter has been moved from by then, so m_hooks must
// stay declared before m_owner. The delete button is a plain QObject that just carries the tagged
// chat to the hook; the visible cross is painted.
ChatListDelegate::ChatListDelegate(QListView* list, ChatListModel* model, Hooks hooks)
    : QStyledItemDelegate(list), m_list(list), m_model(model), m_hooks(std::move(hooks)),
      m_owner(m_hooks.owner), m_deleteButton(new QObject(this)) {
    m_deleteButton->setObjectName(QStringLiteral("DeleteChatBtn"));
}

// Draws with the list's font and pixel ratio into an image that is thrown away, so the fonts
// needed for these letters and the cross are loaded before the first real paint.
void ChatListDelegate::warmUp(const QListView* list, const QString& letters) {
    const qreal ratio = list->devicePixelRatioF();
    QImage image(QSize(600, 40) * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setFont(list->font());
    const QFontMetrics metrics(list->font());
    painter.drawText(QRect(0, 0, 600, 20), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(letters, Qt::ElideRight, 560));
    painter.drawText(QRect(0, 20, 40, 20), Qt::AlignCenter, DeleteGlyph);
}

// QRect's right() is the last column inside, hence the + 1: an item 200 wide from 0 has right 199,
// and the cross covers 168 to 199. The title area ends at 167, so the two never overlap.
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
    // With the text emptied, the style draws just the background, selection and focus; the title
    // is drawn below, within its own area.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    painter->save();
    const bool selected = opt.state.testFlag(QStyle::State_Selected);
    const QPalette::ColorGroup group =
        opt.state.testFlag(QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(opt.font);
    QRect text = titleRect(opt.rect);
    const QString snippet = index.data(ChatListModel::SnippetRole).toString();
    // Depends on the mode and not on this row's snippet, so titles stay level across rows. In a
    // row 50 high the title gets 27, and the snippet starts at 23, overlapping the title's area by
    // 4.
    if (m_model->showsSnippets())
        text.setHeight(text.height() / 2 + 2);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(title, Qt::ElideRight, text.width()));
    if (!snippet.isEmpty())
        paintSnippet(painter, opt, titleRect(opt.rect).adjusted(0, text.height() - 4, 0, 0), snippet,
                     index.data(ChatListModel::MatchStartRole).toInt(),
                     index.data(ChatListModel::MatchLengthRole).toInt());
    painter->drawText(deleteRect(opt.rect), Qt::AlignCenter, DeleteGlyph);
    painter->restore();
}

// The list uses uniform sizes, so the answer must not depend on the index. A font height of 18
// gives 34, or 52 when snippets are shown.
QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int title = std::max(option.fontMetrics.height() + 16, 34);
    return QSize(TitleInset + DeleteWidth + 120,
                 m_model->showsSnippets() ? title + option.fontMetrics.height() : title);
}

// The matching line, dimmed, with the match in bold on the highlight colour.
void ChatListDelegate::paintSnippet(QPainter* painter, const QStyleOptionViewItem& opt, const QRect& rect,
                                    const QString& line, int matchStart, int matchLength) {
    painter->save();
    painter->setClipRect(rect);
    // Taken from the pen paint has set, so the dimmed colour suits selected and disabled rows as
    // well.
    QColor dim = painter->pen().color();
    dim.setAlphaF(0.7f);
    QFont bold = opt.font;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QString before = line.left(matchStart), match = line.mid(matchStart, matchLength),
                  after = line.mid(matchStart + matchLength);
    int x = rect.left();
    // drawText with a point takes the baseline. Height 24, ascent 14 and descent 4 give 17, so the
    // glyphs span 3 to 21, centred.
    const int baseline =
        rect.top() + (rect.height() + opt.fontMetrics.ascent() - opt.fontMetrics.descent()) / 2;
    painter->setPen(dim);
    painter->drawText(x, baseline, before);
    x += opt.fontMetrics.horizontalAdvance(before);
    // Measured in bold, as it is drawn; the plain width would let the rest of the line run into
    // the match.
    const int matchWidth = boldMetrics.horizontalAdvance(match);
    painter->fillRect(QRect(x, rect.top() + 2, matchWidth, rect.height() - 4),
                      opt.palette.color(QPalette::Highlight));
    painter->setFont(bold);
    painter->setPen(opt.palette.color(QPalette::HighlightedText));
    painter->drawText(x, baseline, match);
    x += matchWidth;
    painter->setFont(opt.font);
    painter->setPen(dim);
    painter->drawText(x, baseline,
                      opt.fontMetrics.elidedText(after, Qt::ElideRight, std::max(0, rect.right() - x)));
    painter->restore();
}

QWidget* ChatListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    auto* model = qobject_cast<const ChatListModel*>(index.model());
    const ChatPtr chat = model ? model->chatAt(index.row()) : nullptr;
    // Without an editor the view simply does not start editing.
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
    // Kept for openTitleBox, which checks that both still belong together before they are relied
    // on.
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
    // Written straight to the chat first, so the title is kept even when the row is no longer its
    // own; setData then goes through the model for a row that still matches.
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
    // Press and double click are swallowed as well as the release, so the cross neither selects
    // the row nor opens the title box; the release alone deletes.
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
    if (!ownerAlive() || !chat)
        return;
    const QString title = box->property(TitleAtStart).toString();
    ChatListModel* model = m_model;
    // A chat without a row in the model still gets its title back, directly; otherwise the change
    // goes through the model.
    const int row = model->rowOf(chat);
    if (row >= 0)
        model->setData(model->index(row), title, Qt::EditRole);
    else
        chat->Title = title;
}

// A closed editor is deleted later, so the pointer may outlast the editing. Asking the view which
// widget sits at the index tells whether the box is still in use.
QLineEdit* ChatListDelegate::openTitleBox() const {
    if (!m_titleBox || !m_titleIndex.isValid() || m_list->indexWidget(m_titleIndex) != m_titleBox)
        return nullptr;
    return m_titleBox;
}

void ChatListDelegate::leaveTitleBoxOfGoneChat(const std::vector<ChatPtr>& chats) {
    QLineEdit* box = openTitleBox();
    const ChatPtr chat = ChatTag::of(box);
    if (!ownerAlive() || !chat || !box->hasFocus())
        return;
    // Moving the focus to the list makes the box lose it in the ordinary way, so eventFilter sees
    // FocusOut and the title hook runs. A box whose chat is among chats keeps the focus.
    if (std::find(chats.begin(), chats.end(), chat) == chats.end())
        m_list->setFocus(Qt::OtherFocusReason);
}

void ChatListDelegate::selectRow(const QModelIndex& index) {
    QItemSelectionModel* selection = m_list->selectionModel();
    if (!index.isValid()) {
        selection->clear();
        return;
    }
    const QModelIndex current = m_list->currentIndex();
    // Changing the current index makes the view commit and close an open editor, so while the
    // current row is being edited only the selection moves.
    if (current != index && openTitleBox() && m_titleIndex == current)
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    else
        m_list->setCurrentIndex(index);
}

void ChatListDelegate::currentFollowsSelection() {
    QItemSelectionModel* selection = m_list->selectionModel();
    const QModelIndexList selected = selection->selectedIndexes();
    // NoUpdate moves the current index and leaves the selection as it is, so selectionChanged is
    // not emitted again.
    if (selected.size() == 1 && selected.first() != selection->currentIndex())
        selection->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
}

void ChatListDelegate::deleteRow(int row) {
    if (!ownerAlive())
        return;
    // The chat is looked up now and captured, because the row number may mean another chat by the
    // time the queued call runs.
    const ChatPtr chat = m_model->chatAt(row);
    if (!chat)
        return;
    // Deleting rebuilds the list; the view is still inside its mouse handler, so the deletion
    // runs right after it returns.
    QMetaObject::invokeMethod(
        this,
        [this, chat] {
            // Asked again, as the owner may have gone while the call was waiting in the queue.
            if (!ownerAlive())
                return;
            ChatTag::set(m_deleteButton, chat);
            m_hooks.deleteChat(m_deleteButton);
            // The tag is needed only during the hook; cleared, it no longer refers to the deleted
            // chat.
            ChatTag::set(m_deleteButton, nullptr);
        },
        Qt::QueuedConnection);
}

bool ChatListDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (ownerAlive() && watched == m_list) {
        auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        if (key && key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            deleteRow(m_list->currentIndex().row());
            return true;
        }
        // Must not fall through to the base filter, which treats the watched widget as an editor
        // and would act on Tab, Enter or a loss of focus in the list.
        return false;
    }
    if (auto* box = ownerAlive() ? qobject_cast<QLineEdit*>(watched) : nullptr) {
        auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
        // The hook gets each key first; one it handles reaches neither the cancel branch nor the
        // base class.
        if (key && m_hooks.titleKeyDown(watched, key))
            return true;
        if (key && key->matches(QKeySequence::Cancel)) {
            // The view closes the box without a commit and without a loss of focus that this
            // filter would see; a title that was edited is put back and saved.
            revertTitle(box);
            // The title is put back before the base class closes the box. The box stays valid for
            // the hook below, since the view deletes a closed editor later, not at once.
            const bool edited = box->property(TitleEdited).toBool();
            const bool handled = QStyledItemDelegate::eventFilter(watched, event);
            if (edited && ownerAlive())
                m_hooks.titleLostFocus(box);
            return handled;
        }
        // Runs before the base class commits and closes the box; the chat already holds the typed
        // title, as each edit was written at once.
        if (event->type() == QEvent::FocusOut)
            m_hooks.titleLostFocus(watched);
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}
