// The import of chats through the real page: the menu, the dialog that shows what was found,
// the conversation's line, the chat file on disk; on real files written from the formats'
// public descriptions.
#include "StoreFixture.h"
#include "TestSupport.h"
#include "WorkerGate.h"
#include "platform/ContentDialog.h"
#include "platform/SplitView.h"
#include "store/ChatExport.h"
#include "store/ChatImport.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <sys/stat.h>

namespace {

const QString Import = QStringLiteral("Импорт чатов…");
const QString Failed = QStringLiteral("Ошибка импорта чатов: ");

// A file that cannot be opened reads as empty, so the two look alike to a caller.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A page that starts with one chat of its own, takes its file from chosen instead of a file
// dialog, and runs its background work through gate, which can hold it. A test sets chosen, picks
// the import, answers the dialog and then compares titles and the chat file with their state
// before.
class ImportTest : public StoreFixture {
protected:
    // The chat file and the worker launcher are in place before makePage(), so that the page loads
    // that chat and starts its work through the gate from the beginning.
    void SetUp() override {
        StoreFixture::SetUp();
        writeChatsFile(R"([{"title":"Своё","messages":[{"role":"user","content":"моё"}]}])");
        ctx.startWorker = gate.launcher();
        makePage();
        page->Split->setIsPaneOpen(true);
        // Reads chosen at the moment of the call, so a test may change it between imports but must
        // set it before pickImport().
        page->chooseFile = [this](const MainPage::FileChoice& c) {
            choices.push_back(c);
            return chosen;
        };
        // Whatever the page saves on starting is on disk before the bytes are remembered; a later
        // difference can then only come from the import.
        flushSaves();
        fileBefore = chatsFileBytes();
    }
    // Triggers the entry without opening the menu. The text has to match in full, with its
    // ellipsis. FAIL() leaves only this helper, so the calling test goes on and fails at its next
    // wait.
    void pickImport() {
        for (QAction* a : page->ChatsMenuBtn->menu()->actions())
            if (a->text() == Import)
                return a->trigger();
        FAIL() << "no menu entry " << Import.toStdString();
    }
    // Looks at visible windows only, so a dialog that is closed but not yet deleted counts as
    // gone.
    static ContentDialog* openDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    // Imports the chosen file and waits for the dialog; what it says.
    QString importUntilDialog(ContentDialog*& dialog) {
        pickImport();
        dialog = nullptr;
        // The condition also stores the dialog it finds, so the pointer is set once the wait
        // succeeds. EXPECT is used because gtest's ASSERT macros cannot leave a function that
        // returns a value; the null check below does that job.
        EXPECT_TRUE(waitUntil([&] { return (dialog = openDialog()) != nullptr; }))
            << panelJoined().toStdString();
        if (!dialog)
            return {};
        EXPECT_EQ(dialog->title(), QStringLiteral("Импорт чатов"));
        auto* label = qobject_cast<QLabel*>(dialog->content());
        return label ? label->text() : QString();
    }
    // Returns once the dialog is gone, which says nothing of the chats being added yet: callers
    // that add wait for chatCount() as well.
    void answer(ContentDialog* dialog, bool add) {
        QTest::mouseClick(add ? dialog->primaryButton() : dialog->secondaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([] { return openDialog() == nullptr; }));
    }
    // role/content pairs of a chat as saved.
    static std::vector<std::pair<std::string, std::string>> pairs(const Json& chat) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& m : chat["messages"])
            out.emplace_back(m["role"].get<std::string>(), m["content"].get<std::string>());
        return out;
    }
    QString inTmp(const QString& name) const { return tmp.filePath(name); }

    WorkerGate gate;
    QString chosen;
    std::vector<MainPage::FileChoice> choices;
    // The chat file as it was before the import, byte for byte; a test that must add nothing
    // compares against it.
    QByteArray fileBefore;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(ImportTest, AConversationsExportShowsWhatItFoundAndAddsTheCurrentBranchesOnce) {
    const QString source = QStringLiteral(QUILLET_TEST_DATA "/import/conversations.json");
    chosen = inTmp(QStringLiteral("conversations.json"));
    // A copy, so that the checks at the end can show that the import leaves the user's file as it
    // was, in bytes and in modification time.
    ASSERT_TRUE(QFile::copy(source, chosen));
    const QByteArray sourceBytes = fileBytes(chosen);
    const QDateTime sourceTime = QFileInfo(chosen).lastModified();

    // The reading is on a worker: while it is held, the page goes on taking input.
    gate.setMode(WorkerGate::Mode::Hold);
    pickImport();
    // One held task means the reading has been handed to a worker and is stopped there, so the
    // typing below surely happens in the middle of the import.
    ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
    QTest::keyClicks(page->InputBox, QStringLiteral("typed while reading"));
    EXPECT_EQ(page->InputBox->toPlainText(), QStringLiteral("typed while reading"));
    EXPECT_EQ(openDialog(), nullptr);
    gate.releaseAll();
    ContentDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = openDialog()) != nullptr; })) << panelJoined().toStdString();
    EXPECT_EQ(dialog->title(), QStringLiteral("Импорт чатов"));
    const QString said = qobject_cast<QLabel*>(dialog->content())->text();
    // Counted after the reading has ended, so the difference taken later holds only the work that
    // follows the answer: one save for both chats, not one for each.
    const int workBefore = gate.started();
    // The skipped conversations are named with their reasons, so one broken conversation neither
    // stops the others nor vanishes silently.
    EXPECT_EQ(said,
              QStringLiteral("Найдено 2 чата, 2 пропущено: «Цикл»: в дереве сообщений цикл; «Без ветки»: "
                             "нет текущей ветки (current_node)."));
    // Nothing is added while the user decides.
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Своё")});
    EXPECT_EQ(chatsFileBytes(), fileBefore);
    // The choice asked for a file to open, not a place to save to.
    EXPECT_FALSE(choices.back().save);
    answer(dialog, true);

    // One chat of the page's own and two imported.
    ASSERT_TRUE(waitUntil([&] { return page->chatCount() == 3; }));
    EXPECT_TRUE(panelShows(QStringLiteral("Добавлено 2 чата из файла «conversations.json».")))
        << panelJoined().toStdString();
    // Appended after the page's own, oldest first.
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("Своё"), QStringLiteral("Ветки и инструмент"),
                                              QStringLiteral("Что на картинке")}));
    flushSaves();
    EXPECT_EQ(gate.started() - workBefore, 1) << "saved once";
    const Json saved = chatsFileJson();
    ASSERT_EQ(saved.size(), 3u);
    // Compared as parsed JSON, because the file around this chat has grown while the chat itself
    // must not change.
    EXPECT_EQ(saved[0], json::parse(fileBefore)[0]);
    // The branch that ends at current_node, users and assistants only, text parts only.
    EXPECT_EQ(pairs(saved[1]), (Pairs{{"user", "Какая погода в Москве?"},
                                      {"assistant", "Сейчас +3 и дождь."},
                                      {"user", "А в Петербурге?"},
                                      {"assistant", "В Петербурге +1,\n\nи ветер."}}));
    // A part that is not text leaves a marker in its place, parted by a blank line from the text
    // that follows.
    EXPECT_EQ(pairs(saved[2]), (Pairs{{"user", "[вложение не перенесено]\n\nЧто здесь изображено?"},
                                      {"assistant", "Кошка на подоконнике."}}));
    // Message objects as a send makes them: nothing of the export's own members.
    EXPECT_EQ(json::dump(saved[2]["messages"][1]),
              R"({"role":"assistant","content":"Кошка на подоконнике."})");
    EXPECT_EQ(fileBytes(chosen), sourceBytes);
    EXPECT_EQ(QFileInfo(chosen).lastModified(), sourceTime);
}

