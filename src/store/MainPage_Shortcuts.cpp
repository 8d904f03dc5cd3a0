// The page's keyboard: new chat, next and previous chat, rename, settings, copy the last
// answer, retry. Each key is a shortcut of the whole page; a text box keeps the keys it uses itself.
#include "app/MainPage.h"
#include "platform/SplitView.h"
#include "store/ChatListModel.h"
#include "store/ChatNavigation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

void MainPage::initShortcuts() {
    const auto on = [this](QKeySequence keys, auto handler) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, handler);
        return key;
    };
    on(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { NewChatBtn_Click(); });
    on(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { StepChat(1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] { StepChat(1); });
    // Shift+Tab arrives as Backtab, but X11 offers Ctrl+Shift+Tab (ISO_Left_Tab) as Ctrl+Shift+Tab
    // only; both forms are bound. Where a platform offers both, the two match at once and each is
    // told it is ambiguous: that still means this key.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)})
        connect(on(keys, [this] { StepChat(-1); }), &QShortcut::activatedAmbiguously, this,
                [this] { StepChat(-1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] { StepChat(-1); });
    on(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { Retry_Click(); });
    on(QKeySequence(Qt::Key_F2), [this] { RenameCurrentChat(); });
    on(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { SettingsBtn_Click(); });
    on(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { CopyLastAnswer(); });

    NewChatBtn->setToolTip(QStringLiteral("Новый чат (Ctrl+N)"));
    SettingsBtn->setToolTip(QStringLiteral("Настройки (Ctrl+,)"));
    ChatsList->setToolTip(QStringLiteral("Следующий и предыдущий чат: Ctrl+Tab и Ctrl+Shift+Tab или "
                                         "Ctrl+PgDown и Ctrl+PgUp\nПереименовать: F2\nУдалить: Delete\n"
                                         "Вернуть удалённый: Ctrl+Z"));
    connect(ChatsMenuBtn->menu()->addAction(QStringLiteral("Копировать последний ответ\tCtrl+Shift+C")),
            &QAction::triggered, this, [this] { CopyLastAnswer(); });
}

void MainPage::StepChat(int step) {
    const int row = ChatNavigation::neighbour(currentChatIndex, int(allChats.size()), step,
                                              [this](int r) { return ChatsList->isRowHidden(r); });
    if (row < 0 || row == currentChatIndex)
        return;
    // Through the list's selection, as a click: the switch follows from it.
    ChatsList->setCurrentIndex(m_chatListModel->index(row));
}

void MainPage::RenameCurrentChat() {
    if (currentChatIndex < 0 || currentChatIndex >= int(allChats.size()))
        return;
    if (!Split->IsPaneOpen())
        Split->setIsPaneOpen(true);
    const QModelIndex index = m_chatListModel->index(currentChatIndex);
    ChatsList->scrollTo(index);
    ChatsList->setFocus(Qt::ShortcutFocusReason);
    ChatsList->edit(index);
}

void MainPage::CopyLastAnswer() {
    const ChatPtr chat = Current();
    if (!chat)
        return;
    // From the end, message by message: a chat not yet opened is not decoded whole for this.
    const MessageList& messages = chat->Messages;
    for (size_t i = messages.size(); i-- > 0;) {
        const Message msg = messages.peek(i);
        if (messageField(*msg, "role") == QLatin1String("assistant")) {
            QGuiApplication::clipboard()->setText(messageContent(*msg));
            return;
        }
    }
}
