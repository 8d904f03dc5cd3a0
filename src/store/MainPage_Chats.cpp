// The chat file and the chat list: the page's members of the conversation store.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "platform/SplitView.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"
#include "store/ChatSync.h"
#include "store/ChatTag.h"
#include "store/DeletedChat.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

namespace {

QString loadFailureText(const ChatFileStore::Loaded& loaded, const QString& error) {
    QString text = QStringLiteral("Ошибка загрузки чатов: ") + error;
    if (!loaded.setAsidePath.isEmpty())
        text += QStringLiteral("\nПрежний файл чатов сохранён как «%1».").arg(loaded.setAsidePath);
    else if (!loaded.setAsideError.isEmpty())
        text += QLatin1Char('\n') + loaded.setAsideError;
    return text;
}

// The entry of a load that read the file only after replacing what was not text in it.
QString repairText(const ChatFileStore::Loaded& loaded) {
    QString text = QStringLiteral("В файле чатов были испорченные знаки, они заменены на «\uFFFD».");
    if (!loaded.setAsidePath.isEmpty())
        text += QStringLiteral(" Прежний файл чатов сохранён как «%1».").arg(loaded.setAsidePath);
    else if (!loaded.setAsideError.isEmpty())
        text += QLatin1Char('\n') + loaded.setAsideError;
    return text;
}

// The file work of the load, on a worker; a failure to read at all (a thread that cannot
// start, say) is kept as its message.
QCoro::Task<ChatFileRead> readChatFile(QString dataDir, Worker::Launcher startWorker) {
    ChatFileRead read;
    try {
        const ChatFileStore store(dataDir);
        QCoro::Task<std::pair<ChatFileStore::Loaded, ChatFileStore::Stamp>> reading = Worker::run(
            [store] {
                const ChatFileStore::Stamp before = store.stamp();
                ChatFileStore::Loaded loaded = store.load();
                // A file set aside is no longer there.
                const ChatFileStore::Stamp stamp = loaded.setAsidePath.isEmpty() ? before : store.stamp();
                return std::pair(std::move(loaded), stamp);
            },
            std::move(startWorker));
        std::tie(read.loaded, read.stamp) = co_await std::move(reading);
    } catch (const std::exception& e) {
        read.notRead = errorMessage(e);
    } catch (...) {
        read.notRead = QStringLiteral("неизвестная ошибка");
    }
    co_return read;
}

// Text of this size or more is decoded on a worker: about a millisecond per megabyte.
constexpr size_t OpenOnWorkerBytes = size_t(1) << 20;

const QString ChatFileNotReadText =
    QStringLiteral("файл чатов не удалось прочитать при запуске, и он не перезаписывается, "
                   "чтобы не потерять сохранённые чаты. Перезапустите Quillet.");

} // namespace

ChatPtr MainPage::chatAt(int row) const {
    return row >= 0 && row < int(allChats.size()) ? allChats[size_t(row)] : nullptr;
}

int MainPage::rowOfChat(const ChatPtr& chat) const {
    const auto it = std::find(allChats.begin(), allChats.end(), chat);
    return it == allChats.end() ? -1 : int(it - allChats.begin());
}

std::vector<QString> MainPage::chatTitles() const {
    std::vector<QString> out;
    out.reserve(allChats.size());
    for (const ChatPtr& c : allChats)
        out.push_back(c->Title);
    return out;
}

