#include "StoreFixture.h"
#include "store/MessageIds.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Another machine's writer, the way sync engines write: a temporary file renamed over the
// chat file, so the file gets a new inode.
void replaceFile(const QString& path, const QByteArray& bytes) {
    const QString tmp = QFileInfo(path).absolutePath() + QStringLiteral("/.syncing.tmp");
    QFile f(tmp);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    ASSERT_EQ(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()), 0);
}

// The texts of a chat of the file, by title; empty when the file has no such chat.
std::vector<std::string> messagesOf(const Json& file, const std::string& title) {
    std::vector<std::string> out;
    for (const Json& chat : file)
        if (chat.value("title", std::string()) == title)
            for (const Json& m : chat.at("messages"))
                out.push_back(m.at("content").get<std::string>());
    return out;
}

class OutsideChangeTest : public StoreFixture {
protected:
    static constexpr const char* Unreadable = "Файл чатов изменён другой программой";

    Json fileOrNull() const {
        try {
            return chatsFileJson();
        } catch (...) {
            return Json();
        }
    }
    // The file holds these texts in this chat, in any order, each once.
    bool fileHas(const std::string& title, std::vector<std::string> texts) const {
        std::vector<std::string> got = messagesOf(fileOrNull(), title);
        std::sort(got.begin(), got.end());
        std::sort(texts.begin(), texts.end());
        return got == texts;
    }
    // A message of ours, stored and shown as a send does.
    void addOurs(const QString& text) {
        const ChatPtr c = page->Current();
        c->Messages.push_back(MakeMsg(QStringLiteral("user"), text));
        page->addMessageOf(Speaker::User, text, {c.get(), int(c->Messages.size()) - 1});
        page->SaveChatsAsync();
    }
    int unreadableLines() const { return panelTextsStartingWith(QString::fromUtf8(Unreadable)).size(); }
};

const QByteArray Start = R"([{"title":"A","messages":[{"role":"user","content":"q"}]}])";

} // namespace

TEST_F(OutsideChangeTest, AnOutsideChangeIsMergedAndShownNotOverwritten) {
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(Start));
    page->InputBox->setPlainText(QStringLiteral("typed, not sent"));
    // The other machine's version arrives, and our save of a change of ours comes before the
    // watch has told of it: it must not replace it.
    ASSERT_NO_FATAL_FAILURE(replaceFile(
        chatsPath(),
        R"([{"title":"A","messages":[{"role":"user","content":"q"},{"role":"user","content":"theirs"}]},)"
        R"({"title":"B","messages":[{"role":"user","content":"new there"}]}])"));
    addOurs(QStringLiteral("mine"));
    ASSERT_TRUE(waitUntil([&] {
        return fileHas("A", {"q", "mine", "theirs"}) && fileHas("B", {"new there"});
    })) << chatsFileBytes().toStdString();
    flushSaves();
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("typed, not sent"));
    EXPECT_TRUE(panelShows(QStringLiteral("theirs"))) << panelJoined().toStdString();
    EXPECT_TRUE(panelShows(QStringLiteral("mine")));
    EXPECT_EQ(chat(0)->Messages.size(), 3u);
    EXPECT_TRUE(page->chatsSaved());
    EXPECT_TRUE(saveErrors().isEmpty());
    // The file names every chat; a restart reads the same.
    for (const Json& c : chatsFileJson())
        EXPECT_TRUE(c.contains("syncId")) << c.dump();
}

TEST_F(OutsideChangeTest, TheSameTextSentOnBothMachinesAtOnceIsKeptTwice) {
    const QByteArray shared = R"([{"title":"A","messages":[{"role":"user","content":"q"}],"syncId":"x"}])";
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(shared));
    // The other machine sent "ok" too; its writer gave the message an identity of its own.
    Json theirs = Json::parse(shared.toStdString());
    theirs[0]["messages"].push_back(Json{{"role", "user"}, {"content", "ok"}});
    std::string okText;
    json::dumpTo(okText, theirs[0]["messages"][1]);
    const messageIds::Entry theirId = messageIds::make(okText);
    theirs[0][messageIds::Member] = messageIds::format({messageIds::None, theirId});
    ASSERT_NO_FATAL_FAILURE(replaceFile(chatsPath(), QByteArray::fromStdString(theirs.dump())));
    addOurs(QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return messagesOf(fileOrNull(), "A").size() == 3; }))
        << chatsFileBytes().toStdString();
    flushSaves();
    EXPECT_EQ(messagesOf(chatsFileJson(), "A"), (std::vector<std::string>{"q", "ok", "ok"}));
    EXPECT_EQ(chat(0)->Messages.size(), 3u);
    const std::vector<QString> shown = panelTexts();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QStringLiteral("ok")), 2) << panelJoined().toStdString();
    // The file names both, theirs as their writer did, so the other machine's merge of it
    // keeps the two as well.
    const Json file = chatsFileJson();
    const std::optional<std::vector<messageIds::Entry>> ids =
        messageIds::parse(&file[0].at(messageIds::Member), 3);
    ASSERT_TRUE(ids) << file.dump();
    EXPECT_TRUE(std::count(ids->begin(), ids->end(), theirId) == 1);
    EXPECT_TRUE(messageIds::isNone((*ids)[0]));
    EXPECT_FALSE(messageIds::isNone((*ids)[1]) || messageIds::isNone((*ids)[2]));
    EXPECT_TRUE(saveErrors().isEmpty());
}

