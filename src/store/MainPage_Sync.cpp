// Another writer's changes of the chat file: the page's members that merge them in.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatFileStore.h"
#include "store/ChatListModel.h"
#include "store/ChatMerge.h"
#include "store/ChatSync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <unordered_map>

namespace {

struct OutsideRead {
    ChatFileStore::Stamp stamp;
    std::optional<QString> error;
    bool missing = false;
    std::vector<ChatMerge::Snapshot> theirs;
    ChatMerge::Result merged;
};

// Reads the file as another writer left it and merges it with ours, on a worker.
OutsideRead readAndMerge(const QString& dataDir, const ChatSync::Snapshots& base,
                         const std::vector<ChatMerge::Snapshot>& ours) {
    OutsideRead out;
    const ChatFileStore store(dataDir);
    out.stamp = store.stamp();
    if (out.stamp.size < 0) {
        out.missing = true;
        return out;
    }
    try {
        const QByteArray bytes = ChatFileStore::readFile(store.contentPath(), QStringLiteral("chats.json"));
        // An empty file is a writer caught half-way, never all chats deleted.
        if (ChatFileCodec::isBlank(bytes)) {
            out.error = QStringLiteral("файл пуст");
            return out;
        }
        ChatFileCodec::Decoded decoded = ChatFileCodec::decodeFile(bytes);
        // Half-written or damaged: merging it would take in only part of the other side.
        if (decoded.error || decoded.repaired) {
            out.error = decoded.error.value_or(QStringLiteral("в файле испорченные знаки"));
            return out;
        }
        std::vector<ChatPtr> chats;
        for (size_t i = 0; i < decoded.chats.size(); ++i) {
            if (!decoded.chats[i].hasTitle)
                decoded.chats[i].chat->Title = ChatFileCodec::defaultTitle(i);
            chats.push_back(decoded.chats[i].chat);
        }
        out.theirs = ChatFileCodec::snapshot(chats);
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
        return out;
    }
    out.merged = ChatMerge::merge(*base, ours, out.theirs);
    return out;
}

struct CopyRead {
    std::optional<QString> error;
    ChatMerge::Result merged;
};

// A conflict copy merged with ours: with no base, so nothing of either is taken away.
CopyRead readCopy(const QString& path, const std::vector<ChatMerge::Snapshot>& ours) {
    CopyRead out;
    try {
        const QByteArray bytes = ChatFileStore::readFile(path, QFileInfo(path).fileName());
        ChatFileCodec::Decoded decoded = ChatFileCodec::decodeFile(bytes);
        if (ChatFileCodec::isBlank(bytes) || decoded.error || decoded.repaired) {
            out.error = decoded.error.value_or(QStringLiteral("файл пуст или испорчен"));
            return out;
        }
        std::vector<ChatPtr> chats;
        for (size_t i = 0; i < decoded.chats.size(); ++i) {
            if (!decoded.chats[i].hasTitle)
                decoded.chats[i].chat->Title = ChatFileCodec::defaultTitle(i);
            chats.push_back(decoded.chats[i].chat);
        }
        out.merged = ChatMerge::merge({}, ours, ChatFileCodec::snapshot(chats));
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
    }
    return out;
}

// Moves a merged copy into the folder, under a name nothing there has.
bool setCopyAside(const QString& path, const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    const QString name = QFileInfo(path).fileName();
    for (int n = 1; n <= 100; ++n) {
        const QString target =
            QDir(folder).filePath(n == 1 ? name : QStringLiteral("%1-%2").arg(n).arg(name));
        if (QFileInfo::exists(target))
            continue;
        return QFile::rename(path, target);
    }
    return false;
}

ChatPtr chatOf(const ChatMerge::Snapshot& s) {
    auto chat = std::make_shared<Chat>();
    chat->Title = s.title;
    chat->Messages = s.encoded ? MessageList(s.encoded) : MessageList(s.messages);
    chat->Members = s.members;
    return chat;
}

} // namespace