TEST_F(ImportTest, ACancelledImportAddsNothing) {
    chosen = QStringLiteral(QUILLET_TEST_DATA "/import/conversations.json");
    ContentDialog* dialog = nullptr;
    importUntilDialog(dialog);
    ASSERT_TRUE(dialog);
    answer(dialog, false);
    // Nothing is expected to happen, so there is no condition to wait for; five short turns of the
    // event loop give a late addition the chance to show itself.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Своё")});
    flushSaves();
    EXPECT_EQ(chatsFileBytes(), fileBefore);
}

TEST_F(ImportTest, OurMarkdownExportAndOurChatFileComeBackAsTheyWere) {
    // A chat whose texts hold what the Markdown form itself uses.
    Chat chat;
    chat.Title = QStringLiteral("Заметки о коде");
    // The first text holds a speaker's heading with no blank line after it, which must stay text
    // and not start a new message. The second has headings inside a code fence. The last is empty
    // and must come back as an empty message, not be dropped.
    chat.Messages = {
        MakeMsg("user", "Как написать заголовок?\n\n## Вы\nне заголовок: нет пустой строки после"),
        MakeMsg("assistant", "Так:\n\n```md\n# Заголовок\n## Подзаголовок\n```\n\nи всё."),
        MakeMsg("system", "Отвечай кратко."), MakeMsg("user", "")};
    struct Case {
        const char* what;
        QString name;
        std::string bytes;
    };
    const Case cases[] = {
        {"Markdown", QStringLiteral("Заметки.md"), ChatExport::markdown(chat)},
        {"Markdown with Windows line ends", QStringLiteral("crlf.txt"),
         [&] {
             // Every line feed becomes a carriage return and a line feed: "a\nb" turns into
             // "a\r\nb". The saved texts are still compared with the originals, so the import has
             // to undo this.
             std::string s;
             for (char c : ChatExport::markdown(chat))
                 s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }()},
        // By content, not by name.
        {"our chat file", QStringLiteral("backup.md"), ChatExport::json(chat)},
    };
    // The page lives through all the cases and starts with one chat, so the count to wait for goes
    // 2, 3, 4.
    int expected = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = inTmp(c.name);
        {
            // The inner scope closes the file, and so flushes it, before the import reads it.
            QFile f(chosen);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes.data(), qint64(c.bytes.size()));
        }
        ContentDialog* dialog = nullptr;
        EXPECT_EQ(importUntilDialog(dialog), QStringLiteral("Найдено 1 чат."));
        ASSERT_TRUE(dialog);
        answer(dialog, true);
        ++expected;
        ASSERT_TRUE(waitUntil([&] { return page->chatCount() == expected; }));
        flushSaves();
        // Imported chats are appended, so the newest is the last.
        const Json saved = chatsFileJson().back();
        EXPECT_EQ(saved["title"], "Заметки о коде");
        EXPECT_EQ(pairs(saved), (Pairs{{"user", messageContent(*chat.Messages[0]).toStdString()},
                                       {"assistant", messageContent(*chat.Messages[1]).toStdString()},
                                       {"system", "Отвечай кратко."},
                                       {"user", ""}}));
    }
}

