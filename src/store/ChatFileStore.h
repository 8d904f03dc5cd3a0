#pragma once

#include "store/ChatFileCodec.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// "chats.json" and "chats.tmp" in the data folder: whole-file read, durable replace, and the
// setting aside of a file that cannot be loaded. Blocking; the page runs it on a worker.
class ChatFileStore {
public:
    explicit ChatFileStore(QString dir);

    enum class Presence { Missing, File, NotAFile };
    struct Loaded {
        ChatFileCodec::Decoded content;
        // Where an unloadable "chats.json" was moved to, or a copy of one that needed a repair
        // (content.repaired) was made (empty when neither happened).
        QString setAsidePath;
        // Why it could not be moved or copied (empty when it was, or did not need to be).
        QString setAsideError;
    };

    // Reads and decodes "chats.json". When the file cannot be read or decoded it is renamed
    // aside, so the save that follows cannot replace a history that was never read; when it was
    // read only after a repair, its bytes are copied aside before a save replaces them with the
    // repaired text. Never throws.
    Loaded load() const;
    // Writes "chats.tmp", flushes it to disk and puts it in the place of "chats.json"; returns the
    // failure's message, or nothing on success. "chats.json" keeps its old content on any
    // failure. The content comes whole, as chats to serialise (written while being made), or
    // from a producer that hands it to the sink piece by piece.
    using Producer = std::function<void(const ChatFileCodec::Sink&)>;
    std::optional<QString> save(const std::string& content) const;
    std::optional<QString> save(const std::vector<ChatFileCodec::ChatSnapshot>& chats) const;
    std::optional<QString> save(const Producer& produce) const;

    Presence presence(const QString& name) const;
    // How far a read may go: at most maxBytes (no limit when negative), and no further once
    // stop, asked between pieces (from several threads at once), says so.
    struct ReadBounds {
        qint64 maxBytes = -1;
        std::function<bool()> stop;
    };
    // Reads a whole regular file (a link to one reads as that file); anything else is refused
    // without waiting on it: a FIFO or a device would hold the reading thread or never end.
    // Throws UserError naming the file as name.
    static QByteArray readFile(const QString& path, const QString& name, const ReadBounds& bounds);
    static QByteArray readFile(const QString& path, const QString& name);
    // The same bytes, held where they cost this process least: a read-only mapping of the file
    // when nobody can change it under the mapping (platform/FileMapping), else read as above.
    // Held as long as the pointer is; a copy of the array must not outlive it.
    static std::shared_ptr<const QByteArray> readFileMapped(const QString& path, const QString& name,
                                                            const ReadBounds& bounds);
    static std::shared_ptr<const QByteArray> readFileMapped(const QString& path, const QString& name);
    // "name" in the data folder, whole; throws UserError.
    QByteArray readAll(const QString& name) const;
    // Moves "chats.json" (or, when it must stay, copies it) to a new name beside it, never an
    // existing one, and returns that; throws UserError.
    enum class Aside { Unreadable, Repaired };
    QString setAside(Aside why = Aside::Unreadable) const;

    QString path(const QString& name) const;

    // Tells one version of "chats.json" (a link followed) from another: a replace gives a new
    // inode, a write a new size or time. Size -1: there is no such file.
    struct Stamp {
        qint64 device = 0, inode = 0, size = -1, mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    static Stamp stampOf(const QString& path);
    // A save that leaves the file alone when it is no longer the version `expected` (another
    // writer changed it since it was read or written here); `written` is the new file's stamp.
    struct Checked {
        std::optional<QString> error;
        bool changedOutside = false;
        Stamp written;
    };
    Checked saveChecked(const Producer& produce, const Stamp& expected) const;
    // Where the chat file's content lives: "chats.json", or the file a link there leads to,
    // so that a save writes through the link and the link stays.
    QString contentPath() const;

    // Writes a file anywhere (an export, a copy of the history) the way the chat file is
    // written: a temporary file beside it, flushed, renamed over it; owner-only for a new
    // file. Returns the failure's message, or nothing on success.
    static std::optional<QString> writeFileTo(const QString& path, const Producer& produce);
    static std::optional<QString> writeFileTo(const QString& path, const std::string& content);

private:
    static std::shared_ptr<const QByteArray> readBytes(const QString& path, const QString& name,
                                                       const ReadBounds& bounds, bool mayMap);
    void writeDurably(const Producer& produce, const Stamp* expected = nullptr,
                      Stamp* written = nullptr) const;
    QString m_dir;
};

// What the load got of the file: its content, or why it could not be read at all.
struct ChatFileRead {
    ChatFileStore::Loaded loaded;
    std::optional<QString> notRead;
    // The version read (taken before the read, so a change meanwhile is seen after it).
    ChatFileStore::Stamp stamp;
    // Saves may write the file: it was read (or was not there), or, unloadable, is set aside.
    bool mayBeReplaced() const {
        return !notRead && (!loaded.content.error || !loaded.setAsidePath.isEmpty());
    }
};
