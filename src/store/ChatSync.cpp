/*
 * Watches the chat file for changes from outside and prepares the chats in memory for a three-way
 * merge. Watcher events restart a short timer, and its timeout renews the watches and emits
 * changed(). Stamps tell whether the file differs from the one last known. stampChats gives chats
 * their identities and rename times, measured against the base, and snapshotOf turns them into the
 * form the merge takes.
 */
#include "store/ChatSync.h"

#include "platform/Worker.h"
#include "store/ChatMerge.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {

const QString JsonName = QStringLiteral("chats.json");

} // namespace

ChatSync::ChatSync(QString dataDir, QObject* parent)
    : QObject(parent), m_dir(std::move(dataDir)), m_watcher(new QFileSystemWatcher(this)) {
    // A sync engine's replace comes as several events (the temporary file, the rename, the
    // folder); one look after they settle is enough.
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    // Watches are renewed before the signal: a file replaced by a rename drops out of the watcher
    // and must be added again.
    connect(&m_settle, &QTimer::timeout, this, [this] {
        watch();
        Q_EMIT changed();
    });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_settle.start(); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
}

void ChatSync::watch() {
    const ChatFileStore store(m_dir);
    QStringList paths{m_dir, store.path(JsonName)};
    const QString content = store.contentPath();
    // When the content lies elsewhere than chats.json in the data folder, that file and its folder
    // are watched too.
    if (content != store.path(JsonName))
        paths << content << QFileInfo(content).absolutePath();
    for (const QString& p : paths)
        if (QFileInfo::exists(p) && !m_watcher->files().contains(p) && !m_watcher->directories().contains(p))
            m_watcher->addPath(p);
}

void ChatSync::setBase(Snapshots next) {
    Worker::letGo(std::exchange(base, std::move(next)));
}

QString ChatSync::copiesFolder() const {
    return QFileInfo(ChatFileStore(m_dir).contentPath()).absolutePath() +
           QStringLiteral("/chats.sync-conflicts-merged");
}

QStringList ChatSync::conflictCopies() const {
    const QDir dir(QFileInfo(ChatFileStore(m_dir).contentPath()).absolutePath());
    QStringList out;
    for (const QString& name : dir.entryList({QStringLiteral("chats.sync-conflict-*.json")},
                                             QDir::Files | QDir::Hidden, QDir::Name))
        out << dir.filePath(name);
    return out;
}

bool ChatSync::outsideChanged() const {
    const ChatFileStore::Stamp now = ChatFileStore(m_dir).stamp();
    // A stamp held in unreadable counts as seen as well, so the same file is not reported again
    // until it changes once more.
    return now != known && (!unreadable || now != *unreadable);
}

bool ChatSync::anyIdentity(const std::vector<ChatPtr>& chats) {
    return std::any_of(chats.begin(), chats.end(), [](const ChatPtr& c) {
        const Json* id = chatMember(*c, ChatMerge::IdMember);
        return id && id->is_string();
    });
}

// Does nothing unless shared is set; when it is, base must be set too, as it is dereferenced. With
// read, a missing identity is derived from the content; otherwise the chat gets a new one.
void ChatSync::stampChats(const std::vector<ChatPtr>& chats, bool read) {
    if (!shared)
        return;
    std::unordered_map<std::string, const Snapshot*> inBase;
    for (const Snapshot& s : *base)
        inBase.emplace(ChatMerge::idOf(s), &s);
    // Counts chats with equal title and first message: the first is derived with occurrence 0, the
    // second with 1, so their identities differ.
    std::unordered_map<std::string, int> derived;
    for (const ChatPtr& chat : chats) {
        const Json* id = chatMember(*chat, ChatMerge::IdMember);
        if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            if (read) {
                const std::string first =
                    chat->Messages.empty()
                        ? std::string()
                        : ChatMerge::messageText({chat->Title, {chat->Messages.peek(0)}, nullptr, nullptr},
                                                 0);
                const std::string plain = ChatMerge::derivedId(chat->Title, first, 0);
                setChatMember(*chat, ChatMerge::IdMember,
                              ChatMerge::derivedId(chat->Title, first, derived[plain]++));
            } else {
                setChatMember(*chat, ChatMerge::IdMember, ChatMerge::newId());
            }
            continue;
        }
        const auto b = inBase.find(id->get_ref<const std::string&>());
        // A new title with the base's rename time is a rename not yet recorded. Once the time is
        // set it differs from the base's, so further calls leave it alone.
        if (b != inBase.end() && b->second->title != chat->Title &&
            ChatMerge::titled(*b->second) == ChatMerge::titled({chat->Title, {}, nullptr, chat->Members}))
            setChatMember(*chat, ChatMerge::TitledMember, QDateTime::currentMSecsSinceEpoch());
    }
    messageIds.stamp(chats);
}

std::vector<ChatSync::Snapshot> ChatSync::snapshotOf(const std::vector<ChatPtr>& chats) {
    std::vector<Snapshot> out;
    out.reserve(chats.size());
    for (const ChatPtr& chat : chats) {
        // A chat not yet decoded passes on its encoded text with an empty message list, which
        // spares decoding it just for a snapshot.
        if (!chat->Messages.isDecoded())
            out.push_back({chat->Title, {}, chat->Messages.encoded(), chat->Members});
        else
            out.push_back({chat->Title, chat->Messages.items(), nullptr, chat->Members});
    }
    return out;
}