TEST_F(ImportTest, AFileThatGivesNothingAddsNothingAndSaysWhy) {
    // The content is captured by value in both lambdas, since the file is made long after this
    // call returns. Comparing the written length catches a short write, which would test another
    // file than the one meant.
    const auto bytes = [](QByteArray content) {
        return [content](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
        };
    };
    const QString name = QStringLiteral("import.json");
    const QString none = Failed + QStringLiteral("файл «import.json» — не файл чатов, не экспорт "
                                                 "conversations.json и не Markdown-экспорт чата.");
    // Balanced brackets, so depth is the only thing wrong. A parser that called itself for each of
    // the 100000 levels could run out of stack instead of reporting an error.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // The same nesting placed where an export keeps a message's parts, inside an otherwise
    // well-formed conversation, so the limit has to hold on the export's path too.
    const QByteArray deepParts =
        R"([{"title":"x","current_node":"a","mapping":{"a":{"message":{"author":{"role":"user"},"content":{"content_type":"text","parts":)" +
        deep + "}}}}}]";
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;
        QString says;
        // For messages that end in a position or a depth, which the test leaves open: says is then
        // compared with the start only.
        bool startOnly = false;
    };
    // Byte strings with zeros in them give their length, because a QByteArray made from the bare
    // literal would end at the first zero: the PNG case is 8 bytes of signature and 3 zeros, 11 in
    // all. In the case where every conversation is broken, the second has no title to show, so it
    // is named by its position.
    const Case cases[] = {
        {"empty", bytes({}), Failed + QStringLiteral("файл «import.json» пуст.")},
        {"only blanks", bytes("\xEF\xBB\xBF \n\t"), Failed + QStringLiteral("файл «import.json» пуст.")},
        {"plain text", bytes("hello, world\n"), none},
        {"Markdown of another kind", bytes("# Readme\n\nSome words.\n\n## Вы\n\nnot first\n"), none},
        {"binary", bytes(QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)), none},
        {"the export's archive", bytes(QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10)),
         Failed +
             QStringLiteral("файл «import.json» — архив ZIP: распакуйте его и выберите conversations.json.")},
        {"cut in the middle",
         bytes(
             R"([{"title":"a","current_node":"n","mapping":{"n":{"message":{"author":{"role":"user"},"content":)"),
         Failed + QStringLiteral("Неверный JSON: ошибка разбора в позиции "), true},
        {"a number past what a double holds",
         bytes(R"([{"title":"a","current_node":"n","mapping":{},"create_time":1e400}])"),
         Failed + QStringLiteral("Неверный JSON: число вне допустимого диапазона.")},
        {"invalid UTF-8", bytes("[{\"title\":\"\xC3\x28\",\"mapping\":{},\"current_node\":\"n\"}]"),
         Failed + QStringLiteral("текст файла «import.json» не в кодировке UTF-8.")},
        {"deep nesting in an export", bytes(deepParts),
         Failed + QStringLiteral("Неверный JSON: вложенность глубже 64 уровней.")},
        {"deep nesting", bytes(deep), Failed + QStringLiteral("Неверный JSON: вложенность глубже"), true},
        {"every conversation broken",
         bytes(R"([{"title":"Пусто","mapping":{"r":{"parent":null}},"current_node":"r"}, 7])"),
         QStringLiteral(
             "В файле «import.json» нет чатов для импорта. Найдено 0 чатов, 2 пропущено: «Пусто»: нет "
             "сообщений; «разговор 2»: не объект разговора.")},
        {"past the limit (sparse)",
         [](const QString& path) {
             QFile f(path);
             // Just one byte more than the limit allows, made by resizing, so that gigabytes need
             // not be written.
             return f.open(QIODevice::WriteOnly) && f.resize(ChatImport::Limit + 1);
         },
         Failed + QStringLiteral(
                      "Не удалось прочитать файл «import.json»: файл слишком большой (более 2048 МиБ).")},
        {"a FIFO",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         Failed + QStringLiteral("Не удалось прочитать файл «import.json»: это канал, а не файл.")},
        {"a link to /dev/zero",
         [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
         Failed + QStringLiteral("Не удалось прочитать файл «import.json»: это устройство, а не файл.")},
        {"a folder", [](const QString& path) { return QDir().mkdir(path); },
         Failed + QStringLiteral("Не удалось прочитать файл «import.json»: это папка, а не файл.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = inTmp(name);
        QFile::remove(chosen);
        // The order matters: remove() takes away a file, a FIFO or a link itself, not what the
        // link points to, and only then is a folder left by a case removed with its contents.
        QDir(chosen).removeRecursively();
        ASSERT_TRUE(c.make(chosen));
        // The panel keeps the entries of earlier cases and several cases expect the same text, so
        // only entries after this count may satisfy the wait.
        const qsizetype before = panelTexts().size();
        pickImport();
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<QString> all = panelTexts();
            for (size_t i = size_t(before); i < all.size(); ++i)
                if (c.startOnly ? all[i].startsWith(c.says) : all[i] == c.says)
                    return true;
            return false;
        })) << panelJoined().toStdString();
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Своё")});
        flushSaves();
        EXPECT_EQ(chatsFileBytes(), fileBefore);
    }
    QFile::remove(chosen);
    QDir(chosen).removeRecursively();
}

} // namespace