TEST_F(OutsideChangeTest, BadOutsideContentIsToldOnceKeptUntilReadableThenMerged) {
    struct Case {
        const char* what;
        std::function<void(const QString& path)> put;
    };
    const std::vector<Case> cases = {
        {"half written",
         [](const QString& p) { replaceFile(p, R"([{"title":"A","messages":[{"role":"us)"); }},
        {"empty", [](const QString& p) { replaceFile(p, ""); }},
#ifdef Q_OS_UNIX
        {"a FIFO",
         [](const QString& p) {
             QFile::remove(p);
             ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         }},
        {"a link to a device",
         [](const QString& p) {
             QFile::remove(p);
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p));
         }},
#endif
        {"a folder",
         [](const QString& p) {
             QFile::remove(p);
             ASSERT_TRUE(QDir().mkdir(p));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startOnChatFile(Start));
        ASSERT_NO_FATAL_FAILURE(c.put(chatsPath()));
        ASSERT_TRUE(waitUntil([&] { return unreadableLines() == 1; })) << panelJoined().toStdString();
        const QFileInfo bad(chatsPath());
        const QByteArray badBytes = bad.isFile() && !bad.isSymLink() ? chatsFileBytes() : QByteArray();
        addOurs(QStringLiteral("mine"));
        flushSaves();
        // Ours is kept, the outside version stays as it is, and nothing is told twice.
        EXPECT_EQ(chat(0)->Messages.size(), 2u);
        EXPECT_EQ(QFileInfo(chatsPath()).isDir(), bad.isDir());
        EXPECT_EQ(QFileInfo(chatsPath()).isSymLink(), bad.isSymLink());
        if (bad.isFile() && !bad.isSymLink()) {
            EXPECT_EQ(chatsFileBytes(), badBytes);
        }
        EXPECT_EQ(unreadableLines(), 1);
        // Once it can be read, it is merged on the next change.
        if (QFileInfo(chatsPath()).isDir())
            QDir(chatsPath()).removeRecursively();
        else
            QFile::remove(chatsPath());
        ASSERT_NO_FATAL_FAILURE(replaceFile(
            chatsPath(),
            R"([{"title":"A","messages":[{"role":"user","content":"q"},{"role":"user","content":"theirs"}]}])"));
        ASSERT_TRUE(waitUntil([&] {
            return fileHas("A", {"q", "mine", "theirs"});
        })) << chatsFileBytes().toStdString();
        EXPECT_EQ(unreadableLines(), 1);
    }
}

#ifdef Q_OS_UNIX
TEST_F(OutsideChangeTest, AChatFileThatIsALinkIsWrittenThroughAndItsTargetWatched) {
    closePage();
    QDir(ctx.dataDir).removeRecursively();
    QDir().mkpath(ctx.dataDir);
    const QString synced = tmp.filePath(QStringLiteral("Synced"));
    QDir().mkpath(synced);
    const QString target = synced + QStringLiteral("/chats.json");
    ASSERT_NO_FATAL_FAILURE(replaceFile(target, Start));
    ASSERT_TRUE(QFile::link(target, chatsPath()));
    makePage();
    addOurs(QStringLiteral("mine"));
    flushSaves();
    EXPECT_TRUE(QFileInfo(chatsPath()).isSymLink());
    EXPECT_EQ(QFileInfo(chatsPath()).symLinkTarget(), target);
    EXPECT_TRUE(fileHas("A", {"q", "mine"})) << chatsFileBytes().toStdString();
    EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")});
    EXPECT_EQ(QDir(synced).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chats.json")});
    // The target replaced where it lies (by a machine that had ours) is seen too.
    ASSERT_NO_FATAL_FAILURE(
        replaceFile(target, R"([{"title":"A","messages":[{"role":"user","content":"q"},)"
                            R"({"role":"user","content":"mine"},{"role":"user","content":"theirs"}]}])"));
    ASSERT_TRUE(waitUntil([&] { return chat(0)->Messages.size() == 3; }));
    EXPECT_TRUE(panelShows(QStringLiteral("theirs")));
    flushSaves();
    EXPECT_TRUE(QFileInfo(chatsPath()).isSymLink());
    EXPECT_TRUE(fileHas("A", {"q", "mine", "theirs"})) << chatsFileBytes().toStdString();
}
#endif

TEST_F(OutsideChangeTest, ConflictCopiesAreMergedThenSetAsideAndSaidOnce) {
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(Start));
    const QString copy = dataPath(QStringLiteral("chats.sync-conflict-20261225-120000-ABCDEFG.json"));
    const QString bad = dataPath(QStringLiteral("chats.sync-conflict-20261225-120001-ABCDEFG.json"));
    ASSERT_NO_FATAL_FAILURE(replaceFile(bad, R"([{"title":"A","messages":[{"ro)"));
    ASSERT_NO_FATAL_FAILURE(replaceFile(
        copy,
        R"([{"title":"A","messages":[{"role":"user","content":"q"},{"role":"user","content":"from copy"}]},)"
        R"({"title":"C","messages":[{"role":"user","content":"only in the copy"}]}])"));
    // The copy goes once merged; the save of what it brought comes after.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(copy) && fileHas("C", {"only in the copy"}); }))
        << chatsFileBytes().toStdString();
    flushSaves();
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_TRUE(fileHas("A", {"q", "from copy"})) << chatsFileBytes().toStdString();
    EXPECT_TRUE(fileHas("C", {"only in the copy"}));
    const QString aside =
        dataPath(QStringLiteral("chats.sync-conflicts-merged/")) + QFileInfo(copy).fileName();
    EXPECT_TRUE(QFileInfo(aside).isFile());
    // The unreadable one stays where it is, told once.
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_EQ(panelTextsStartingWith(QStringLiteral("Конфликтную копию файла чатов")).size(), 1);
    EXPECT_EQ(panelTextsStartingWith(QStringLiteral("Конфликтные копии файла чатов (1) объединены")).size(),
              1)
        << panelJoined().toStdString();
    addOurs(QStringLiteral("later"));
    flushSaves();
    EXPECT_EQ(panelTextsStartingWith(QStringLiteral("Конфликтную копию файла чатов")).size(), 1);
    EXPECT_EQ(panelTextsStartingWith(QStringLiteral("Конфликтные копии")).size(), 1);
}

TEST_F(OutsideChangeTest, AConflictCopyBringsBackNothingDeletedHereAndKeepsWhatItAdded) {
    const QByteArray shared = R"([{"title":"A","messages":[{"role":"user","content":"q"}],"syncId":"a"},)"
                              R"({"title":"B","messages":[{"role":"user","content":"p"}],"syncId":"b"}])";
    ASSERT_NO_FATAL_FAILURE(startOnChatFile(shared));
    addOurs(QStringLiteral("taken back"));
    flushSaves();
    // The version the engine will set aside later, from before the deletions below.
    Json copy = chatsFileJson();
    // Here, since: the message taken back, chat B deleted, each saved.
    const ChatPtr a = chat(0);
    a->Messages.items().pop_back();
    page->ChatPanel->removeMessage(a.get(), 1);
    save();
    ASSERT_NO_FATAL_FAILURE(clickDelete(1));
    flushSaves();
    ASSERT_EQ(titles(), std::vector<QString>{QStringLiteral("A")});
    // The copy also holds a message its machine added to A.
    copy[0]["messages"].push_back(Json{{"role", "user"}, {"content", "from copy"}});
    const QString path = dataPath(QStringLiteral("chats.sync-conflict-20261225-130000-ABCDEFG.json"));
    ASSERT_NO_FATAL_FAILURE(replaceFile(path, QByteArray::fromStdString(copy.dump())));
    ASSERT_TRUE(waitUntil([&] {
        return !QFileInfo::exists(path) && fileHas("A", {"q", "from copy"});
    })) << chatsFileBytes().toStdString();
    flushSaves();
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("A")});
    EXPECT_TRUE(messagesOf(chatsFileJson(), "B").empty()) << chatsFileBytes().toStdString();
    EXPECT_TRUE(fileHas("A", {"q", "from copy"}));
    EXPECT_TRUE(panelShows(QStringLiteral("from copy")));
    EXPECT_FALSE(panelShows(QStringLiteral("taken back")));
}
