#pragma once

#include "store/ChatFileStore.h"
#include "store/MessageIdTracker.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;

// What the page knows of the chat file's versions, for telling another writer's change (a
// sync engine replacing the file) from its own: the version it last read or wrote, the chats as
// that version held them (the base of a merge), and a watch on the file, its folder (a replace
// gives a new inode) and a link's target.
class ChatSync : public QObject {
    Q_OBJECT
public:
    using Snapshot = ChatFileCodec::ChatSnapshot;
    using Snapshots = std::shared_ptr<const std::vector<Snapshot>>;

    ChatSync(QString dataDir, QObject* parent);

    ChatFileStore::Stamp known;
    // An outside version that could not be read: told once, never replaced, read again only
    // when it changes.
    std::optional<ChatFileStore::Stamp> unreadable;
    Snapshots base = std::make_shared<const std::vector<Snapshot>>();
    // Replaces the base; the old one, which may hold the last reference to a whole file's
    // text, is let go of on a thread of its own.
    void setBase(Snapshots next);
    // Another writer shares the file: it holds identities, or a change of another writer was
    // seen. Until then chats are written without identities, as before.
    bool shared = false;
    // Conflict copies that could not be read, told once each.
    QStringList toldCopies;
    // Conflict copies a sync engine left beside the chat file, and the folder they are moved to
    // once merged (beside them; nothing in it is ever deleted).
    QStringList conflictCopies() const;
    QString copiesFolder() const;

    // (Re)arms the watch; a replaced file is watched anew.
    void watch();
    // The file now is neither the version known here nor the unreadable one.
    bool outsideChanged() const;
    // Once the file is shared: gives each chat without an identity one (derived from what it
    // holds for chats read from the file, so that two machines agree; new for chats made here),
    // and a chat renamed since the base its rename time; and keeps the messages' identities.
    void stampChats(const std::vector<ChatPtr>& chats, bool read);
    // Keeps the identities of the chats' messages (once the file is shared).
    MessageIdTracker messageIds;
    static bool anyIdentity(const std::vector<ChatPtr>& chats);
    // The chats as a merge takes them: the message objects the chats hold where they are made.
    static std::vector<Snapshot> snapshotOf(const std::vector<ChatPtr>& chats);

    QString dataDir() const { return m_dir; }

Q_SIGNALS:
    // The file or its folder changed; several changes in a moment come as one.
    void changed();

private:
    QString m_dir;
    QFileSystemWatcher* m_watcher;
    QTimer m_settle;
};
