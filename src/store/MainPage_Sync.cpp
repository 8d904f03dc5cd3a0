// Another writer's changes of the chat file: the page's members that merge them in.
#include "app/MainPage.h"
#include "chatview/ConversationPanel.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatFileStore.h"
#include "store/ChatListModel.h"
#include "store/ChatMerge.h"
#include "store/ChatSync.h"
#include "store/MessageIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <unordered_map>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <unordered_set>

// Another version of the chat file (the file as another writer left it, or a conflict copy),
// read and merged with ours on a worker.
struct MergedVersion {
    ChatFileStore::Stamp stamp;
    std::optional<QString> error;
    bool missing = false;
    std::vector<ChatMerge::Snapshot> theirs;
    ChatMerge::Result merged;
};

namespace {

// The chats of a version; an error for one that cannot be merged whole.
std::optional<QString> readChats(const QString& path, const QString& name,
                                 std::vector<ChatMerge::Snapshot>& out) {
    const QByteArray bytes = ChatFileStore::readFile(path, name);
    // An empty file is a writer caught half-way, never all chats deleted.
    if (ChatFileCodec::isBlank(bytes))
        return QStringLiteral("файл пуст");
    ChatFileCodec::Decoded decoded = ChatFileCodec::decodeFile(bytes);
    // Half-written or damaged: merging it would take in only part of the other side.
    if (decoded.error || decoded.repaired)
        return decoded.error.value_or(QStringLiteral("в файле испорченные знаки"));
    std::vector<ChatPtr> chats;
    for (size_t i = 0; i < decoded.chats.size(); ++i) {
        if (!decoded.chats[i].hasTitle)
            decoded.chats[i].chat->Title = ChatFileCodec::defaultTitle(i);
        chats.push_back(decoded.chats[i].chat);
    }
    out = ChatFileCodec::snapshot(chats);
    return std::nullopt;
}

// The base with what was deleted here since it was read: a conflict copy's merge then takes
// away what was deleted here, unless the copy added to it.
std::vector<ChatMerge::Snapshot> withDeletions(const std::vector<ChatMerge::Snapshot>& base,
                                               const std::vector<MessageIdTracker::Deleted>& deleted) {
    std::vector<ChatMerge::Snapshot> out = base;
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < out.size(); ++i)
        at.emplace(ChatMerge::idOf(out[i]), i);
    for (const MessageIdTracker::Deleted& d : deleted) {
        const auto it = at.find(d.chatId);
        if (it == at.end()) {
            if (!d.wholeChat)
                continue;
            auto members = std::make_shared<Json>(d.members ? *d.members : Json::object());
            (*members)[ChatMerge::IdMember] = d.chatId;
            if (messageIds::anyId(d.entries))
                (*members)[messageIds::Member] = messageIds::format(d.entries);
            else
                members->erase(messageIds::Member);
            out.push_back({d.title, d.messages, d.encoded, std::move(members)});
            at.emplace(d.chatId, out.size() - 1);
            continue;
        }
        // Only the keys count in the base: the messages deleted here are added at its end.
        ChatMerge::Snapshot& s = out[it->second];
        std::vector<Message> messages = s.encoded ? s.encoded->decode() : s.messages;
        const Json* member = s.members && s.members->contains(messageIds::Member)
                                 ? &s.members->at(messageIds::Member)
                                 : nullptr;
        std::optional<std::vector<messageIds::Entry>> entries = messageIds::parse(member, messages.size());
        if (!entries && member)
            continue; // a list that does not hold: by text, as the merge then takes it
        if (!entries)
            entries.emplace(messages.size(), messageIds::None);
        std::unordered_set<std::string> ids;
        for (const messageIds::Entry& e : *entries)
            if (!messageIds::isNone(e))
                ids.insert(std::string(e.data(), messageIds::IdChars));
        for (size_t i = 0; i < d.messages.size(); ++i) {
            const messageIds::Entry& e = d.entries[i];
            if (!messageIds::isNone(e) && !ids.insert(std::string(e.data(), messageIds::IdChars)).second)
                continue;
            messages.push_back(d.messages[i]);
            entries->push_back(e);
        }
        auto members = std::make_shared<Json>(s.members ? *s.members : Json::object());
        if (messageIds::anyId(*entries))
            (*members)[messageIds::Member] = messageIds::format(*entries);
        s.messages = std::move(messages);
        s.encoded = nullptr;
        s.members = std::move(members);
    }
    return out;
}

// copyPath empty: the chat file, merged against the version last read or written here;
// otherwise a conflict copy, which may be older: against that base and what was deleted here.
// A merge is background work: its thread, and the threads that read the file for it, give way
// to the UI thread, which on a machine of few cores would otherwise wait for a turn.
void giveWayToTheUi() {
#ifdef Q_OS_LINUX
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 10);
#endif
}

