// The search across chats through the real page: the filter, the snippet, opening a result,
// clearing, and typing over a large history without stalling the window.
#include "StallClock.h"
#include "StoreFixture.h"
#include "platform/SplitView.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"
#include "store/ChatTag.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>

namespace {

// The helpers read results off the list widget and its model, the hidden rows and the snippet
// roles, so the tests judge what the page shows and not what the search returns.
class ChatSearchTest : public StoreFixture {
protected:
    // The page is made on the chats file as it stands, so the tests call writeChatsFile before
    // this. The pane is opened and the window made active because the tests click rows in the list
    // and check which field has the focus. It returns void because ASSERT_TRUE needs that.
    void openPage() {
        makePage();
        page->Split->setIsPaneOpen(true);
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    // The filter hides rows and leaves them in the model, so this walks the full row count and
    // skips the hidden ones. Titles come out in list order, and comparing them checks the order
    // too.
    std::vector<QString> visibleTitles() const {
        std::vector<QString> out;
        for (int row = 0; row < page->chatCount(); ++row)
            if (!page->ChatsList->isRowHidden(row))
                out.push_back(chat(row)->Title);
        return out;
    }
    // A row without a snippet line gives an empty string. Otherwise start and length cut the line
    // in three: for "Как испечь ЁЛКУ из теста?" with start 11 and length 3 the result is "Как
    // испечь [ЁЛК]У из теста?".
    QString snippetOf(int row) const {
        const QModelIndex i = page->chatListModel()->index(row);
        const QString line = i.data(ChatListModel::SnippetRole).toString();
        if (line.isEmpty())
            return {};
        // The match in brackets, as the list marks it.
        const int start = i.data(ChatListModel::MatchStartRole).toInt();
        const int length = i.data(ChatListModel::MatchLengthRole).toInt();
        return line.left(start) + u'[' + line.mid(start, length) + u']' + line.mid(start + length);
    }
};

} // namespace

TEST_F(ChatSearchTest, TheFilterShowsMatchingChatsWithTheLineAndLeavesTheChatsAlone) {
    // Chats not yet opened whose messages are in the writer's form are searched in the text
    // they were read as; spaced-out messages are read into message objects.
    const QByteArray files[] = {
        R"([
        {"title":"Рецепты","messages":[{"role":"user","content":"Первая строка\nКак испечь ЁЛКУ из теста?"},
                                         {"role":"assistant","content":"Никак."}]},
        {"title":"Работа","messages":[{"role":"assistant","content":"отчёт за квартал\nвторая"}]},
        {"title":"Ёжики","messages":[]},
        {"title":"Пусто","messages":[]}
    ])",
        R"([{"title":"Рецепты","messages":[{"role":"user","content":"Первая строка\nКак испечь ЁЛКУ из теста?"},)"
        R"({"role":"assistant","content":"Никак."}]},)"
        R"({"title":"Работа","messages":[{"role":"assistant","content":"отчёт за квартал\nвторая"}]},)"
        R"({"title":"Ёжики","messages":[]},{"title":"Пусто","messages":[]}])",
    };
    for (const QByteArray& file : files) {
        SCOPED_TRACE(file.startsWith("[\n") ? "spaced out" : "the writer's form");
        closePage();
        ASSERT_NO_FATAL_FAILURE(writeChatsFile(file));
        openPage();
        // Chat 3, "Пусто", has no messages, so opening it leaves the chats with text unopened for
        // the search. No query below matches it, so its row gets hidden while it is current, and
        // currentRow must still say 3.
        page->SwitchChat(3);
        page->RefreshChatsList();
        // These are pointers, so the comparisons below also catch a chat that was replaced by an
        // equal copy, not just one removed or moved.
        const std::vector<ChatPtr> chats = page->chats();
        const QString R = QStringLiteral("Рецепты"), W = QStringLiteral("Работа"),
                      E = QStringLiteral("Ёжики");
        struct Case {
            QString query;
            std::vector<QString> shown;
            QString firstSnippet; // of the first shown chat
        };
        // Matching ignores case and takes ё for е: "елк" finds "ЁЛК" and "ОТЧЕТ" finds "отчёт".
        // The snippet is the line with the match, not the whole message, so the first case shows
        // the second line of its message.
        const Case cases[] = {
            {QStringLiteral("елк"), {R}, QStringLiteral("Как испечь [ЁЛК]У из теста?")},
            {QStringLiteral("ОТЧЕТ"), {W}, QStringLiteral("[отчёт] за квартал")},
            {QStringLiteral("ежик"), {E}, QString()},                         // the title alone
            {QStringLiteral("р"), {R, W}, QStringLiteral("Пе[р]вая строка")}, // title and content
            {QStringLiteral("нет такого"), {}, QString()},
        };
        page->ChatSearchBox->setFocus();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query.toStdString());
            page->ChatSearchBox->clear();
            // Starting from the full list of four keeps the result of the previous query from
            // being taken for this one.
            ASSERT_TRUE(waitUntil([&] { return visibleTitles().size() == 4; }));
            typeText(page->ChatSearchBox, c.query);
            EXPECT_TRUE(waitUntil([&] { return visibleTitles() == c.shown; }));
            // The last case shows nothing, so there is no shown[0] to look up.
            if (!c.shown.empty()) {
                const int row = page->chatListModel()->rowOf(*std::find_if(
                    chats.begin(), chats.end(), [&](const ChatPtr& p) { return p->Title == c.shown[0]; }));
                EXPECT_EQ(snippetOf(row), c.firstSnippet);
            }
            EXPECT_EQ(page->chats(), chats);
            EXPECT_EQ(page->currentRow(), 3) << "the filter selects nothing";
        }

        // Opening a result selects its chat.
        page->ChatSearchBox->clear();
        // This word stands only in a message of "Работа", so the click below opens a chat found by
        // its content.
        typeText(page->ChatSearchBox, QStringLiteral("квартал"));
        ASSERT_TRUE(waitUntil([&] { return visibleTitles() == std::vector<QString>{W}; }));
        // Row 1 is the place of "Работа" in the whole list. It is the only row on show now, but
        // hiding the others does not renumber it.
        const QRect rect = page->ChatsList->visualRect(page->chatListModel()->index(1));
        QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {},
                          ChatListDelegate::titleRect(rect).center());
        EXPECT_EQ(page->currentRow(), 1);
        EXPECT_TRUE(panelShows(QStringLiteral("отчёт за квартал\nвторая"))) << panelJoined().toStdString();

        // Clearing shows the list as before.
        page->ChatSearchBox->clear();
        // Checked without waiting, unlike the typed queries: emptying the box has to bring the
        // rows back before clear() returns.
        EXPECT_EQ(visibleTitles().size(), 4u);
        EXPECT_FALSE(page->chatListModel()->showsSnippets());
        EXPECT_EQ(page->chats(), chats);
        EXPECT_EQ(page->ChatsList->currentIndex().row(), 1);

        // Ctrl+Shift+F from the input box goes to the search field.
        page->InputBox->setFocus();
        QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(page->ChatSearchBox->hasFocus());
    }
}