void MainPage::startChatSync(const ChatFileRead& read, size_t readCount) {
    if (m_chatSync || !_chatFileRead)
        return;
    m_chatSync = new ChatSync(m_ctx.dataDir, this);
    m_chatSync->known = read.stamp;
    m_chatSync->shared = ChatSync::anyIdentity(allChats);
    // Chats read without an identity get one both machines agree on.
    m_chatSync->stampChats(allChats, true);
    // The base is what the file held: chats the load added (a new chat) are not in it.
    if (!read.loaded.content.error)
        m_chatSync->base = std::make_shared<const std::vector<ChatFileCodec::ChatSnapshot>>(
            ChatSync::snapshotOf(std::vector<ChatPtr>(
                allChats.begin(), allChats.begin() + std::min(allChats.size(), readCount))));
    connect(m_chatSync, &ChatSync::changed, this, [this] {
        if (m_chatSync->outsideChanged())
            MergeOutsideAsync();
        if (!m_chatSync->conflictCopies().isEmpty())
            MergeConflictCopiesAsync();
    });
    m_chatSync->watch();
    // A change while the load read the file, copies left while Quillet was closed.
    if (m_chatSync->outsideChanged())
        MergeOutsideAsync();
    if (!m_chatSync->conflictCopies().isEmpty())
        MergeConflictCopiesAsync();
}

QCoro::Task<> MainPage::MergeOutsideAsync() {
    QPointer<MainPage> self(this);
    try {
        auto guard = co_await _ioLock.lock();
        if (!self) {
            guard.dismiss();
            co_return;
        }
        if (!m_chatSync || !m_chatSync->outsideChanged())
            co_return;
        // From now on chats carry identities; those that have none yet get ones both machines agree on.
        if (!m_chatSync->shared) {
            m_chatSync->shared = true;
            m_chatSync->stampChats(allChats, true);
        }
        // The chats may change while the worker merges (an answer arrives): then once more.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_chatSync->stampChats(allChats, false);
            const size_t fingerprint = chatsFingerprint();
            std::vector<ChatMerge::Snapshot> ours = ChatSync::snapshotOf(allChats);
            const std::vector<ChatPtr> oursChats = allChats;
            QCoro::Task<OutsideRead> reading =
                Worker::run([dir = m_ctx.dataDir, base = m_chatSync->base,
                             ours = std::move(ours)] { return readAndMerge(dir, base, ours); },
                            m_ctx.startWorker);
            OutsideRead read = co_await std::move(reading);
            if (!self) {
                guard.dismiss();
                co_return;
            }
            if (read.missing) {
                // Gone (deleted, or between a sync engine's steps): the next save writes ours.
                m_chatSync->known = read.stamp;
                _savedFingerprint.reset();
                co_return;
            }
            if (read.error) {
                if (!m_chatSync->unreadable || *m_chatSync->unreadable != read.stamp)
                    AddError(QStringLiteral(
                                 "Файл чатов изменён другой программой, но прочитать его не удалось (%1); "
                                 "он не перезаписывается, пока его нельзя прочитать.")
                                 .arg(*read.error));
                m_chatSync->unreadable = read.stamp;
                co_return;
            }
            m_chatSync->unreadable.reset();
            if (chatsFingerprint() != fingerprint || allChats != oursChats)
                continue;

            const ChatMerge::Result& merged = read.merged;
            if (merged.oursChanged)
                applyMerged(merged, oursChats);
            m_chatSync->known = read.stamp;
            m_chatSync->base =
                std::make_shared<const std::vector<ChatMerge::Snapshot>>(std::move(read.theirs));
            if (allChats.empty()) {
                NewChat();
            } else if (merged.theirsDiffers) {
                _savedFingerprint.reset();
                SaveChatsAsync();
            } else {
                _savedFingerprint = chatsFingerprint();
            }
            co_return;
        }
    } catch (const std::exception& e) {
        if (self)
            AddError(QStringLiteral("Ошибка слияния чатов: ") + errorMessage(e));
    }
}

