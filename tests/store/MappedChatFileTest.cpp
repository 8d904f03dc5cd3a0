// The chat file's bytes are held through a mapping of the file: the chats kept as their text
// cost this process no memory of its own, stay exactly as read whatever another program does to
// the file, are saved byte for byte, and let the mapping go with the last of them.
#include "StoreFixture.h"

#include "FileLeases.h"
#include "chatview/ConversationView.h"
#include "platform/FileMapping.h"
#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"
#include "store/ChatSearch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sanitizer's allocator and shadow memory grow the process's own memory with everything it
// does, so its figures say nothing there about what the chats hold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool OwnMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool OwnMemoryIsMeaningful = false;
#else
constexpr bool OwnMemoryIsMeaningful = true;
#endif
#else
constexpr bool OwnMemoryIsMeaningful = true;
#endif

// A "Name:  1234 kB" line of /proc/self/status, in bytes.
qint64 statusBytes(const QByteArray& field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Chats in the writer's own form: numbered texts, so a changed or missing page shows.
std::vector<ChatFileCodec::ChatSnapshot> someChats(int chats, int messages, int repeat) {
    std::vector<ChatFileCodec::ChatSnapshot> out;
    for (int c = 0; c < chats; ++c) {
        ChatFileCodec::ChatSnapshot chat{QStringLiteral("Чат %1").arg(c), {}};
        for (int m = 0; m < messages; ++m)
            chat.messages.push_back(MakeMsg(m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                            QStringLiteral("%1.%2 текст ").arg(c).arg(m).repeated(repeat)));
        out.push_back(std::move(chat));
    }
    return out;
}

QByteArray bytesOf(const std::vector<ChatFileCodec::ChatSnapshot>& chats) {
    return QByteArray::fromStdString(ChatFileCodec::encode(chats));
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<ChatPtr> chatsOf(const ChatFileStore::Loaded& loaded) {
    std::vector<ChatPtr> out;
    for (const auto& c : loaded.content.chats)
        out.push_back(c.chat);
    return out;
}

// What a save of these chats writes.
QByteArray savedForm(const std::vector<ChatPtr>& chats) {
    return QByteArray::fromStdString(ChatFileCodec::encode(ChatFileCodec::snapshot(chats)));
}

// Another program writing the chat file in place.
struct OutsideWriter {
    const char* what;
    QString program;
    QStringList arguments; // the file's path is appended
    QByteArray input;
};

std::vector<OutsideWriter> outsideWriters() {
    return {
        {"rewritten shorter (open for writing with truncation)",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("printf '[]' > \"$0\"")},
         {}},
        {"truncated to half a page",
         QStringLiteral("perl"),
         {QStringLiteral("-e"), QStringLiteral("truncate($ARGV[0], 2000) or die $!")},
         {}},
        {"overwritten in place without truncation",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("dd of=\"$0\" conv=notrunc status=none")},
         QByteArray(8192, 'X')},
    };
}

// Runs the writer to its end; false when it did not finish or failed.
bool runWriter(const OutsideWriter& w, const QString& path) {
    QProcess p;
    p.start(w.program, w.arguments + QStringList{path});
    if (!p.waitForStarted())
        return false;
    p.write(w.input);
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// The kept text of a loaded file lies in the file's mapping: this process's own memory grows by
// a fraction of the file, and the mapping with its lease goes with the last chat that holds it.
TEST(MappedChatFileTest, TheChatsOfALoadedFileCostNoMemoryOfTheirOwnAndLetTheMappingGo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray original = bytesOf(someChats(40, 500, 100));
    ASSERT_GT(original.size(), 32 << 20);
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    ASSERT_TRUE(writeBytes(path, original));
    const int before = fileMapping::held();
    const qint64 anonBefore = statusBytes("RssAnon");
    ASSERT_GE(anonBefore, 0);
    {
        const ChatFileStore::Loaded loaded = ChatFileStore(dir.path()).load();
        ASSERT_FALSE(loaded.content.error);
        ASSERT_EQ(loaded.content.chats.size(), 40u);
        const qint64 grown = statusBytes("RssAnon") - anonBefore;
        if (OwnMemoryIsMeaningful) {
            EXPECT_LT(grown, original.size() / 8) << "grew by " << (grown >> 20) << " MiB";
        }
        EXPECT_EQ(fileMapping::held(), before + 1);
        EXPECT_TRUE(leaseHeld(path));
        EXPECT_EQ(savedForm(chatsOf(loaded)), original);
    }
    EXPECT_EQ(fileMapping::held(), before);
    EXPECT_FALSE(leaseHeld(path));
}

// Another program changing the file in place while its chats are held: they stay as read, a
// save writes them byte for byte, and nothing crashes reading them to their end.
TEST(MappedChatFileTest, AnotherProgramWritingTheFileInPlaceChangesNoChatHeld) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray original = bytesOf(someChats(3, 300, 20));
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    const ChatFileStore store(dir.path());
    for (const OutsideWriter& w : outsideWriters()) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(writeBytes(path, original));
        const ChatFileStore::Loaded loaded = store.load();
        ASSERT_FALSE(loaded.content.error);
        ASSERT_TRUE(leaseHeld(path));
        ASSERT_TRUE(runWriter(w, path));
        EXPECT_NE(fileBytes(path), original) << "the writer wrote";
        EXPECT_FALSE(leaseHeld(path));
        const std::vector<ChatPtr> chats = chatsOf(loaded);
        // Every message made from its text, as opening the chats does.
        for (const ChatPtr& c : chats)
            for (size_t i = 0; i < c->Messages.size(); ++i)
                EXPECT_FALSE(messageContent(*c->Messages.peek(i)).isEmpty());
        EXPECT_EQ(savedForm(chats), original);
        ASSERT_EQ(store.save(ChatFileCodec::snapshot(chats)), std::nullopt);
        EXPECT_EQ(fileBytes(path), original);
    }
}