QCoro::Task<> MainPage::LoadChatsAsync() {
    QPointer<MainPage> self(this);
    try {
        // Saves queue behind the read, so none can replace a file that was not yet read. The
        // permit is held until the model is filled; a save that waits writes the model after that.
        AsyncLock::Guard guard = co_await _ioLock.lock();
        // A named task: gcc 12 miscompiles a capturing lambda inside a co_await expression.
        QCoro::Task<ChatFileRead> reading = readChatFile(m_ctx.dataDir, m_ctx.startWorker);
        _loadReading = true;
        warmUpWhileLoadingAsync();
        ChatFileRead read = co_await std::move(reading);
        if (!self) {
            guard.dismiss();
            co_return;
        }
        _loadReading = false;
        // An unloadable file may be replaced only once it is set aside.
        _chatFileRead = read.mayBeReplaced();
        const size_t readCount = read.loaded.content.chats.size();
        try {
            if (listFromChatFile(read)) {
                // The list is painted in a turn of its own and the first chat laid out in the
                // next, so that neither waits for the other: each is a stall of its own.
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self) {
                    guard.dismiss();
                    co_return;
                }
                showFirstChat(read);
            } else {
                fillFromChatFile(read);
            }
        } catch (const std::exception& e) {
            showLoadFailure(read, errorMessage(e));
        }
        startChatSync(read, readCount);
    } catch (...) {
        // Started and dropped by the constructor: nobody else could show this.
        if (self) {
            try {
                AddError(QStringLiteral("Ошибка загрузки чатов: неизвестная ошибка"));
            } catch (...) {
            }
        }
    }
}

void MainPage::fillFromChatFile(ChatFileRead& read) {
    if (read.notRead)
        throw UserError(*read.notRead);
    ChatFileStore::Loaded& loaded = read.loaded;
    bool addedChats = false;
    for (ChatFileCodec::DecodedChat& chat : loaded.content.chats) {
        if (!chat.hasTitle)
            chat.chat->Title = ChatFileCodec::defaultTitle(allChats.size());
        allChats.push_back(std::move(chat.chat));
        addedChats = true;
    }
    loaded.content.chats.clear();
    if (loaded.content.error)
        throw UserError(*loaded.content.error);
    if (allChats.empty())
        NewChat();
    else
        SwitchChat(0);
    RefreshChatsList();
    if (loaded.content.repaired)
        showRepair(read);
    // The model is what the file holds, unless a save is already due to write more.
    if (addedChats && _ioLock.waiting() == 0)
        _savedFingerprint = chatsFingerprint();
}

bool MainPage::listFromChatFile(ChatFileRead& read) {
    ChatFileStore::Loaded& loaded = read.loaded;
    if (read.notRead || loaded.content.error || loaded.content.chats.empty())
        return false;
    for (ChatFileCodec::DecodedChat& chat : loaded.content.chats) {
        if (!chat.hasTitle)
            chat.chat->Title = ChatFileCodec::defaultTitle(allChats.size());
        allChats.push_back(std::move(chat.chat));
    }
    loaded.content.chats.clear();
    // The list shows the first chat selected; it is the current one once it is shown.
    const int current = currentChatIndex;
    currentChatIndex = 0;
    RefreshChatsList();
    currentChatIndex = current;
    _firstChatPending = true;
    if (ChatsList->isVisible())
        ChatsList->viewport()->repaint();
    return true;
}

void MainPage::showFirstChat(const ChatFileRead& read) {
    // Unless the user has opened a chat or made a new one meanwhile.
    if (_firstChatPending && !allChats.empty())
        SwitchChat(0);
    _firstChatPending = false;
    if (read.loaded.content.repaired)
        showRepair(read);
    // The model is what the file holds, unless a save is already due to write more.
    if (_ioLock.waiting() == 0)
        _savedFingerprint = chatsFingerprint();
}

void MainPage::showRepair(const ChatFileRead& read) {
    const ChatFileStore::Loaded& loaded = read.loaded;
    // The original is kept, so the repaired text replaces it now: the next start reads it
    // without a repair and keeps no second copy.
    if (loaded.setAsidePath.isEmpty()) {
        AddError(repairText(loaded));
        return;
    }
    AddMessage(Speaker::System, repairText(loaded));
    if (_ioLock.waiting() == 0)
        SaveChatsAsync();
}

void MainPage::showLoadFailure(const ChatFileRead& read, const QString& error) {
    // The error is shown after the new chat: NewChat clears the conversation, which would
    // take the error with it.
    const QString text = loadFailureText(read.loaded, error);
    try {
        NewChat();
        RefreshChatsList();
    } catch (...) {
        // The load's own failure is the one to show.
    }
    AddError(text);
}

