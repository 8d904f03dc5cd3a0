// Keeping chats through the real page: the undo of a deletion, export of one chat, a copy of
// the whole history and its restore, on real files.
#include "FileModes.h"
#include "StoreFixture.h"
#include "WorkerGate.h"
#include "app/Frame.h"
#include "platform/SplitView.h"
#include "store/ChatFileCodec.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test calls loadChats() to write a chat file and open a page on it, since no page exists
// before that. File dialogs are replaced by chosen, and what the page asked for is kept in
// choices. Deletions, exports and restores then go through the page's own keys, buttons and menus.
class KeepingTest : public StoreFixture {
protected:
    // A page whose file holds these chats; each chat is a title and its messages as
    // role/content pairs.
    using Pairs = std::vector<std::pair<QString, QString>>;
    // To load again within a test, reset the page first. An ASSERT that fails here leaves only
    // this helper, not the test that called it.
    void loadChats(const std::vector<std::pair<QString, Pairs>>& chats) {
        Json file = Json::array();
        for (const auto& [title, msgs] : chats) {
            Json m = Json::array();
            for (const auto& [role, content] : msgs)
                m.push_back({{"role", json::toStd(role)}, {"content", json::toStd(content)}});
            file.push_back({{"title", json::toStd(title)}, {"messages", m}});
        }
        writeChatsFile(json::dump(file));
        makePage();
        page->Split->setIsPaneOpen(true);
        page->activateWindow();
        // Qt gives shortcuts to the active window only, so keys sent earlier could be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        page->chooseFile = [this](const MainPage::FileChoice& c) {
            choices.push_back(c);
            return chosen;
        };
    }
    // Sent to the list, not to the input box, where Ctrl+Z has a meaning of its own: undoing typed
    // text.
    void pressUndo() { QTest::keyClick(page->ChatsList, Qt::Key_Z, Qt::ControlModifier); }
    // Right-clicks a row and picks an entry of the menu that opens.
    void pickFromRowMenu(int row, const QString& entry) {
        // The middle of the title, so the click lands on the row's text and not on a control
        // beside it. The event carries the point twice, in viewport and in screen coordinates.
        const QPoint at = ChatListDelegate::titleRect(itemRect(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, page->ChatsList->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(page->ChatsList->viewport(), &event);
        QMenu* menu = nullptr;
        // The menu becomes a child of the list when it opens, so it is searched for again on each
        // turn until it is visible.
        ASSERT_TRUE(
            waitUntil([&] { return (menu = page->ChatsList->findChild<QMenu*>()) && menu->isVisible(); }));
        trigger(menu, entry);
        // Triggering an action from code does not close its menu, which would otherwise stay open
        // over the page.
        menu->close();
    }
    void pickFromPaneMenu(const QString& entry) { trigger(page->ChatsMenuBtn->menu(), entry); }
    // The whole text is compared, including a tab and the shortcut after it where the entry has
    // one. A missing entry is recorded as a failure, but the test goes on.
    static void trigger(QMenu* menu, const QString& entry) {
        for (QAction* a : menu->actions())
            if (a->text() == entry)
                return a->trigger();
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
    }
    // Reads the file on disk, not the page, so call flushSaves() first.
    std::vector<QString> savedTitles() const {
        std::vector<QString> out;
        for (const Json& c : chatsFileJson())
            out.push_back(json::namedString(c, "title", {}));
        return out;
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString outPath(const QString& name) const { return tmp.filePath(name); }

    // The path the next file choice returns, read at the time of the call.
    QString chosen;
    std::vector<MainPage::FileChoice> choices;
};

// A folder that refuses new entries, also to root, who ignores modes: the immutable flag, or a
// read-only file system mounted on it when the flag cannot be set; for anyone else its mode.
class RefusedFolder {
public:
    // Check ok() afterwards: when no way works, the folder exists but still takes files.
    explicit RefusedFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        // With no folder made, m_how stays None and the destructor has nothing to undo.
        if (!QDir().mkpath(path))
            return;
        // For an ordinary user 0555 is enough: without write permission on a folder no entry can
        // be created in it.
        if (::geteuid() != 0) {
            m_how = How::Mode;
            m_ok = ::chmod(m_path.constData(), 0555) == 0;
            return;
        }
        // Not every file system keeps this flag, and a process may lack the right to set it; the
        // mount is tried only then.
        if (setImmutable(true)) {
            m_how = How::Immutable;
            m_ok = true;
        } else if (::mount("tmpfs", m_path.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                           "size=64k") == 0) {
            m_how = How::Mount;
            m_ok = true;
        }
    }
    // Undoes exactly what the constructor did. Declare the object inside the test: it is then
    // destroyed before the fixture, whose temporary folder could not be removed while this one
    // still refuses changes.
    ~RefusedFolder() {
        switch (m_how) {
        case How::Mode:
            ::chmod(m_path.constData(), 0700);
            break;
        case How::Immutable:
            setImmutable(false);
            break;
        // Detaches the mount at once even if something still has the folder open, where a plain
        // unmount would fail as busy.
        case How::Mount:
            ::umount2(m_path.constData(), MNT_DETACH);
            break;
        case How::None:
            break;
        }
    }
    // A copy would undo the same refusal a second time, and the first to go would open the folder
    // while the other still counts on it.
    RefusedFolder(const RefusedFolder&) = delete;
    RefusedFolder& operator=(const RefusedFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    enum class How { None, Mode, Immutable, Mount };
    // Changes one bit and writes the others back as they were read. Used both to set the flag and
    // to clear it, and returns false if any step fails.
    bool setImmutable(bool on) const {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // Runs only if the flags were read; otherwise the zero they start from would be written
        // over the folder's real flags.
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    QByteArray m_path;
    // The way that worked, and so the one the destructor has to undo.
    How m_how = How::None;
    bool m_ok = false;
};

const QString A = QStringLiteral("A"), B = QStringLiteral("B"), C = QStringLiteral("C");

} // namespace

TEST_F(KeepingTest, UndoPutsTheLatestDeletedChatBackInItsPlaceSelectedAndSaved) {
    const Pairs bMessages = {{"user", "вопрос"}, {"assistant", "ответ"}};
    struct Case {
        const char* how;
        std::vector<int> deleteRows; // in order; only the last comes back
        std::vector<QString> afterUndo;
        int selectedAfterUndo;
    };
    // In the third case row 1 goes first and leaves A, C; then row 0 goes and leaves C. Undo
    // brings back A alone, at row 0, which gives A, C with row 0 selected, while B stays deleted.
    const Case cases[] = {
        {"the middle chat", {1}, {A, B, C}, 1},
        {"the first chat", {0}, {A, B, C}, 0},
        {"two deletions, the second back", {1, 0}, {A, C}, 0},
        {"the last chat by the Delete key", {2}, {A, B, C}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The old page goes before its chat file is rewritten, so it cannot save over the next
        // case's chats.
        page.reset();
        loadChats({{A, {}}, {B, bMessages}, {C, {}}});
        // Holds the chats themselves, so that the one restored can be compared by identity and not
        // by title only.
        const std::vector<ChatPtr> before = page->chats();
        QString lastTitle;
        for (int row : c.deleteRows) {
            lastTitle = chat(row)->Title;
            // The wording of the case's name picks the way of deleting: without "Delete key" in
            // it, the row's button is used.
            if (std::string(c.how).find("Delete key") != std::string::npos) {
                page->ChatsList->setCurrentIndex(page->chatListModel()->index(row));
                // Taken before the key is pressed, because afterwards the same row may be another
                // chat or none.
                const ChatPtr gone = chat(row);
                QTest::keyClick(page->ChatsList, Qt::Key_Delete);
                ASSERT_TRUE(waitUntil([&] { return page->rowOfChat(gone) < 0; }));
            } else {
                clickDelete(row);
            }
        }
        EXPECT_TRUE(panelShows(QStringLiteral("Чат «%1» удалён.").arg(lastTitle)))
            << panelJoined().toStdString();
        flushSaves();
        // After two deletions one title of the three is left on disk, even though the undo is
        // still possible.
        EXPECT_EQ(savedTitles().size(), 3 - c.deleteRows.size()) << "the deletion is saved at once";

        pressUndo();
        EXPECT_EQ(titles(), c.afterUndo);
        // The page and the list view each keep a current row, and the two have to agree after the
        // undo.
        EXPECT_EQ(page->currentRow(), c.selectedAfterUndo);
        EXPECT_EQ(page->ChatsList->currentIndex().row(), c.selectedAfterUndo);
        ASSERT_TRUE(page->Current());
        EXPECT_EQ(page->Current()->Title, lastTitle);
        EXPECT_TRUE(std::find(before.begin(), before.end(), page->Current()) != before.end())
            << "the very chat comes back";
        // Only this chat has messages, so only here can the panel show that the conversation came
        // back with its row.
        if (lastTitle == B) {
            EXPECT_TRUE(panelShows(QStringLiteral("ответ"))) << panelJoined().toStdString();
        }
        flushSaves();
        EXPECT_EQ(savedTitles(), c.afterUndo);
        if (lastTitle == B) {
            EXPECT_EQ(chatsFileJson()[1]["messages"].size(), 2u);
        }

        // In the case of two deletions this would bring B back if more than the last deletion were
        // kept.
        pressUndo();
        EXPECT_EQ(titles(), c.afterUndo) << "only the latest deletion comes back, once";
    }
}

TEST_F(KeepingTest, TheReturnButtonComesWithTheNoticeAndGoesWithIt) {
    loadChats({{A, {}}, {B, {}}, {C, {}}});
    EXPECT_FALSE(page->UndoDeleteBtn->isVisible());
    clickDelete(2);
    EXPECT_TRUE(page->UndoDeleteBtn->isVisible());
    // Another chat opened: the notice is gone, and so is the button; the key still works.
    QTest::keyClick(page->InputBox, Qt::Key_PageDown, Qt::ControlModifier);
    // The list is A, B by now, and the key moved from the first to the second.
    ASSERT_EQ(page->currentRow(), 1);
    EXPECT_FALSE(page->UndoDeleteBtn->isVisible());
    // The second deletion replaces the first as the one to undo: the button brings A back to row
    // 0, and C stays gone.
    clickDelete(0);
    ASSERT_TRUE(page->UndoDeleteBtn->isVisible());
    QTest::mouseClick(page->UndoDeleteBtn, Qt::LeftButton);
    EXPECT_EQ(titles(), (std::vector<QString>{A, B}));
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_FALSE(page->UndoDeleteBtn->isVisible());
}

TEST_F(KeepingTest, UndoAfterDeletingTheOnlyChatPutsItBeforeTheNewOne) {
    loadChats({{A, {{"user", "q"}}}});
    clickDelete(0);
    // The page does not stay without chats: deleting the last one makes a new, empty one at once.
    ASSERT_EQ(titles(), std::vector<QString>{QStringLiteral("Чат 1")});
    // Undo from the menu this time; the entry's text holds the shortcut after a tab.
    pickFromPaneMenu(QStringLiteral("Вернуть удалённый чат\tCtrl+Z"));
    // The chat returns to row 0, where it was, and so moves the new one down instead of replacing
    // it.
    EXPECT_EQ(titles(), (std::vector<QString>{A, QStringLiteral("Чат 1")}));
    EXPECT_EQ(page->currentRow(), 0);
    flushSaves();
    EXPECT_EQ(savedTitles(), (std::vector<QString>{A, QStringLiteral("Чат 1")}));
}

TEST_F(KeepingTest, ExportWritesMarkdownAndAJsonThatLoadsAsAChatFile) {
    // A fence and an indented line: both exports have to carry the text through without trimming
    // or reformatting it.
    const QString code = QStringLiteral("```cpp\nint main() {\n    return 0;\n}\n```");
    loadChats({{A, {}}, {QStringLiteral("Про код"), {{"user", "Как?"}, {"assistant", code}}}});

    chosen = outPath(QStringLiteral("out.md"));
    pickFromRowMenu(1, QStringLiteral("Экспорт в Markdown…"));
    // The file is read as soon as it exists, so the test counts on it appearing under its name
    // with all its content.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chosen); }));
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_TRUE(choices[0].save);
    EXPECT_EQ(choices[0].suggestedName, QStringLiteral("Про код.md"));
    EXPECT_EQ(QString::fromUtf8(readFile(chosen)),
              QStringLiteral("# Про код\n\n## Вы\n\nКак?\n\n## Quillet\n\n") + code + QStringLiteral("\n"));
    EXPECT_EQ(fileMode(chosen), 0600);

    chosen = outPath(QStringLiteral("out.json"));
    pickFromRowMenu(1, QStringLiteral("Экспорт в JSON…"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chosen); }));
    // Decoded with the chat file's own reader, which expects a list: the export of a single chat
    // is a list of one.
    ChatFileCodec::Decoded back = ChatFileCodec::decodeFile(readFile(chosen));
    ASSERT_FALSE(back.error);
    ASSERT_EQ(back.chats.size(), 1u);
    EXPECT_EQ(back.chats[0].chat->Title, QStringLiteral("Про код"));
    ASSERT_EQ(back.chats[0].chat->Messages.size(), 2u);
    EXPECT_EQ(json::namedString(*back.chats[0].chat->Messages[1], "content", {}), code);
    // Hidden files are listed too, so a leftover with a leading dot would show. The expected names
    // are in the listing's order, by name.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("out.json"), QStringLiteral("out.md")}))
        << "no temporary file is left";

    // As a chat file, the export loads as the page's history.
    page.reset();
    writeChatsFile(readFile(chosen));
    makePage();
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Про код")});

    // A place that cannot be written is an error entry.
    page->chooseFile = [this](const MainPage::FileChoice&) { return outPath(QStringLiteral("нет/out.md")); };
    // The folder in this path was never made, so the file cannot be created there.
    pickFromRowMenu(0, QStringLiteral("Экспорт в Markdown…"));
    EXPECT_TRUE(waitUntil([&] {
        return !panelTextsStartingWith(QStringLiteral("Ошибка экспорта чата: ")).isEmpty();
    })) << panelJoined().toStdString();
}

TEST_F(KeepingTest, AWriteIntoAFolderThatRefusesItNamesTheChosenFile) {
    loadChats({{A, {{"user", "вопрос"}}}});
    const QString dir = outPath(QStringLiteral("закрыта"));
    // Must outlive every write below and still end before the fixture removes its folder; a local
    // does both.
    RefusedFolder refused(dir);
    if (!refused.ok())
        GTEST_SKIP() << "cannot make a folder refuse writes here; not run";
    struct Case {
        const char* what;
        QString name;
        // A function, because exports start from a row's menu and the copy from the pane's, while
        // the checks are the same.
        std::function<void()> pick;
        QString prefix;
    };
    const Case cases[] = {
        {"Markdown export", QStringLiteral("x.md"),
         [&] { pickFromRowMenu(0, QStringLiteral("Экспорт в Markdown…")); },
         QStringLiteral("Ошибка экспорта чата: ")},
        {"JSON export", QStringLiteral("x.json"),
         [&] { pickFromRowMenu(0, QStringLiteral("Экспорт в JSON…")); },
         QStringLiteral("Ошибка экспорта чата: ")},
        {"copy of all chats", QStringLiteral("chats.json"),
         [&] { pickFromPaneMenu(QStringLiteral("Сохранить копию всех чатов…")); },
         QStringLiteral("Ошибка сохранения копии чатов: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = QDir(dir).filePath(c.name);
        // Both exports report with the same prefix and the page is kept, so the second has to add
        // an entry, not merely find the first one's.
        const qsizetype before = panelTextsStartingWith(c.prefix).size();
        c.pick();
        QStringList errors;
        ASSERT_TRUE(waitUntil([&] { return (errors = panelTextsStartingWith(c.prefix)).size() > before; }))
            << panelJoined().toStdString();
        // Printed because the reason differs with the way the folder refuses, and only the start
        // of the text is checked.
        std::printf("%s: \"%s\"\n", c.what, qPrintable(errors.last()));
        // How the folder refuses decides the reason; the file named is the one chosen.
        EXPECT_TRUE(
            errors.last().startsWith(c.prefix + QStringLiteral("Не удалось создать файл «%1»: ").arg(c.name)))
            << errors.last().toStdString();
        EXPECT_FALSE(errors.last().contains(QStringLiteral(".tmp"))) << errors.last().toStdString();
        // A failed write must leave nothing behind, hidden files included.
        EXPECT_TRUE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST_F(KeepingTest, ACopyOfAllChatsLoadsBackAfterTheExistingOnes) {
    loadChats({{A, {{"user", "1"}}}, {B, {{"user", "2"}, {"assistant", "3"}}}});
    chosen = outPath(QStringLiteral("copy.json"));
    pickFromPaneMenu(QStringLiteral("Сохранить копию всех чатов…"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(chosen); }));
    flushSaves();
    const QByteArray copy = readFile(chosen);
    // Compared as parsed JSON: the copy has to hold the same chats, not the same bytes.
    EXPECT_EQ(json::parse(copy), json::parse(chatsFileBytes()));
    EXPECT_EQ(fileMode(chosen), 0600);

    // Restored into another history: appended after its chats, and saved.
    page.reset();
    writeChatsFile(R"([{"title":"C","messages":[]}])");
    loadChats({{C, {}}});
    // Through a link to it: a link to a regular file reads as that file.
    chosen = outPath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(outPath(QStringLiteral("copy.json")), chosen));
    pickFromPaneMenu(QStringLiteral("Загрузить чаты из файла…"));
    ASSERT_TRUE(waitUntil([&] { return page->chatCount() == 3; }));
    // This last choice asked for a file to open, unlike the one that saved the copy.
    EXPECT_FALSE(choices.back().save);
    EXPECT_EQ(titles(), (std::vector<QString>{C, A, B}));
    EXPECT_EQ(page->currentRow(), 0) << "the selection stays";
    flushSaves();
    EXPECT_EQ(savedTitles(), (std::vector<QString>{C, A, B}));
    // Index 2 is B, whose two messages show that more than the titles came along.
    EXPECT_EQ(chatsFileJson()[2]["messages"].size(), 2u);
}

TEST_F(KeepingTest, ARestoreThatAddsNothingChangesNothingAndSaysWhy) {
    const QString error = QStringLiteral("Ошибка загрузки чатов из файла: ");
    const auto bytes = [](QByteArray content) {
        return [content](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
    };
    // Keeps the pointer, not the text, so give it a string literal, which lives long enough.
    const auto linkTo = [](const char* target) {
        return [target](const QString& path) { return QFile::link(QString::fromUtf8(target), path); };
    };
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make; // empty: nothing at the path
        QString says;                             // the whole text of the entry, or its start when startOnly
        bool startOnly = false;
    };
    // The case broken after a good chat shows that a restore is all or nothing: its first chat is
    // whole, yet it is not added. Files under /proc report a size of zero, so for the endless one
    // the limit has to act on the bytes actually read, whereas the sparse file already shows its
    // size.
    const Case cases[] = {
        {"not JSON", bytes("{ not json"), error + QStringLiteral("Неверный JSON"), true},
        {"not an array", bytes(R"({"title":"x"})"), error, true},
        {"broken after a good chat", bytes(R"([{"title":"x","messages":[]}, {"title":)"), error, true},
        {"missing",
         {},
         error + QStringLiteral("Не удалось открыть файл «bad.json»: нет такого файла или папки.")},
        {"empty", bytes({}), error + QStringLiteral("файл «bad.json» пуст.")},
        {"only blanks", bytes(" \n\t\n"), error + QStringLiteral("файл «bad.json» пуст.")},
        {"an empty list", bytes("[]"), QStringLiteral("В файле «bad.json» нет чатов.")},
        {"past the limit (sparse)",
         [](const QString& path) {
             // Holes, not bytes: nothing of it need be on the disk.
             QFile f(path);
             // One byte past the limit, the smallest size that has to be refused.
             return f.open(QIODevice::WriteOnly) && f.resize(MainPage::RestoreLimit + 1);
         },
         error +
             QStringLiteral("Не удалось прочитать файл «bad.json»: файл слишком большой (более 256 МиБ).")},
        // A regular file that never ends (it reads as 8 bytes per page of the address space).
        {"a link to a regular file without end", linkTo("/proc/self/pagemap"),
         error +
             QStringLiteral("Не удалось прочитать файл «bad.json»: файл слишком большой (более 256 МиБ).")},
        {"a FIFO",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         error + QStringLiteral("Не удалось прочитать файл «bad.json»: это канал, а не файл.")},
        {"a link to /dev/zero", linkTo("/dev/zero"),
         error + QStringLiteral("Не удалось прочитать файл «bad.json»: это устройство, а не файл.")},
        {"a folder", [](const QString& path) { return QDir().mkdir(path); },
         error + QStringLiteral("Не удалось прочитать файл «bad.json»: это папка, а не файл.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh page for each case, so its panel holds no entry of an earlier one that could
        // satisfy the wait below.
        page.reset();
        loadChats({{A, {}}});
        flushSaves();
        const QByteArray fileBefore = chatsFileBytes();
        chosen = outPath(QStringLiteral("bad.json"));
        // Takes away a link or a FIFO itself; the next line is for a folder, which remove() leaves
        // in place.
        QFile::remove(chosen);
        QDir(chosen).removeRecursively();
        // No function means that nothing is created, which is how the missing file is tested.
        if (c.make) {
            ASSERT_TRUE(c.make(chosen));
        }
        pickFromPaneMenu(QStringLiteral("Загрузить чаты из файла…"));
        EXPECT_TRUE(waitUntil([&] {
            // With startOnly the parser's own words after the prefix are left open; otherwise the
            // entry has to match in full.
            if (c.startOnly)
                return !panelTextsStartingWith(c.says).isEmpty();
            return panelShows(c.says);
        })) << panelJoined().toStdString();
        EXPECT_EQ(titles(), std::vector<QString>{A});
        flushSaves();
        EXPECT_EQ(chatsFileBytes(), fileBefore);
        QFile::remove(chosen);
        QDir(chosen).removeRecursively();
    }
}

TEST_F(KeepingTest, AWindowClosedDuringARestoreClosesAtOnceAndTheRestoreReadsNoFurther) {
    // Large enough that reading it shows in what the process has read; what it holds does not
    // matter, since the restore must not go on to read it at all.
    const QString backup = outPath(QStringLiteral("backup.json"));
    {
        QFile f(backup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 200 MiB stays under the restore's limit of 256, so the file is not refused for its size
        // and only the close can keep it from being read.
        ASSERT_TRUE(f.resize(qint64(200) << 20));
    }
    // The kernel counts in rchar the bytes that read calls return, from the disk or not, so
    // reading a file of holes shows there as well. Gives -1 if the count cannot be had. "rchar:"
    // is 6 characters long, so "rchar: 120" yields 120.
    const auto readSoFar = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("rchar:"))
                return line.mid(6).trimmed().toLongLong();
        return qint64(-1);
    };
    struct Case {
        const char* how;
        bool quit; // the program quits (as it does once its window is closed) or the page goes
    };
    for (const Case c : {Case{"the program quits", true}, Case{"the page goes", false}}) {
        SCOPED_TRACE(c.how);
        // Declared before the frame, so it is destroyed after it and the page never outlives its
        // gate.
        WorkerGate gate;
        ctx.startWorker = gate.launcher();
        // A window of its own instead of the fixture's page, since closing the window is what is
        // tested.
        auto frame = std::make_unique<Frame>();
        frame->setContent(new MainPage(ctx));
        // Turns null by itself when the page is destroyed, which is how the checks after the close
        // know whether there is still a page to ask.
        QPointer<MainPage> p = qobject_cast<MainPage*>(frame->Content());
        // Waits for the first save as well, so that it cannot change the file after its bytes are
        // remembered below.
        ASSERT_TRUE(waitUntil([&] { return p->Current() != nullptr && QFile::exists(chatsPath()); }));
        frame->Activate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        p->chooseFile = [&](const MainPage::FileChoice&) { return backup; };
        const std::vector<ChatPtr> before = p->chats();
        const QByteArray fileBefore = chatsFileBytes();

        // The restore's reading is under way (held before its first byte) when the close comes.
        gate.setMode(WorkerGate::Mode::Hold);
        trigger(p->ChatsMenuBtn->menu(), QStringLiteral("Загрузить чаты из файла…"));
        ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
        // The reading is still held here, so a close that waited for it could not finish.
        frame->close();
        EXPECT_TRUE(waitUntil([&] { return !frame->isVisible(); })) << "the close waited for the restore";
        if (c.quit) {
            // Queued, because quit() has no effect before the event loop runs: exec() starts,
            // handles it and returns, going through a real quit of the program.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        } else {
            frame.reset();
        }

        // Taken after the close and before the worker is let go, so the difference covers just
        // what the worker reads once it runs again.
        const qint64 readBefore = readSoFar();
        ASSERT_GE(readBefore, 0);
        gate.releaseAll();
        EXPECT_TRUE(Worker::waitUntilIdle(60000)) << "the restore went on reading";
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // 16 MiB leaves room for unrelated reads, this count's own among them, and is still far
        // below the 200 MiB of a full read.
        EXPECT_LT(readSoFar() - readBefore, qint64(16) << 20) << "the restore read the file";
        if (p) {
            EXPECT_EQ(p->chats(), before) << "a restore given up adds nothing";
        }
        EXPECT_EQ(chatsFileBytes(), fileBefore);
        frame.reset();
        // The launcher came from this round's gate, which ends here, so it is not left behind in
        // the fixture's ctx.
        ctx.startWorker = {};
    }
}
