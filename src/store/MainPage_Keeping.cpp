// Keeping chats: the undo of a deletion, export of one chat, a copy of the whole history and
// its restore. The page's members; the work sits in ChatExport, DeletedChat and ChatFileStore.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatExport.h"
#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"
#include "store/ChatListModel.h"
#include "store/DeletedChat.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Each prefix is completed either by an error the worker's result carries or by the text of a
// caught exception.
const QString ExportFailed = QStringLiteral("Ошибка экспорта чата: ");
const QString CopyFailed = QStringLiteral("Ошибка сохранения копии чатов: ");
const QString RestoreFailed = QStringLiteral("Ошибка загрузки чатов из файла: ");

// Without a documents folder the bare name is returned, and the file dialog decides where it
// starts.
QString documentsPath(const QString& name) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir.isEmpty() ? name : QDir(dir).filePath(name);
}

// A cancelled dialog gives an empty path, which the callers take as the end of the operation.
// suggestedName counts only when saving; opening passes just the folder.
QString defaultChooser(QWidget* parent, const MainPage::FileChoice& choice) {
    if (choice.save)
        return QFileDialog::getSaveFileName(parent, choice.caption, documentsPath(choice.suggestedName),
                                            choice.filter);
    return QFileDialog::getOpenFileName(parent, choice.caption, documentsPath(QString()), choice.filter);
}

// Reads a chat file chosen by the user, bounded as the limit says and given up once stop is
// set; a failure to read it at all becomes the decode's error.
ChatFileCodec::Decoded readChosenFile(const QString& path, const std::shared_ptr<std::atomic<bool>>& stop) {
    const QString name = QFileInfo(path).fileName();
    ChatFileCodec::Decoded out;
    QByteArray bytes;
    try {
        bytes =
            ChatFileStore::readFile(path, name, {MainPage::RestoreLimit, [&stop] { return stop->load(); }});
    } catch (const UserError& e) {
        // Only a UserError becomes a result here. Any other exception leaves the function, past
        // the decode's error.
        out.error = e.message();
        return out;
    }
    // A read stopped at this point returns neither chats nor an error. LoadChatsFromFileAsync must
    // therefore test the same flag before it looks at the result, or it would report a file
    // without chats.
    if (stop->load())
        return out;
    // Tested before decoding, so that a blank file gets a message with its name instead of
    // whatever the decoder makes of it.
    if (ChatFileCodec::isBlank(bytes)) {
        out.error = QStringLiteral("файл «%1» пуст.").arg(name);
        return out;
    }
    return ChatFileCodec::decodeFile(std::move(bytes));
}

} // namespace