QCoro::Task<> MainPage::MergeConflictCopiesAsync() {
    QPointer<MainPage> self(this);
    try {
        auto guard = co_await _ioLock.lock();
        if (!self) {
            guard.dismiss();
            co_return;
        }
        if (!m_chatSync)
            co_return;
        int merged = 0;
        for (const QString& path : m_chatSync->conflictCopies()) {
            if (m_chatSync->toldCopies.contains(path))
                continue;
            if (!m_chatSync->shared) {
                m_chatSync->shared = true;
                m_chatSync->stampChats(allChats, true);
            }
            for (int attempt = 0; attempt < 5; ++attempt) {
                m_chatSync->stampChats(allChats, false);
                const size_t fingerprint = chatsFingerprint();
                std::vector<ChatMerge::Snapshot> ours = ChatSync::snapshotOf(allChats);
                const std::vector<ChatPtr> oursChats = allChats;
                QCoro::Task<CopyRead> reading = Worker::run(
                    [path, ours = std::move(ours)] { return readCopy(path, ours); }, m_ctx.startWorker);
                CopyRead read = co_await std::move(reading);
                if (!self) {
                    guard.dismiss();
                    co_return;
                }
                if (read.error) {
                    m_chatSync->toldCopies << path;
                    AddError(
                        QStringLiteral("Конфликтную копию файла чатов «%1» не удалось прочитать (%2); она "
                                       "оставлена как есть.")
                            .arg(QFileInfo(path).fileName(), *read.error));
                    break;
                }
                if (chatsFingerprint() != fingerprint || allChats != oursChats)
                    continue;
                if (read.merged.oursChanged)
                    applyMerged(read.merged, oursChats);
                if (setCopyAside(path, m_chatSync->copiesFolder()))
                    ++merged;
                else
                    m_chatSync->toldCopies << path;
                break;
            }
        }
        if (merged > 0) {
            AddMessage(
                Speaker::System,
                QStringLiteral(
                    "Конфликтные копии файла чатов (%1) объединены с чатами и перенесены в папку «%2».")
                    .arg(merged)
                    .arg(m_chatSync->copiesFolder()));
            _savedFingerprint.reset();
            SaveChatsAsync();
        }
    } catch (const std::exception& e) {
        if (self)
            AddError(QStringLiteral("Ошибка слияния чатов: ") + errorMessage(e));
    }
}

void MainPage::applyMerged(const ChatMerge::Result& merged, const std::vector<ChatPtr>& before) {
    const ChatPtr shown = Current();
    // The shown chat's messages before, when the merge changes them and they are made.
    std::optional<std::vector<Message>> shownBefore;
    bool reshow = false;
    std::vector<ChatPtr> chats;
    chats.reserve(merged.chats.size());
    for (size_t i = 0; i < merged.chats.size(); ++i) {
        const ChatMerge::Snapshot& s = merged.chats[i];
        if (merged.fromOurs[i] < 0) {
            chats.push_back(chatOf(s));
            continue;
        }
        const ChatPtr& chat = before[size_t(merged.fromOurs[i])];
        chat->Title = s.title;
        const bool sameMessages = s.encoded
                                      ? s.encoded == chat->Messages.encoded()
                                      : chat->Messages.isDecoded() && s.messages == chat->Messages.items();
        // The merge gives the members with the messages: the identities they hold are for those.
        if ((chat->Members != s.members || !sameMessages) && m_chatSync)
            m_chatSync->messageIds.forget(chat.get());
        chat->Members = s.members;
        if (!sameMessages) {
            if (chat == shown) {
                if (chat->Messages.isDecoded())
                    shownBefore = chat->Messages.items();
                else
                    reshow = true;
            }
            chat->Messages = s.encoded ? MessageList(s.encoded) : MessageList(s.messages);
        }
        chats.push_back(chat);
    }
    allChats = std::move(chats);
    const auto at = std::find(allChats.begin(), allChats.end(), shown);
    if (at != allChats.end()) {
        currentChatIndex = int(at - allChats.begin());
        if (reshow)
            SwitchChat(currentChatIndex);
        else if (shownBefore)
            showMergedMessages(*shownBefore);
    } else if (!allChats.empty()) {
        SwitchChat(std::clamp(currentChatIndex, 0, int(allChats.size()) - 1));
    } else {
        currentChatIndex = -1;
    }
    RefreshChatsList();
}

void MainPage::showMergedMessages(const std::vector<Message>& before) {
    const ChatPtr chat = Current();
    const std::vector<Message>& after = chat->Messages.items();
    if (after == before)
        return;
    // The messages that stay keep their bubbles (and the reader's place); only the others
    // come and go, where they belong.
    std::unordered_map<const Json*, size_t> kept;
    for (size_t i = 0; i < after.size(); ++i)
        kept.emplace(after[i].get(), i);
    for (size_t i = before.size(); i-- > 0;)
        if (!kept.count(before[i].get()))
            ChatPanel->removeMessage(chat.get(), int(i));
    std::unordered_map<const Json*, size_t> old;
    for (size_t i = 0; i < before.size(); ++i)
        old.emplace(before[i].get(), i);
    for (size_t i = 0; i < after.size(); ++i) {
        if (old.count(after[i].get()))
            continue;
        const Json& m = *after[i];
        ElementPtr bubble = MakeBubble(messageContent(m), speaker::ofRole(messageField(m, "role")));
        bubble->message = {chat.get(), int(i)};
        ChatPanel->insertMessage(chat.get(), int(i), {std::move(bubble)});
    }
}
