/*
 * Saves chats through the page or a bare ChatFileStore, then reads back the permission bits of the
 * folders, chats.json, chats.tmp and the set-aside copies. New folders and files come out
 * owner-only, while a mode already on chats.json passes to the file that replaces it. Tests that
 * go through the page flush or save before they look at the disk.
 */
#include "FileModes.h"
#include "StoreFixture.h"
#include "store/ChatFileStore.h"

#include <QFileInfo>

namespace {

// Under a permissive umask, so every mode below is one the code set itself.
class FileModesTest : public StoreFixture {
protected:
    ScopedUmask permissive{0};
};

TEST_F(FileModesTest, AFirstSaveMakesTheFoldersAndTheFileTheOwnersAlone) {
    const QString home = tmp.filePath(QStringLiteral("home"));
    // None of these folders is made here, so the first save has to create the whole chain, and
    // each level is checked, not just the last.
    ctx.dataDir = home + QStringLiteral("/.local/share/Quillet");
    makePage();
    flushSaves();
    ASSERT_TRUE(QFileInfo::exists(chatsPath()));
    for (const QString& dir :
         {home, home + QStringLiteral("/.local"), home + QStringLiteral("/.local/share"), ctx.dataDir}) {
        SCOPED_TRACE(dir.toStdString());
        EXPECT_EQ(fileMode(dir), 0700);
    }
    EXPECT_EQ(fileMode(chatsPath()), 0600);
    EXPECT_EQ(fileMode(tmp.path()), 0700) << "a folder that exists keeps its mode";
}

TEST_F(FileModesTest, TheTemporaryFileHasItsModeBeforeAByteIsWritten) {
    const ChatFileStore store(ctx.dataDir);
    // A leftover from an interrupted save, open to all.
    QFile leftover(dataPath(QStringLiteral("chats.tmp")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    ASSERT_TRUE(setFileMode(leftover.fileName(), 0666));
    struct Case {
        int chatsMode; // -1: no chats.json yet
        int expected;
    };
    // The -1 case has to come first, because its save leaves the chats.json that the later cases
    // chmod. With 0400 the owner may not write chats.json, yet the save succeeds, since its bytes
    // go to chats.tmp.
    for (const Case c : {Case{-1, 0600}, Case{0600, 0600}, Case{0640, 0640}, Case{0400, 0400}}) {
        SCOPED_TRACE(c.chatsMode);
        if (c.chatsMode >= 0) {
            ASSERT_TRUE(setFileMode(chatsPath(), mode_t(c.chatsMode)));
        }
        // -2 equals no expected mode, so a save that never calls the writer fails the check.
        int seen = -2;
        const std::optional<QString> error = store.save([&](const ChatFileCodec::Sink& sink) {
            seen = fileMode(dataPath(QStringLiteral("chats.tmp")));
            sink("[]", 2);
        });
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(seen, c.expected) << "chats.tmp while it is being written";
        EXPECT_EQ(fileMode(chatsPath()), c.expected);
        EXPECT_EQ(chatsFileBytes(), QByteArray("[]"));
    }
}

TEST_F(FileModesTest, AUsersChmodOfTheChatFileIsKeptAcrossSaves) {
    makePage();
    flushSaves();
    ASSERT_EQ(fileMode(chatsPath()), 0600);
    int round = 0;
    for (const mode_t mode : {0644, 0640, 0400, 0660, 0600}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(setFileMode(chatsPath(), mode));
        // A new title each round proves that the file was really rewritten, not merely left alone
        // with its mode.
        const QString title = QStringLiteral("после chmod %1").arg(++round);
        page->Current()->Title = title;
        save();
        EXPECT_TRUE(saveErrors().isEmpty());
        EXPECT_EQ(fileMode(chatsPath()), int(mode));
        EXPECT_EQ(QString::fromStdString(chatsFileJson().at(0).at("title").get<std::string>()), title);
    }
}

TEST_F(FileModesTest, ASetAsideFileIsTheOwnersAlone) {
    // Valid JSON whose element is a number, not a chat: loading fails and the file is set aside.
    writeChatsFile("[5]");
    ASSERT_TRUE(setFileMode(chatsPath(), 0644));
    makePage();
    flushSaves();
    ASSERT_EQ(loadErrors().size(), 1);
    const QStringList aside = QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileMode(dataPath(aside.first())), 0600);
    EXPECT_EQ(fileMode(chatsPath()), 0600) << "the new file starts owner-only";

#ifdef Q_OS_LINUX
    // When the file cannot be moved, the copy made instead is the owner's alone from the start.
    if (::geteuid() != 0) {
        std::cout << "not built without root: a chat file that cannot be moved\n";
        return;
    }
    writeChatsFile("[6]");
    ASSERT_TRUE(setFileMode(chatsPath(), 0644));
    ASSERT_TRUE(setImmutableFlag(chatsPath(), true));
    QString copy;
    EXPECT_NO_THROW(copy = ChatFileStore(ctx.dataDir).setAside());
    // Cleared before the checks that may leave the test, since an immutable file would keep the
    // temporary folder from being removed.
    ASSERT_TRUE(setImmutableFlag(chatsPath(), false));
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(fileMode(copy), 0600);
    QFile f(copy);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[6]"));
#endif
}

} // namespace