// Needs NewChatBtn, ChatsList, ChatPanel and the stop flag to exist already. It must itself run
// before initShortcuts, which adds an action to the menu of ChatsMenuBtn.
void MainPage::initKeeping() {
    m_deletedChat = std::make_unique<DeletedChat>();
    // The export, the copy, the restore and the import all ask for their path through this member,
    // so replacing it replaces the dialog for all four.
    chooseFile = [this](const FileChoice& choice) { return defaultChooser(this, choice); };
    // The program's end waits for the file work still running; a restore need not finish.
    const auto stop = [flag = m_restoreStop] { flag->store(true); };
    connect(qApp, &QCoreApplication::aboutToQuit, this, stop);
    // destroyed is emitted from QObject's destructor, when MainPage's own members are already
    // gone. That is why the lambda holds its own share of the flag and does not reach it through
    // this.
    connect(this, &QObject::destroyed, stop);

    ChatsList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ChatsList, &QWidget::customContextMenuRequested, this, &MainPage::ChatsList_ContextMenu);

    // The pane's menu, beside the new-chat button.
    ChatsMenuBtn = new QToolButton(this);
    ChatsMenuBtn->setObjectName(QStringLiteral("ChatsMenuBtn"));
    ChatsMenuBtn->setText(QStringLiteral("⋯"));
    ChatsMenuBtn->setToolTip(QStringLiteral("Копия и загрузка чатов"));
    ChatsMenuBtn->setAccessibleName(QStringLiteral("Меню чатов"));
    ChatsMenuBtn->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(ChatsMenuBtn);
    connect(menu->addAction(QStringLiteral("Сохранить копию всех чатов…")), &QAction::triggered, this,
            [this] { SaveChatsCopyAsync(); });
    connect(menu->addAction(QStringLiteral("Загрузить чаты из файла…")), &QAction::triggered, this,
            [this] { LoadChatsFromFileAsync(); });
    connect(menu->addAction(QStringLiteral("Импорт чатов…")), &QAction::triggered, this,
            [this] { ImportChatsAsync(); });
    menu->addSeparator();
    // The key is the page's shortcut below; the menu only names it.
    QAction* undo = menu->addAction(QStringLiteral("Вернуть удалённый чат\tCtrl+Z"));
    connect(undo, &QAction::triggered, this, &MainPage::UndoDeleteChat);
    connect(menu, &QMenu::aboutToShow, this, [this, undo] { undo->setEnabled(m_deletedChat->has()); });
    ChatsMenuBtn->setMenu(menu);
    // Puts the new-chat button and the menu button in one row where the button stood. The position
    // is taken before the removal, since indexOf gives -1 afterwards. If the parent has no box
    // layout, the button stays where it is.
    if (auto* pane = qobject_cast<QBoxLayout*>(NewChatBtn->parentWidget()->layout())) {
        const int at = pane->indexOf(NewChatBtn);
        pane->removeWidget(NewChatBtn);
        auto* row = new QHBoxLayout;
        row->setSpacing(pane->spacing());
        row->addWidget(NewChatBtn, 1);
        row->addWidget(ChatsMenuBtn);
        pane->insertLayout(at, row);
    }

    UndoDeleteBtn = new QPushButton(QStringLiteral("Вернуть"), this);
    UndoDeleteBtn->setObjectName(QStringLiteral("UndoDeleteBtn"));
    UndoDeleteBtn->setAccessibleName(QStringLiteral("Вернуть удалённый чат"));
    UndoDeleteBtn->setToolTip(QStringLiteral("Вернуть удалённый чат (Ctrl+Z)"));
    UndoDeleteBtn->hide();
    // Right below the list: a list at position 1 puts the button at 2. A list not found in this
    // layout gives -1, so the button goes to the top, at 0.
    if (auto* pane = qobject_cast<QBoxLayout*>(ChatsList->parentWidget()->layout()))
        pane->insertWidget(pane->indexOf(ChatsList) + 1, UndoDeleteBtn);
    connect(UndoDeleteBtn, &QPushButton::clicked, this, &MainPage::UndoDeleteChat);
    // The notice goes with the conversation it was shown in; so does the button.
    connect(ChatPanel, &ConversationPanel::cleared, UndoDeleteBtn, &QWidget::hide);

    // Ctrl+Z anywhere on the page but in a text box, which keeps its own undo.
    auto* undoKey = new QShortcut(QKeySequence::Undo, this);
    undoKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undoKey, &QShortcut::activated, this, &MainPage::UndoDeleteChat);
}

// Call it after any switch that clears the conversation: the panel's cleared signal hides the
// button again. The button can bring back only what m_deletedChat holds by then.
void MainPage::showDeletionNotice(const QString& title) {
    AddMessage(Speaker::System, QStringLiteral("Чат «%1» удалён.").arg(title));
    UndoDeleteBtn->show();
}

void MainPage::UndoDeleteChat() {
    // A message deleted since is the latest deletion.
    if (UndoDeleteMessage())
        return;
    // Hidden before the entry is looked at, so the button goes away even when there is no chat to
    // return.
    UndoDeleteBtn->hide();
    std::optional<DeletedChat::Entry> entry = m_deletedChat->take();
    if (!entry)
        return;
    // The list may have become shorter since the deletion. An index of 7 with 4 chats left becomes
    // 4, which is still valid for insert and puts the chat at the end.
    const int index = std::clamp(entry->index, 0, int(allChats.size()));
    allChats.insert(allChats.begin() + index, std::move(entry->chat));
    // The insertion moves the chats after it down by one, so currentChatIndex may name another
    // chat until this switch.
    SwitchChat(index);
    RefreshChatsList();
    SaveChatsAsync();
}

// A click below the last row gives no valid index and no menu. The actions hold the chat itself
// rather than its row, so they still export the right one if the list changes while the menu is
// open.
void MainPage::ChatsList_ContextMenu(const QPoint& at) {
    const QModelIndex index = ChatsList->indexAt(at);
    const ChatPtr chat = index.isValid() ? m_chatListModel->chatAt(index.row()) : nullptr;
    if (!chat)
        return;
    auto* menu = new QMenu(ChatsList);
    // popup returns at once, so the menu cannot be deleted here and has to delete itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("Экспорт в Markdown…")), &QAction::triggered, this,
            [this, chat] { ExportChatAsync(chat, true); });
    connect(menu->addAction(QStringLiteral("Экспорт в JSON…")), &QAction::triggered, this,
            [this, chat] { ExportChatAsync(chat, false); });
    menu->popup(ChatsList->viewport()->mapToGlobal(at));
}