namespace {

TEST_F(ImportTest, APageGoneDuringTheImportAddsNothing) {
    chosen = QStringLiteral(QUILLET_TEST_DATA "/import/conversations.json");
    struct Case {
        const char* when;
        bool duringTheRead; // or while the dialog asks
    };
    for (const Case c : {Case{"during the read", true}, Case{"while the dialog asks", false}}) {
        SCOPED_TRACE(c.when);
        // The first case destroys the page that SetUp() made, so the second needs a new one, with
        // its own chooseFile.
        if (!page) {
            makePage();
            page->chooseFile = [this](const MainPage::FileChoice&) { return chosen; };
        }
        // Hold stops the reading so that the page can go in the middle of it; Thread lets it
        // finish, which the dialog needs in order to open.
        gate.setMode(c.duringTheRead ? WorkerGate::Mode::Hold : WorkerGate::Mode::Thread);
        pickImport();
        if (c.duringTheRead)
            ASSERT_TRUE(waitUntil([&] { return gate.held() == 1; }));
        else
            ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
        // Destroys the page while the import still has something to come back to. The dialog has
        // to go with it, and a result that arrives later must find no page to use.
        page.reset();
        gate.releaseAll();
        // The worker must end by itself after the page is gone. Events are handled only
        // afterwards, so that whatever it posted on ending is delivered before the checks.
        EXPECT_TRUE(Worker::waitUntilIdle(60000));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_EQ(chatsFileBytes(), fileBefore);
    }
}

} // namespace