// Our own save renames a new file over the mapped one: the old mapping stays valid for the
// chats that hold it, the save writes the bytes it holds, and it goes with the last of them.
TEST(MappedChatFileTest, ASaveOverTheMappedFileKeepsItsBytesUntilTheChatsGo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray original = bytesOf(someChats(5, 100, 30));
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    ASSERT_TRUE(writeBytes(path, original));
    const ChatFileStore store(dir.path());
    const int before = fileMapping::held();
    {
        ChatFileStore::Loaded loaded = store.load();
        std::vector<ChatPtr> chats = chatsOf(loaded);
        ASSERT_EQ(store.save(ChatFileCodec::snapshot(chats)), std::nullopt);
        EXPECT_EQ(fileBytes(path), original) << "saved verbatim from the mapping";
        EXPECT_TRUE(mapsDeletedFile(path)) << "the replaced file is still mapped";
        ASSERT_EQ(store.save(ChatFileCodec::snapshot(chats)), std::nullopt);
        EXPECT_EQ(fileBytes(path), original);
        // A change of one chat lets go of nothing while the others still hold the bytes.
        chats[0]->Messages.push_back(MakeMsg(QStringLiteral("user"), QStringLiteral("ещё")));
        EXPECT_EQ(fileMapping::held(), before + 1);
        loaded = {};
        for (const ChatPtr& c : chats)
            c->Messages = MessageList::Items();
        EXPECT_EQ(fileMapping::held(), before);
        EXPECT_FALSE(mapsDeletedFile(path));
    }
}

// A save writes the chats kept as their text from the mapped pages; they go back to the page
// cache after it, and what was written is what was read.
TEST(MappedChatFileTest, ASaveHandsBackThePagesItWroteFrom) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray original = bytesOf(someChats(10, 1000, 60));
    ASSERT_GT(original.size(), 8 << 20);
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    ASSERT_TRUE(writeBytes(path, original));
    const ChatFileStore store(dir.path());
    const ChatFileStore::Loaded loaded = store.load();
    const std::vector<ChatPtr> chats = chatsOf(loaded);
    EXPECT_LT(residentOfMappedFile(path), original.size() / 8) << "the load's check handed back";
    ASSERT_EQ(savedForm(chats), original); // reads every page
    EXPECT_GT(residentOfMappedFile(path), original.size() / 2);
    ASSERT_EQ(store.save(ChatFileCodec::snapshot(chats)), std::nullopt);
    EXPECT_EQ(fileBytes(path), original);
    EXPECT_GE(residentOfMappedFile(path), 0) << "still mapped, under the replaced name";
    EXPECT_LT(residentOfMappedFile(path), original.size() / 8);
}

// The search folds every chat kept as its text from the mapped pages; they go back after it.
TEST(MappedChatFileTest, ASearchHandsBackThePagesItFoldedFrom) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray original = bytesOf(someChats(10, 1000, 60));
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    ASSERT_TRUE(writeBytes(path, original));
    const ChatFileStore::Loaded loaded = ChatFileStore(dir.path()).load();
    std::vector<ChatSearch::Source> sources;
    for (const ChatPtr& c : chatsOf(loaded))
        sources.push_back({c, c->Title, {}, c->Messages.encoded()});
    ASSERT_TRUE(sources.back().encoded);
    EXPECT_LT(residentOfMappedFile(path), original.size() / 8);
    ChatSearch search;
    const std::atomic<bool> cancelled = false;
    const auto hits = search.run(sources, QStringLiteral("9.999 ТЕКСТ"), cancelled);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u) << "the last message of the last chat";
    EXPECT_EQ(hits->front().message, 999);
    EXPECT_LT(residentOfMappedFile(path), original.size() / 8);
}