// chat is taken by value: the coroutine keeps its own pointer, so the chat outlives a deletion
// from the list during the dialog or the writing.
QCoro::Task<> MainPage::ExportChatAsync(ChatPtr chat, bool markdown) {
    QPointer<MainPage> self(this);
    const QString path = chooseFile(
        {true, markdown ? QStringLiteral("Экспорт в Markdown") : QStringLiteral("Экспорт в JSON"),
         ChatExport::fileName(chat->Title, markdown ? QStringLiteral(".md") : QStringLiteral(".json")),
         markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("JSON (*.json)")});
    // The file dialog runs an event loop of its own, in which the page can be destroyed.
    if (path.isEmpty() || !self)
        co_return;
    try {
        // Messages are never changed once made, so the worker may read them while the chat goes on.
        Chat copy = *chat;
        // The copy is made before the worker starts, so a rename or a new message during the
        // writing does not reach the file.
        QCoro::Task<std::optional<QString>> writing = Worker::run(
            [path, markdown, copy = std::move(copy)] {
                return ChatFileStore::writeFileTo(path, markdown ? ChatExport::markdown(copy)
                                                                 : ChatExport::json(copy));
            },
            m_ctx.startWorker);
        const std::optional<QString> error = co_await std::move(writing);
        // A successful export says nothing; only an error is shown.
        if (self && error)
            AddError(ExportFailed + *error);
    } catch (const std::exception& e) {
        if (self)
            AddError(ExportFailed + errorMessage(e));
    }
}

QCoro::Task<> MainPage::SaveChatsCopyAsync() {
    QPointer<MainPage> self(this);
    const QString path = chooseFile({true, QStringLiteral("Сохранить копию всех чатов"),
                                     QStringLiteral("chats.json"), QStringLiteral("JSON (*.json)")});
    if (path.isEmpty() || !self)
        co_return;
    try {
        // In turn with the saves: the copy is what "chats.json" holds once those before it ended.
        AsyncLock::Guard guard = co_await _ioLock.lock();
        // The lock belongs to the page. With the page gone the guard must not release it, so it is
        // dismissed here and again after the writing.
        if (!self) {
            guard.dismiss();
            co_return;
        }
        // Taken only once the lock is held, so changes made while waiting are in the copy. The
        // guard then lives until the writing has ended.
        std::vector<ChatFileCodec::ChatSnapshot> snapshot = ChatFileCodec::snapshot(allChats);
        QCoro::Task<std::optional<QString>> writing = Worker::run(
            [path, snapshot = std::move(snapshot)] {
                // The encoder writes straight to the file's sink; no whole text is built here
                // first, as the export does.
                return ChatFileStore::writeFileTo(path, [&snapshot](const ChatFileCodec::Sink& sink) {
                    ChatFileCodec::encodeTo(snapshot, sink);
                });
            },
            m_ctx.startWorker);
        const std::optional<QString> error = co_await std::move(writing);
        if (!self) {
            guard.dismiss();
            co_return;
        }
        if (error)
            AddError(CopyFailed + *error);
    } catch (const std::exception& e) {
        if (self)
            AddError(CopyFailed + errorMessage(e));
    }
}

// Adds the file's chats to those held and replaces none. Unlike the import, it asks nothing
// between the reading and the append.
QCoro::Task<> MainPage::LoadChatsFromFileAsync() {
    QPointer<MainPage> self(this);
    const QString path = chooseFile({false, QStringLiteral("Загрузить чаты из файла"), QString(),
                                     QStringLiteral("JSON (*.json);;Все файлы (*)")});
    if (path.isEmpty() || !self)
        co_return;
    try {
        QCoro::Task<ChatFileCodec::Decoded> reading = Worker::run(
            [path, stop = m_restoreStop] { return readChosenFile(path, stop); }, m_ctx.startWorker);
        ChatFileCodec::Decoded read = co_await std::move(reading);
        if (!self || m_restoreStop->load())
            co_return;
        // A file read only in part adds nothing: half a history is not what the user chose.
        if (read.error) {
            AddError(RestoreFailed + *read.error);
            co_return;
        }
        if (read.chats.empty()) {
            AddMessage(Speaker::System,
                       QStringLiteral("В файле «%1» нет чатов.").arg(QFileInfo(path).fileName()));
            co_return;
        }
        for (ChatFileCodec::DecodedChat& chat : read.chats) {
            // Numbered by the list as it grows, titled chats included: with 3 chats held, a file
            // of untitled, titled, untitled passes 3 and then 5.
            if (!chat.hasTitle)
                chat.chat->Title = ChatFileCodec::defaultTitle(allChats.size());
            allChats.push_back(std::move(chat.chat));
        }
        // The chats went in at the end, so currentChatIndex still names the same chat and no
        // switch is needed.
        RefreshChatsList();
        SaveChatsAsync();
    } catch (const std::exception& e) {
        if (self)
            AddError(RestoreFailed + errorMessage(e));
    }
}
