/*
 * Drives the chat page against real files in a data folder and compares the chat titles, the
 * panel's entries and the exact bytes on disk with what is expected. A typical test prepares
 * chats.json, opens a page, waits for the file work and then looks at both the page and the
 * folder. Saving is asynchronous, so flushSaves() or save() has to come between a change and a
 * check of the file. Three outcomes of a load are kept apart: a clean one, a repaired one that
 * leaves a chats.json.repaired-* copy, and a failed one that moves the original to
 * chats.json.unreadable-* and adds a fallback chat.
 */
#include "StoreFixture.h"

#include <QFileInfo>
#include <functional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

class ChatFileTest : public StoreFixture {};

// The literal holds UTF-8 bytes, so it goes through QString::fromUtf8 before it is compared with
// panel texts.
const char* const NewChatNotice = "Создан новый чат.";

} // namespace

// No save is requested here. The file appears after flushSaves() alone, which shows that the first
// start queues the save of the chat it creates.
TEST_F(ChatFileTest, FirstStartCreatesChat1AndLeavesNoTemporaryFile) {
    makePage();
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Чат 1")});
    EXPECT_EQ(page->currentRow(), 0);
    const std::vector<QString> shown = panelTexts();
    // Counting, rather than searching, also catches a notice that is shown twice.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QString::fromUtf8(NewChatNotice)), 1);
    flushSaves();
    // Comparing bytes pins the written form: no white space, the title ahead of the messages, and
    // Cyrillic as plain UTF-8 instead of escapes.
    EXPECT_EQ(chatsFileBytes(), QByteArray(R"([{"title":"Чат 1","messages":[]}])"));
    // The whole folder is listed, so a leftover under any name would fail the test.
    EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")});
    EXPECT_TRUE(loadErrors().isEmpty());
}

TEST_F(ChatFileTest, AcceptedFormsLoadAndAreWrittenBackInTheWrittenForm) {
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<QString> titles;
        // Given in full for each case, because a form that is accepted on reading need not be the
        // form that is written.
        const char* written;   // the file after the next save
        bool repaired = false; // the original bytes are kept beside it
    };
    // A chat without a title is named after its place in the file, counted from one: in the case
    // with four elements the second and third become "Чат 2" and "Чат 3", although only one titled
    // chat stands before them. An empty title counts as given and stays empty. A bare array is the
    // older form of a chat, holding just its messages.
    const Case cases[] = {
        {"missing", QByteArray(), {QStringLiteral("Чат 1")}, R"([{"title":"Чат 1","messages":[]}])"},
        {"white space only",
         QByteArray(" \r\n\t "),
         {QStringLiteral("Чат 1")},
         R"([{"title":"Чат 1","messages":[]}])"},
        {"empty array", QByteArray("[ ]"), {QStringLiteral("Чат 1")}, R"([{"title":"Чат 1","messages":[]}])"},
        {"older form",
         QByteArray(R"([[{"role":"user","content":"привет"}]])"),
         {QStringLiteral("Чат 1")},
         R"([{"title":"Чат 1","messages":[{"role":"user","content":"привет"}]}])"},
        {"default title by position",
         QByteArray(R"([{"title":"A","messages":[]}, {"messages":[]}, [], {"title":"B"}])"),
         {QStringLiteral("A"), QStringLiteral("Чат 2"), QStringLiteral("Чат 3"), QStringLiteral("B")},
         R"([{"title":"A","messages":[]},{"title":"Чат 2","messages":[]},{"title":"Чат 3","messages":[]},)"
         R"({"title":"B","messages":[]}])"},
        {"empty title kept",
         QByteArray(R"([{"title":"","messages":[]}])"),
         {QString()},
         R"([{"title":"","messages":[]}])"},
        {"other members: of a message kept in place, of a chat kept after the messages",
         QByteArray(
             R"([{"id":7,"title":"T","messages":[{"role":"user","name":"n","content":"c"}],"pinned":true}])"),
         {QStringLiteral("T")},
         R"([{"title":"T","messages":[{"role":"user","name":"n","content":"c"}],"id":7,"pinned":true}])"},
        {"UTF-8 with a byte order mark",
         QByteArray("\xEF\xBB\xBF[{\"title\":\"Ёж\"}]"),
         {QStringLiteral("Ёж")},
         R"([{"title":"Ёж","messages":[]}])"},
        {"an invalid byte becomes U+FFFD",
         QByteArray("[{\"title\":\"a\xFF"
                    "b\"}]"),
         {QStringLiteral("a\uFFFDb")},
         "[{\"title\":\"a\xEF\xBF\xBD"
         "b\",\"messages\":[]}]",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's page is closed before its folder is deleted, so that it does no file
        // work in the folder of the next case.
        closePage();
        QDir(ctx.dataDir).removeRecursively();
        QDir().mkpath(ctx.dataDir);
        // Only a default-constructed QByteArray is null, so the "missing" case alone starts
        // without a file. Testing isEmpty() instead would treat a case with an empty file as a
        // missing one.
        if (!c.file.isNull())
            writeChatsFile(c.file);
        makePage();
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(page->currentRow(), 0) << "the first chat of the file is shown";
        EXPECT_TRUE(loadErrors().isEmpty()) << loadErrors().join(u'|').toStdString();
        // The save is asked for explicitly, so the comparison does not depend on whether loading
        // by itself rewrites the file.
        save();
        EXPECT_EQ(chatsFileBytes(), QByteArray(c.written));
        const QStringList copies =
            QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.repaired-*")}, QDir::Files);
        EXPECT_EQ(copies.size(), c.repaired ? 1 : 0);
        // Together with the count above, this allows the repaired copy as the only extra file; a
        // temporary or set-aside file would show up here.
        EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")} + copies);
    }
}