QCoro::Task<> MainPage::SaveChatsAsync() {
    QPointer<MainPage> self(this);
    auto guard = co_await _ioLock.lock();
    if (!self) {
        guard.dismiss();
        co_return;
    }
    if (!_chatFileRead) {
        // Writing now would replace chats that were never read.
        _lastSaveOk = false;
        AddError(QStringLiteral("Ошибка сохранения чатов: ") + ChatFileNotReadText);
        co_return;
    }
    try {
        // The snapshot is taken now, at this save's turn, on the UI thread.
        if (m_chatSync)
            m_chatSync->stampChats(allChats, false);
        auto snapshot = std::make_shared<const std::vector<ChatFileCodec::ChatSnapshot>>(
            ChatFileCodec::snapshot(allChats));
        const size_t fingerprint = chatsFingerprint();
        const ChatFileStore store(m_ctx.dataDir);
        // Never over another writer's version: it is merged first (MergeOutsideAsync).
        const std::optional<ChatFileStore::Stamp> expected =
            m_chatSync ? std::optional(m_chatSync->known) : std::nullopt;
        // Serialised and written on a worker; a named task, as in the load.
        QCoro::Task<ChatFileStore::Checked> writing = Worker::run(
            [store, snapshot, expected] {
                const ChatFileStore::Producer produce = [&snapshot](const ChatFileCodec::Sink& sink) {
                    ChatFileCodec::encodeTo(*snapshot, sink);
                };
                if (expected)
                    return store.saveChecked(produce, *expected);
                ChatFileStore::Checked out;
                out.error = store.save(produce);
                return out;
            },
            m_ctx.startWorker);
        const ChatFileStore::Checked saved = co_await std::move(writing);
        const std::optional<QString>& error = saved.error;
        if (!self) {
            guard.dismiss();
            co_return;
        }
        _lastSaveOk = !error && !saved.changedOutside;
        if (error) {
            AddError(QStringLiteral("Ошибка сохранения чатов: ") + *error);
        } else if (saved.changedOutside) {
            // Merged, then saved again; an unreadable one is left as it is until it changes.
            if (m_chatSync->outsideChanged())
                MergeOutsideAsync();
        } else {
            _savedFingerprint = fingerprint;
            if (m_chatSync) {
                m_chatSync->known = saved.written;
                m_chatSync->setBase(snapshot);
            }
        }
    } catch (const std::exception& e) {
        if (self) {
            _lastSaveOk = false;
            AddError(QStringLiteral("Ошибка сохранения чатов: ") + errorMessage(e));
        } else {
            guard.dismiss();
        }
    } catch (...) {
        if (self)
            _lastSaveOk = false;
        else
            guard.dismiss();
    }
}

QCoro::Task<> MainPage::FlushSavesAsync() {
    QPointer<MainPage> self(this);
    // Waiters pass in arrival order, so every save started before this has finished.
    auto guard = co_await _ioLock.lock();
    if (!self)
        guard.dismiss();
}

QCoro::Task<> MainPage::OpenMessagesAsync(ChatPtr chat) {
    QPointer<MainPage> self(this);
    const EncodedPtr encoded = chat->Messages.isDecoded() ? nullptr : chat->Messages.encoded();
    if (!encoded || encoded->text().size() < OpenOnWorkerBytes)
        co_return;
    // A named task, as in the load.
    QCoro::Task<std::vector<Message>> decoding =
        Worker::run([encoded] { return encoded->decode(); }, m_ctx.startWorker);
    std::vector<Message> items = co_await std::move(decoding);
    // The chat is held here, so the objects are taken even when the page is gone.
    chat->Messages.adoptDecoded(std::move(items), encoded.get());
    if (self && m_chatSync)
        m_chatSync->messageIds.noteDecoded(chat);
}

