#pragma once

#include "store/ChatFileCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// Chats brought over from a file the user chose, told apart by content, not by name: our own
// chat file, the conversations export of OpenAI's web app ("conversations.json"), or our
// Markdown export of one chat. The file is only read. UI-free and blocking; the page runs it
// on a worker.
namespace ChatImport {

enum class Format { None, ChatFile, Conversations, Markdown };

struct Found {
    Format format = Format::None;
    // In the order they are to be appended.
    std::vector<ChatFileCodec::DecodedChat> chats;
    // How many conversations were left out, and for the first of them (at most ReasonsKept)
    // a line with the title and why: a file of countless broken ones holds no more memory.
    qsizetype skippedCount = 0;
    QStringList skipped;
    // Why nothing can be added at all; chats is empty then.
    std::optional<QString> error;
};

// The largest file read; a larger one is refused before a byte of it is read. The bytes are
// held once while the chats are made from them, so a read needs about twice the file's size.
constexpr qint64 Limit = qint64(2) << 30;
// Our own chat file is read as a restore reads it, within the restore's limit: a file not in
// the writer's form is parsed into a whole tree first.
constexpr qint64 ChatFileLimit = qint64(256) << 20;

constexpr qsizetype ReasonsKept = 5;

using Stop = std::function<bool()>;
// Reads a regular file (or a link to one) and what it holds; never throws.
Found readFile(const QString& path, const Stop& stop = {});
// The same on bytes already read; name is the file's name for the messages.
Found read(QByteArray bytes, const QString& name, const Stop& stop = {});

// What the user is shown before anything is added: «Найдено 214 чатов, 3 пропущено: …».
QString summary(const Found& found);
// "чат", "чата" or "чатов" for n.
QString chatsWord(qsizetype n);

} // namespace ChatImport