// Loading stops at the first fault. Chats completed before it stay, the chat that contains it is
// dropped whole, and a fallback chat is added at the end.
TEST_F(ChatFileTest, AnUnloadableFileIsSetAsideAndTheChatsReadBeforeTheFaultStay) {
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<QString> titles; // after the fallback chat was added
    };
    // The fallback's title follows from the number of chats kept: with A and B read before the
    // faulty 5 it is "Чат 3", and with nothing kept it is "Чат 1". In the case of the message "y",
    // the valid message "x" before it is lost too, because both belong to the same unfinished
    // chat. The cut-off file loses A for the same reason, even though its title had been read.
    const Case cases[] = {
        {"invalid third element",
         QByteArray(R"([{"title":"A","messages":[]},{"title":"B","messages":[]},5])"),
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Чат 3")}},
        {"an object instead of an array",
         QByteArray(R"({"title":"A","messages":[]})"),
         {QStringLiteral("Чат 1")}},
        {"a message that is not an object",
         QByteArray(R"([[{"role":"user","content":"x"},"y"]])"),
         {QStringLiteral("Чат 1")}},
        {"a title that is not a string",
         QByteArray(R"([{"title":"A"},{"title":2}])"),
         {QStringLiteral("A"), QStringLiteral("Чат 2")}},
        {"messages that are not an array", QByteArray(R"([{"messages":"x"}])"), {QStringLiteral("Чат 1")}},
        {"cut off",
         QByteArray(R"([{"title":"A","messages":[{"role":"user","cont)"),
         {QStringLiteral("Чат 1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOnChatFile(c.file);
        EXPECT_EQ(titles(), c.titles);
        // A clean load shows row 0, while a failed one shows the chat added last: with two chats
        // kept, that is row 2.
        EXPECT_EQ(page->currentRow(), int(c.titles.size()) - 1) << "the new chat is selected";
        // The page's own row and the list view's current index are separate values and have to
        // agree after the fallback chat is inserted.
        EXPECT_EQ(page->ChatsList->currentIndex().row(), page->currentRow());
        // The fallback chat's save has to be finished before the folder and chats.json are
        // examined.
        flushSaves();

        const QStringList aside =
            QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.unreadable-*")}, QDir::Files);
        // Fatal on a mismatch, because aside[0] is used right below.
        ASSERT_EQ(aside.size(), 1) << dataFiles().join(u' ').toStdString();
        QFile kept(dataPath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.file) << "the set-aside file holds the original bytes";

        const QStringList errors = loadErrors();
        ASSERT_EQ(errors.size(), 1) << panelTexts().size();
        // The error entry gives the full path of the set-aside file, so that the user can find the
        // original.
        EXPECT_TRUE(errors[0].contains(dataPath(aside[0]))) << errors[0].toStdString();
        // The fallback save wrote what is in memory; nothing else was replaced.
        const Json saved = chatsFileJson();
        // The sizes must match before the loop indexes saved by the positions of c.titles.
        ASSERT_EQ(saved.size(), c.titles.size());
        for (size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(json::namedString(saved[i], "title", {}), c.titles[i]);
        EXPECT_TRUE(saveErrors().isEmpty());
    }
}

// Neither text is valid JSON, since an object's key must be a string, so both rounds end in a
// failed load.
TEST_F(ChatFileTest, ASecondUnreadableFileIsSetAsideBesideTheFirst) {
    // Two failed loads within the same second must not overwrite the first copy.
    for (const QByteArray& bytes : {QByteArray("{1}"), QByteArray("{2}")}) {
        // The first round's page is closed before the second bad file is written; a save still
        // pending there could otherwise replace "{2}" before it is ever loaded.
        closePage();
        writeChatsFile(bytes);
        makePage();
        flushSaves();
    }
    const QStringList aside =
        QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 2);
    QStringList contents;
    for (const QString& name : aside) {
        QFile f(dataPath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        contents << QString::fromUtf8(f.readAll());
    }
    // The order of the names says nothing certain about which copy came first, so the contents are
    // sorted before they are compared.
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("{1}"), QStringLiteral("{2}")}));
}

// A save that ran before the load had finished would replace the whole history with the few chats
// in memory. This test makes a chat inside that window and checks that nothing is lost.
TEST_F(ChatFileTest, NoSaveWritesBeforeTheLoadHasReadTheFile) {
    // A history large enough that reading it takes a while.
    QByteArray file("[");
    // Builds 2000 chats titled T0 to T1999 with 20 messages each, 40000 messages in all.
    for (int i = 0; i < 2000; ++i) {
        if (i)
            file += ',';
        file += R"({"title":"T)" + QByteArray::number(i) + R"(","messages":[)";
        for (int m = 0; m < 20; ++m)
            file += (m ? "," : "") + QByteArray(R"({"role":"user","content":"сообщение )") +
                    QByteArray::number(m) + "\"}";
        file += "]}";
    }
    file += ']';
    writeChatsFile(file);
    // With false the page is returned while its load is still running; the assertion below relies
    // on that.
    makePage(false);
    // The user makes a chat while the file is still being read: its save must wait.
    ASSERT_TRUE(page->chats().empty()) << "the load finished too early to show this";
    page->NewChatBtn->click();
    // The click has asked for a save, yet the file must still hold the original bytes.
    EXPECT_EQ(chatsFileBytes(), file);
    // The 2000 chats of the file plus the one made by the click.
    ASSERT_TRUE(waitUntil([&] { return page->chatCount() == 2001; }));
    flushSaves();
    const Json saved = chatsFileJson();
    ASSERT_EQ(saved.size(), 2001u);
    // The new chat stands ahead of the loaded ones. It was named while the list was still empty,
    // hence "Чат 1", and it moves each loaded chat down by one, so T1999 is found at index 2000.
    EXPECT_EQ(json::namedString(saved[0], "title", {}), QStringLiteral("Чат 1"));
    EXPECT_EQ(json::namedString(saved[2000], "title", {}), QStringLiteral("T1999"));
    EXPECT_EQ(saved[2000].at("messages").size(), 20u);
}

TEST_F(ChatFileTest, QueuedSavesWriteTheModelOfTheMomentTheirTurnComes) {
    makePage();
    // Finishes the save of the first start, so that the next one finds the file work idle and can
    // begin at once.
    flushSaves();
    ChatPtr chat = page->Current();
    chat->Title = QStringLiteral("первое");
    page->SaveChatsAsync(); // takes the lock and its snapshot at once
    // If the first save were not running, the second would not have to wait and the test would
    // show nothing.
    ASSERT_TRUE(page->fileWorkRunning());
    chat->Title = QStringLiteral("второе");
    page->SaveChatsAsync(); // waits
    EXPECT_EQ(page->fileWorkWaiting(), 1);
    chat->Title = QStringLiteral("третье"); // what the second save finds at its turn
    auto more = std::make_shared<Chat>();
    more->Title = QStringLiteral("ещё");
    addChat(more);
    flushSaves();
    // The title "второе" reaches no snapshot: the first save took "первое", and the second finds
    // "третье" and the added chat at its turn. A snapshot taken when the second save was requested
    // would have put "второе" here and left out "ещё".
    EXPECT_EQ(chatsFileBytes(),
              QByteArray(R"([{"title":"третье","messages":[]},{"title":"ещё","messages":[]}])"));
    EXPECT_FALSE(QFileInfo::exists(dataPath(QStringLiteral("chats.tmp"))));
}

TEST_F(ChatFileTest, AFailedSaveKeepsTheFileShowsItsErrorAndALaterSaveSucceeds) {
    struct Obstacle {
        const char* name;
        // Called with true to put the obstacle in place and with false to take it away; the result
        // tells whether that worked.
        std::function<bool(bool)> set; // false: cannot be built here
    };
    // The obstacles stop a save at different steps. The first two get in the way of the temporary
    // file, the last one of the replacement of chats.json. Setting the immutable flag takes root
    // rights on Linux, so for other users that obstacle reports that it cannot be built.
    const Obstacle obstacles[] = {
        {"the data folder refuses writes", [&](bool on) { return setWriteProtected(ctx.dataDir, on); }},
        {"a folder holds the temporary file's name",
         [&](bool on) {
             const QString tmpName = dataPath(QStringLiteral("chats.tmp"));
             // The inner folder keeps chats.tmp from being empty, so a plain removal of an empty
             // folder would not clear the way.
             return on ? QDir().mkpath(tmpName + QStringLiteral("/inner"))
                       : QDir(tmpName).removeRecursively();
         }},
#ifdef Q_OS_LINUX
        // The temporary file is written, then the replace fails.
        {"chats.json cannot be replaced",
         [&](bool on) { return ::geteuid() == 0 && setImmutableFlag(chatsPath(), on); }},
#endif
    };
    makePage();
    flushSaves();
    int round = 0;
    for (const Obstacle& o : obstacles) {
        SCOPED_TRACE(o.name);
        // The numbered title makes the content on disk differ from the "после" that the previous
        // round left, so a save that wrongly went through would be noticed.
        page->Current()->Title = QStringLiteral("до %1").arg(++round);
        save();
        const QByteArray before = chatsFileBytes();
        // One page serves all rounds and its error entries add up, so the checks count from this
        // number.
        const int errorsBefore = int(saveErrors().size());
        // An obstacle that cannot be built is reported and skipped, so the test still passes on
        // such a system.
        if (!o.set(true)) {
            std::cout << "not built on this system: " << o.name << '\n';
            continue;
        }
        page->Current()->Title = QStringLiteral("после");
        save();
        // The obstacle goes away before the first assertion that could end the test; otherwise a
        // failure would leave a protected folder or file behind.
        const bool cleared = o.set(false);
        ASSERT_TRUE(cleared);
        EXPECT_EQ(chatsFileBytes(), before) << "chats.json keeps its old content";
        const QStringList errors = saveErrors();
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        // The entry must be longer than the fixed text of SaveError, so the cause has to be in it.
        EXPECT_GT(errors.last().size(), QString::fromUtf8(SaveError).size())
            << "the failure's message follows";
        // The model is unchanged and the next save writes it in full.
        save();
        EXPECT_EQ(saveErrors().size(), errorsBefore + 1);
        EXPECT_EQ(chatsFileBytes(), QByteArray(R"([{"title":"после","messages":[]}])"));
        EXPECT_FALSE(QFileInfo::exists(dataPath(QStringLiteral("chats.tmp"))));
    }
}

TEST_F(ChatFileTest, AChatsFileThatIsAFolderFailsTheLoadAndIsLeftAlone) {
    // The inner folder lets the last check show that the content survived too, not just the name.
    QDir().mkpath(chatsPath() + QStringLiteral("/inner"));
    makePage();
    flushSaves();
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Чат 1")});
    EXPECT_EQ(loadErrors().size(), 1);
    // The fallback chat's save fails once as well, because its target is still the folder.
    EXPECT_EQ(saveErrors().size(), 1) << "a folder is never replaced";
    EXPECT_TRUE(QFileInfo(chatsPath() + QStringLiteral("/inner")).isDir());
}

// As a double, 1e400 overflows and 1e-400 becomes zero. 18446744073709551616 is one above the
// largest unsigned 64-bit integer and -9223372036854775809 one below the smallest signed one.
// Others, such as 1E5 and -0.0, would keep their value but could lose their spelling.
TEST_F(ChatFileTest, NumbersInTheFileAreWrittenBackAsTheyWere) {
    // None of these survives a round through doubles or 64-bit integers as it is spelled.
    const QByteArray message =
        R"({"role":"user","content":"вопрос","n":[1e400,123456789012345678901234567890,)"
        R"(-0,1.0,1E5,0.1,-0.0,1e-400,18446744073709551616,-9223372036854775809,7]})";
    writeChatsFile(R"([{"title":"A","meta":1e400,"messages":[)" + message + "]}]");
    makePage();
    EXPECT_TRUE(loadErrors().isEmpty()) << loadErrors().join(u'|').toStdString();
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("A")});
    save();
    // The chat's own member "meta" moves behind the messages but keeps its spelling, while the
    // message comes back byte for byte.
    EXPECT_EQ(chatsFileBytes(), R"([{"title":"A","messages":[)" + message + R"(],"meta":1e400}])");
    // Unusual numbers do not count as damage, so no repaired copy appears.
    EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")});
}