MergedVersion readAndMerge(const QString& dataDir, const QString& copyPath, const ChatSync::Snapshots& base,
                           const std::vector<ChatMerge::Snapshot>& ours,
                           const std::vector<MessageIdTracker::Deleted>& deleted) {
    giveWayToTheUi();
    MergedVersion out;
    QString path = copyPath;
    if (path.isEmpty()) {
        const ChatFileStore store(dataDir);
        out.stamp = store.stamp();
        if (out.stamp.size < 0) {
            out.missing = true;
            return out;
        }
        path = store.contentPath();
    }
    try {
        out.error = readChats(
            path, copyPath.isEmpty() ? QStringLiteral("chats.json") : QFileInfo(path).fileName(), out.theirs);
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
    }
    if (out.error)
        return out;
    out.merged = copyPath.isEmpty() ? ChatMerge::merge(*base, ours, out.theirs)
                                    : ChatMerge::merge(withDeletions(*base, deleted), ours, out.theirs,
                                                       ChatMerge::Kind::ConflictCopy);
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

QCoro::Task<std::shared_ptr<MergedVersion>> MainPage::mergeVersionAsync(QString copyPath) {
    QPointer<MainPage> self(this);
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
        QCoro::Task<MergedVersion> reading = Worker::run(
            [dir = m_ctx.dataDir, copyPath, base = m_chatSync->base, ours = std::move(ours),
             deleted = copyPath.isEmpty() ? std::vector<MessageIdTracker::Deleted>()
                                          : m_chatSync->messageIds.deletedHere()] {
                return readAndMerge(dir, copyPath, base, ours, deleted);
            },
            m_ctx.startWorker);
        auto read = std::make_shared<MergedVersion>(co_await std::move(reading));
        if (!self)
            co_return std::shared_ptr<MergedVersion>();
        if (read->missing || read->error)
            co_return read;
        if (chatsFingerprint() != fingerprint || allChats != oursChats)
            continue;
        if (read->merged.oursChanged)
            applyMerged(read->merged, oursChats);
        co_return read;
    }
    co_return std::shared_ptr<MergedVersion>();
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
        const std::shared_ptr<MergedVersion> read = co_await mergeVersionAsync({});
        if (!self) {
            guard.dismiss();
            co_return;
        }
        if (!read)
            co_return;
        if (read->missing) {
            // Gone (deleted, or between a sync engine's steps): the next save writes ours.
            m_chatSync->known = read->stamp;
            _savedFingerprint.reset();
            co_return;
        }
        if (read->error) {
            if (!m_chatSync->unreadable || *m_chatSync->unreadable != read->stamp)
                AddError(
                    QStringLiteral("Файл чатов изменён другой программой, но прочитать его не удалось (%1); "
                                   "он не перезаписывается, пока его нельзя прочитать.")
                        .arg(*read->error));
            m_chatSync->unreadable = read->stamp;
            co_return;
        }
        m_chatSync->unreadable.reset();
        m_chatSync->known = read->stamp;
        m_chatSync->setBase(
            std::make_shared<const std::vector<ChatMerge::Snapshot>>(std::move(read->theirs)));
        if (allChats.empty()) {
            NewChat();
        } else if (read->merged.theirsDiffers) {
            _savedFingerprint.reset();
            SaveChatsAsync();
        } else {
            _savedFingerprint = chatsFingerprint();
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
            const std::shared_ptr<MergedVersion> read = co_await mergeVersionAsync(path);
            if (!self) {
                guard.dismiss();
                co_return;
            }
            if (!read)
                continue;
            if (read->error) {
                m_chatSync->toldCopies << path;
                AddError(QStringLiteral("Конфликтную копию файла чатов «%1» не удалось прочитать (%2); она "
                                        "оставлена как есть.")
                             .arg(QFileInfo(path).fileName(), *read->error));
                continue;
            }
            if (setCopyAside(path, m_chatSync->copiesFolder()))
                ++merged;
            else
                m_chatSync->toldCopies << path;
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
            // The messages replaced may hold the last reference to a whole file's text.
            Worker::letGo(
                std::exchange(chat->Messages, s.encoded ? MessageList(s.encoded) : MessageList(s.messages)));
        }
        chats.push_back(chat);
    }
    // Chats the merge took away were deleted elsewhere, not here: a conflict copy may bring
    // them back.
    if (m_chatSync) {
        std::unordered_set<const Chat*> kept;
        for (const ChatPtr& c : chats)
            kept.insert(c.get());
        for (const ChatPtr& c : before)
            if (!kept.count(c.get()))
                m_chatSync->messageIds.forget(c.get());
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