// Search results must belong to chats and not to row numbers. "Рецепты" starts at row 1, moves to
// row 0 when "Работа" is deleted, and returns to row 1 on undo; a filter kept by row would then
// hide or mark the wrong chat.
TEST_F(ChatSearchTest, TheFilterAndItsLinesStayWithTheirChatsWhileTheListChanges) {
    writeChatsFile(R"([{"title":"Работа","messages":[]},
        {"title":"Рецепты","messages":[{"role":"user","content":"Как испечь ёлку?"}]},
        {"title":"Пусто","messages":[]}])");
    openPage();
    const QString W = QStringLiteral("Работа"), R = QStringLiteral("Рецепты");
    page->ChatSearchBox->setFocus();
    typeText(page->ChatSearchBox, QStringLiteral("ёлк"));
    ASSERT_TRUE(waitUntil([&] { return visibleTitles() == std::vector<QString>{R}; }));
    const auto rowOf = [&](const QString& title) {
        for (int row = 0; row < page->chatCount(); ++row)
            if (chat(row)->Title == title)
                return row;
        return -1;
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<QString> shown;
    };
    // The steps run in order on one page, each from the state the last one left: the undo needs
    // the deletion before it, and "Чат 4" stays in the list from the first step on.
    const Step steps[] = {
        // A chat made after the search was not searched, so it is shown.
        {"a new chat", [&] { page->NewChat(); }, {R, QStringLiteral("Чат 4")}},
        {"a hidden chat before it deleted",
         [&] {
             // The handler takes its chat from the tag of the object it is given, so a plain
             // QObject will do for the button. Row 0 is still "Работа" here, as the new chat went
             // to the end.
             QObject button;
             ChatTag::set(&button, chat(0));
             page->DeleteChat_Click(&button);
         },
         {R, QStringLiteral("Чат 4")}},
        {"the deleted chat put back", [&] { page->UndoDeleteChat(); }, {R, QStringLiteral("Чат 4")}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(visibleTitles(), s.shown);
        EXPECT_EQ(snippetOf(rowOf(R)), QStringLiteral("Как испечь [ёлк]у?"));
        EXPECT_EQ(snippetOf(rowOf(QStringLiteral("Чат 4"))), QString());
    }
    // The chat put back is at its old row and still hidden: its result from the search outlives
    // the deletion.
    EXPECT_EQ(rowOf(W), 0);
    EXPECT_TRUE(page->ChatsList->isRowHidden(0));
    page->ChatSearchBox->clear();
    EXPECT_EQ(visibleTitles().size(), 4u);
}