TEST_F(ChatFileTest, AFileThatNeededRepairIsKeptOnceAndReplacedByTheRepairedText) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const QByteArray fffd("\xEF\xBF\xBD");
    struct Case {
        const char* name;
        QByteArray file;
        QString title, content; // as read
        QByteArray written;     // what replaces the file
    };
    const Case cases[] = {
        {"an invalid UTF-8 byte",
         "[{\"title\":\"a\xFF"
         "b\",\"messages\":[{\"role\":\"user\",\"content\":\"x\"}]}]",
         QStringLiteral("a\uFFFDb"), QStringLiteral("x"),
         "[{\"title\":\"a" + fffd + "b\",\"messages\":[{\"role\":\"user\",\"content\":\"x\"}]}]"},
        {"a lone surrogate escape",
         R"([{"title":"t","messages":[{"role":"user","content":"a\ud800b","n":1e400}]}])",
         QStringLiteral("t"), QStringLiteral("a\uFFFDb"),
         "[{\"title\":\"t\",\"messages\":[{\"role\":\"user\",\"content\":\"a" + fffd + "b\",\"n\":1e400}]}]"},
        {"a lone low surrogate and a high one before a letter",
         R"([[{"role":"assistant","content":"\udc00-\ud800\u0041"}]])", QStringLiteral("Чат 1"),
         QStringLiteral("\uFFFD-\uFFFDA"),
         "[{\"title\":\"Чат 1\",\"messages\":[{\"role\":\"assistant\",\"content\":\"" + fffd + "-" + fffd +
             "A\"}]}]"},
    };
    const auto copies = [&] {
        return QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.repaired-*")}, QDir::Files);
    };
    // Collects the panel entries that mention the given copy, whatever their wording.
    const auto notices = [&](const QString& copy) {
        QStringList out;
        for (const QString& t : panelTexts())
            if (t.contains(copy))
                out << t;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOnChatFile(c.file);
        // No save is requested: the load itself has to bring about the replacement of the damaged
        // file.
        flushSaves();
        EXPECT_TRUE(loadErrors().isEmpty()) << loadErrors().join(u'|').toStdString();
        EXPECT_EQ(titles(), std::vector<QString>{c.title});
        ASSERT_EQ(page->Current()->Messages.size(), 1u);
        EXPECT_EQ(json::namedString(*page->Current()->Messages[0], "content", {}), c.content);
        const std::vector<QString> shown = panelTexts();
        EXPECT_NE(std::find(shown.begin(), shown.end(), c.content), shown.end()) << "the message is shown";

        // The original bytes are kept aside, the entry names the copy, the file is repaired.
        const QStringList kept = copies();
        ASSERT_EQ(kept.size(), 1) << dataFiles().join(u' ').toStdString();
        QFile copy(dataPath(kept[0]));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.file);
        EXPECT_EQ(notices(dataPath(kept[0])).size(), 1) << panelTexts().size();
        EXPECT_EQ(chatsFileBytes(), c.written);
        EXPECT_EQ(dataFiles(), (QStringList{QStringLiteral("chats.json"), kept[0]}));
        EXPECT_TRUE(saveErrors().isEmpty());

        // The next start finds nothing to repair: no second copy, no entry.
        closePage();
        makePage();
        flushSaves();
        // The same name as before, so the second start made no copy and did not rename the first.
        EXPECT_EQ(copies(), kept);
        EXPECT_TRUE(notices(dataPath(kept[0])).isEmpty());
        EXPECT_EQ(chatsFileBytes(), c.written);
    }
}