// Files that are no chat file's bytes load as they always have: the mapping changes nothing.
TEST(MappedChatFileTest, BadFilesLoadAsBefore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("chats.json"));
    const QString notAFile = QStringLiteral("Не удалось прочитать файл «chats.json»: это не файл.");
    struct Case {
        const char* what;
        std::function<bool()> make;
        QString error; // empty: loads with no chats
        bool setAside;
    };
    const Case cases[] = {
        {"empty", [&] { return writeBytes(path, {}); }, {}, false},
        {"only white space", [&] { return writeBytes(path, " \n\t "); }, {}, false},
        {"huge and sparse",
         [&] {
             QFile f(path);
             return f.open(QIODevice::WriteOnly) && f.resize(qint64(256) << 20);
         },
         QStringLiteral("Неверный JSON"), true},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, notAFile, false},
        {"a link to a device", [&] { return QFile::link(QStringLiteral("/dev/zero"), path); }, notAFile,
         false},
        {"a folder", [&] { return QDir().mkpath(path); }, notAFile, false},
    };
    const int before = fileMapping::held();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        ASSERT_TRUE(c.make());
        const ChatFileStore::Loaded loaded = ChatFileStore(dir.path()).load();
        EXPECT_TRUE(loaded.content.chats.empty());
        if (c.error.isEmpty())
            EXPECT_EQ(loaded.content.error, std::nullopt);
        else
            EXPECT_TRUE(loaded.content.error && loaded.content.error->startsWith(c.error))
                << loaded.content.error.value_or(QString()).toStdString();
        EXPECT_EQ(!loaded.setAsidePath.isEmpty(), c.setAside);
        EXPECT_EQ(fileMapping::held(), before) << "nothing kept holds the bytes";
    }
}

namespace {

class MappedChatFilePageTest : public StoreFixture {};

} // namespace

// The page holds a long chat read from the file; another program cuts the file short under it.
// Every message still reads as it was (past where the file now ends too), the page tells of
// the unreadable outside version, and once that is gone the next save writes the chats whole.
TEST_F(MappedChatFilePageTest, AFileCutShortUnderThePageChangesNothingShownOrSaved) {
    const std::vector<ChatFileCodec::ChatSnapshot> chats = someChats(1, 2000, 20);
    const QByteArray original = bytesOf(chats);
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(original));
    ASSERT_EQ(chat(0)->Messages.size(), 2000u);
    ASSERT_TRUE(leaseHeld(chatsPath()));
    ASSERT_TRUE(runWriter({"cut",
                           QStringLiteral("perl"),
                           {QStringLiteral("-e"), QStringLiteral("truncate($ARGV[0], 100) or die $!")},
                           {}},
                          chatsPath()));
    ASSERT_TRUE(waitUntil([&] {
        return !panelTextsStartingWith(QStringLiteral("Файл чатов изменён другой программой")).isEmpty();
    })) << panelJoined().toStdString();
    // Every bubble made, from the first message on, and read.
    const std::vector<QString> shown = panelTexts();
    const std::set<QString> texts(shown.begin(), shown.end());
    for (size_t i = 0; i < chats[0].messages.size(); ++i)
        EXPECT_TRUE(texts.count(messageContent(*chats[0].messages[i]))) << i;
    // Once the unreadable version is gone, a save may write the file again.
    ASSERT_TRUE(QFile::remove(chatsPath()));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(chatsPath()) && waited.elapsed() < 20000) {
        save();
        waitUntil([&] { return QFile::exists(chatsPath()); }, 100);
    }
    ASSERT_TRUE(QFile::exists(chatsPath()));
    flushSaves();
    const Json saved = chatsFileJson();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["messages"], json::parse(bytesOf(chats))[0]["messages"]);
}

// Opening a long chat guesses every message's height from its text, and scrolling through it
// reads every message: neither leaves the file's pages resident in this process.
TEST_F(MappedChatFilePageTest, ALongChatOpenedAndScrolledThroughLeavesLittleOfTheFileResident) {
    // Large enough that the few huge pages of the file the view reads at a time are a small
    // part of it.
    const QByteArray original = bytesOf(someChats(1, 20000, 100));
    ASSERT_GT(original.size(), 32 << 20);
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(original));
    ConversationView* view = page->ChatScroll;
    ASSERT_TRUE(waitUntil([&] { return !view->isMeasuringInBackground(); }, 60000));
    EXPECT_LT(residentOfMappedFile(chatsPath()), original.size() / 4) << "after the guesses";
    // From the end to the top, a screen's worth of steps at a time.
    QScrollBar* bar = view->verticalScrollBar();
    for (int at = bar->maximum(); at > 0; at -= std::max(1, bar->maximum() / 400)) {
        view->changeView(at);
        view->viewport()->repaint();
    }
    view->changeView(0);
    view->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] { return !view->isMeasuringInBackground(); }, 60000));
    EXPECT_LT(residentOfMappedFile(chatsPath()), original.size() / 4) << "after scrolling through";
    EXPECT_TRUE(panelShows(messageContent(*chat(0)->Messages.peek(0))));
}