void MainPage::RefreshChatsList() {
    if (ChatsList->model() != m_chatListModel) {
        ChatListDelegate::Hooks hooks;
        hooks.owner = this;
        hooks.selectionChanged = [this] { ChatsList_SelectionChanged(); };
        hooks.deleteChat = [this](QObject* button) { DeleteChat_Click(button); };
        hooks.titleKeyDown = [this](QObject* box, QKeyEvent* e) { return ChatTitle_KeyDown(box, e); };
        hooks.titleLostFocus = [this](QObject* box) { ChatTitle_LostFocus(box); };
        ChatListDelegate::install(ChatsList, m_chatListModel, std::move(hooks));
    }
    auto* delegate = qobject_cast<ChatListDelegate*>(ChatsList->itemDelegate());
    delegate->leaveTitleBoxOfGoneChat(allChats);
    // Rows change in place, so a title box being edited stays open through the update.
    m_chatListModel->setRefreshing(true);
    m_chatListModel->sync(allChats);
    const bool listed = currentChatIndex >= 0 && currentChatIndex < int(allChats.size());
    delegate->selectRow(listed ? m_chatListModel->index(currentChatIndex) : QModelIndex());
    m_chatListModel->setRefreshing(false);
    applyChatFilter();
    ShowChatHeader();
}

void MainPage::NewChat() {
    _firstChatPending = false;
    auto chat = std::make_shared<Chat>();
    chat->Title = ChatFileCodec::defaultTitle(allChats.size());
    allChats.push_back(std::move(chat));
    currentChatIndex = int(allChats.size()) - 1;
    ChatPanel->clear();
    AddMessage(Speaker::System, QStringLiteral("Создан новый чат."));
    userMsgCount = 0;
    // A hint left detached by the clear would stop the new chat from showing its own.
    searchHintBubble.reset();
    ShowSearchHint();
    RefreshChatsList();
    SaveChatsAsync();
}

void MainPage::SwitchChat(int index) {
    if (index < 0 || index >= int(allChats.size()))
        return;
    _firstChatPending = false;
    currentChatIndex = index;
    ShowMessages(Current()->Messages);
    RemoveSearchHint();
    userMsgCount = HintDisappearAfter;
    ScrollToEnd();
    ShowChatHeader();
}

void MainPage::NewChatBtn_Click() {
    NewChat();
}

void MainPage::ChatsBtn_Click() {
    Split->setIsPaneOpen(!Split->IsPaneOpen());
}

void MainPage::ChatsList_SelectionChanged() {
    if (m_chatListModel->isRefreshing())
        return;
    const QModelIndexList selected = ChatsList->selectionModel()->selectedIndexes();
    const int index = selected.isEmpty() ? -1 : selected.first().row();
    if (index >= 0) {
        SwitchChat(index);
        ShowChatSearchMatch();
    }
}

void MainPage::DeleteChat_Click(QObject* sender) {
    const ChatPtr chat = ChatTag::of(sender);
    if (!chat)
        return;
    const auto it = std::find(allChats.begin(), allChats.end(), chat);
    if (it == allChats.end())
        return;
    m_deletedChat->remember(chat, int(it - allChats.begin()));
    m_deletedMessage.reset(); // only the latest deletion is taken back
    allChats.erase(it);
    if (allChats.empty()) {
        NewChat();
    } else {
        currentChatIndex = std::clamp(currentChatIndex, 0, int(allChats.size()) - 1);
        SwitchChat(currentChatIndex);
    }
    RefreshChatsList();
    SaveChatsAsync();
    showDeletionNotice(chat->Title);
}

void MainPage::ChatTitle_LostFocus(QObject*) {
    // A title box that closes with the title it had (Escape, or typed back) changed nothing.
    if (!chatsSaved())
        SaveChatsAsync();
}

bool MainPage::ChatTitle_KeyDown(QObject* sender, QKeyEvent* e) {
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return false;
    if (auto* control = qobject_cast<QWidget*>(sender))
        control->setFocus(Qt::MouseFocusReason);
    if (!chatsSaved())
        SaveChatsAsync();
    return true;
}