TEST_F(ChatFileTest, ARepairWhoseCopyCannotBeMadeSaysSoAndLeavesTheFileAsItIs) {
    const QByteArray file = "[{\"title\":\"a\xFF\",\"messages\":[]}]";
    writeChatsFile(file);
    // The folder is protected only after the file has been written into it, and before the page
    // tries to make its copy.
    if (!setWriteProtected(ctx.dataDir, true)) {
        std::cout << "not built on this system: a data folder that refuses writes\n";
        return;
    }
    makePage();
    flushSaves();
    const QStringList errors = panelTextsStartingWith(QStringLiteral("В файле чатов были испорченные знаки"));
    // The protection is lifted before the other checks, so that a failed one does not leave a
    // folder that cannot be cleaned up.
    ASSERT_TRUE(setWriteProtected(ctx.dataDir, false));
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("a\uFFFD")});
    // The chats themselves were read, with the bad byte replaced, so this is not reported as a
    // failed load.
    EXPECT_TRUE(loadErrors().isEmpty());
    ASSERT_EQ(errors.size(), 1) << panelTexts().size();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Не удалось сохранить копию"))) << errors[0].toStdString();
    EXPECT_EQ(chatsFileBytes(), file) << "no save of its own replaces an original that has no copy";
    EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("chats.json")});
}