TEST_F(ChatSearchTest, TypingOverAHundredMegabytesNeverStallsTheWindow) {
    // 2,000 chats of 50 messages of 1 KB; one word somewhere deep in it.
    constexpr int Chats = 2000, PerChat = 50;
    // The 40 bytes replaced give way to 74 bytes of UTF-8, so the filler is 1,034 bytes. Times
    // 100,000 messages that is 103.4 million, just short of the 104,857,600 asserted below; the
    // JSON around each message takes the file past it.
    const std::string filler =
        std::string(1000, 'x').replace(0, 40, "обычный текст сообщения, ничего особого ");
    std::string file = "[";
    for (int c = 0; c < Chats; ++c) {
        file += (c ? ",{" : "{") + std::string(R"("title":"Чат )") + std::to_string(c) + R"(","messages":[)";
        for (int m = 0; m < PerChat; ++m) {
            file += m ? "," : "";
            file += R"({"role":"user","content":")" + filler;
            // The word comes after 1777 * 50 + 33 = 88,883 other messages, so a search in file
            // order reads most of the text before it finds it. Its capital letter also needs the
            // match to ignore case.
            if (c == 1777 && m == 33)
                file += " Редкостный";
            file += R"("})";
        }
        file += "]}";
    }
    file += "]";
    ASSERT_GT(file.size(), size_t(100) << 20);
    writeChatsFile(QByteArray::fromStdString(file));
    file.clear();
    openPage();
    ASSERT_EQ(page->chatCount(), Chats);

    page->ChatSearchBox->setFocus();
    // Made once the page is open and the field has the focus, so loading the file does not count
    // as a stall.
    StallClock clock;
    // Key by key, each cancelling the search before it.
    for (const QChar ch : QStringLiteral("редкост")) {
        typeText(page->ChatSearchBox, QString(ch));
        // Runs what one key has queued before the next key comes, as with a person typing.
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(waitUntil([&] { return visibleTitles() == std::vector<QString>{QStringLiteral("Чат 1777")}; },
                          60000));
    // Scanning on the UI thread stalls it for about 400 ms here; off it, for a few.
    EXPECT_LT(clock.longestMs(), 200) << "the window stalled";
}
