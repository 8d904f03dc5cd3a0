// Find in the chat through the real page: the marks painted, the count, the next and previous
// match going round, case and ё/е folding, Escape back to the input box, a chat switch and a
// new message, and a result of the search across chats opening at its match.
#include "view/FindInChat.h"
#include "PageFixture.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "chatview/MarkdownDocument.h"
#include "platform/SplitView.h"
#include "settings/HelpPage.h"
#include "store/ChatListDelegate.h"
#include "store/ChatListModel.h"
#include "view/FindBar.h"
#include "view/ThemeSwitch.h"
#include "view/ViewLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The helpers read results off the screen, the count from the bar's label and the marks from a
// grab of the viewport, so the tests check what a user would see and not the finder's own state.
class FindInChatTest : public PageFixture {
protected:
    // The chats are written before the page is made, so that it starts with them. The window has
    // to be active, because the focus checks later fail in an inactive one. The helper must stay
    // void, since a fatal assertion returns from it without a value.
    void openOn(const QByteArray& chats) {
        writeChatsFile(chats);
        makePage();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    ConversationView& view() const { return *page->ChatScroll; }
    QString count() const { return page->findBar->countLabel()->text(); }
    // Pixels of a colour in the viewport, within `area` when given.
    int pixelsOf(QRgb colour, QRect area = {}) const {
        // Grabbing renders the viewport as it stands now, and ARGB32 lets each pixel be compared
        // whole with a QRgb, alpha included.
        const QImage img = view().viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        if (area.isNull())
            area = img.rect();
        // Clipping keeps pixel() inside the image. A bubble scrolled wholly out of sight leaves an
        // empty rectangle, so the loops do not run and the count is 0.
        area &= img.rect();
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += img.pixel(x, y) == colour;
        return n;
    }
    // The bubble that shows a text, or -1.
    int bubbleOf(const QString& text) const {
        // The comparison is with the stored source, so a Markdown answer is looked up with its
        // asterisks, and of equal texts the first is returned.
        for (int i = 0; i < page->ChatPanel->count(); ++i)
            if (page->ChatPanel->at(i)->textBlock.text == text)
                return i;
        return -1;
    }
    // Works with the bar closed or already open: focus goes back to the input box before Ctrl+F,
    // and the old query is cleared so that the new text replaces it. The bar must be visible and
    // focused as soon as the key is handled, as nothing is waited for here.
    void find(const QString& text) {
        page->InputBox->setFocus();
        QTest::keyClick(page->InputBox, Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(page->findBar->isVisible());
        ASSERT_TRUE(page->findBar->field()->hasFocus());
        page->findBar->field()->clear();
        typeText(page->findBar->field(), text);
    }
};

} // namespace

TEST(FindInChatUnit, StepsGoRoundAndTheCountReads) {
    struct Case {
        int current, count, by, next;
    };
    // With three matches, a step on from index 2 gives 0 and a step back from 0 gives 2. A single
    // match steps to itself, and with no matches the result is -1, not an index.
    for (const Case c : {Case{0, 3, 1, 1}, Case{2, 3, 1, 0}, Case{0, 3, -1, 2}, Case{1, 3, -1, 0},
                         Case{0, 1, 1, 0}, Case{0, 0, 1, -1}}) {
        SCOPED_TRACE(testing::Message() << c.current << ' ' << c.count << ' ' << c.by);
        EXPECT_EQ(FindInChat::step(c.current, c.count, c.by), c.next);
    }
    // The current match is passed counting from zero and read counting from one, so index 2 of 17
    // reads as 3. An empty query gives an empty text, which keeps it apart from a query that finds
    // nothing.
    EXPECT_EQ(FindInChat::countText(QStringLiteral("а"), 2, 17), QStringLiteral("3 из 17"));
    EXPECT_EQ(FindInChat::countText(QStringLiteral("а"), -1, 0), QStringLiteral("Не найдено"));
    EXPECT_EQ(FindInChat::countText(QString(), -1, 0), QString());
}

TEST(FindInChatUnit, AMarkdownAnswersShownTextHasTheDocumentsPositions) {
    // What the find looks in must be what the view marks: the same text at the same positions.
    QFont font;
    // Each source has something whose shown text differs from what was typed, or might: emphasis,
    // a heading with a list, a table, an image, a fenced block, and a line break inside a
    // paragraph.
    for (const QString& source :
         {QStringLiteral("**Жирная** ёлка и `код`"), QStringLiteral("# Заголовок\n\n- один\n- два\n\nконец"),
          QStringLiteral("| а | б |\n|---|---|\n| ёж | ель |\n\nпосле таблицы ель"),
          QStringLiteral("до ![картинка](x.png) после\n```\nstd::cout\n```\nель"),
          QStringLiteral("строка\nвторая строка абзаца")}) {
        SCOPED_TRACE(source.toStdString());
        const MarkdownDocument doc(source, font, 0xFFFFFFFF, 400);
        const QString shown = MarkdownDocument::shownText(source);
        // Fatal, because the loop below indexes the shown text up to the document's length.
        ASSERT_EQ(shown.size(), doc.length());
        for (int i = 0; i < doc.length(); ++i)
            if (shown[i] != u'\n') {
                // Positions with a line break are skipped, so the document may hold another
                // separator there. They still count through the equal lengths, as one break too
                // many would shift all that follows.
                EXPECT_EQ(doc.textBetween(i, i + 1), shown.mid(i, 1)) << i;
            }
    }
}

TEST(FindInChatUnit, TheHelpPageListsTheFindKeys) {
    QTemporaryDir dir;
    // The result is opened as a local file below, so the qrc address must come back as a file
    // address. The temporary directory has to outlive the reading, since it is deleted with its
    // object.
    const QUrl url = HelpPage::resolve(QStringLiteral("qrc:/help/index.html"), dir.path());
    QFile page(url.toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    for (const char* keys : {"<kbd>Ctrl</kbd>+<kbd>F</kbd></td><td>найти в чате", "<kbd>F3</kbd>",
                             "<kbd>Shift</kbd>+<kbd>F3</kbd>"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(keys))) << keys;
}

TEST_F(FindInChatTest, MatchesAreMarkedCountedAndSteppedThroughGoingRound) {
    // The query "елк" has four matches here: two in the first message, one in the bold word of the
    // second, none in the third and one in the last.
    openOn(R"([{"title":"Лес","messages":[
        {"role":"user","content":"Ёлка и ЕЛКА"},
        {"role":"assistant","content":"**ёлка** в лесу"},
        {"role":"user","content":"нет"},
        {"role":"assistant","content":"елка"}]}])");
    struct Case {
        QString query;
        QString count;
    };
    // Case and ё/е are folded both ways, so "елк" and "ЁЛК" give the same four. "В ЛЕС" matches
    // once, in the plain text after the bold word, while "ель" is not part of any form of the word
    // used.
    for (const Case& c : {Case{QStringLiteral("елк"), QStringLiteral("1 из 4")},
                          Case{QStringLiteral("ЁЛК"), QStringLiteral("1 из 4")},
                          Case{QStringLiteral("В ЛЕС"), QStringLiteral("1 из 1")},
                          Case{QStringLiteral("**"), QStringLiteral("Не найдено")}, // not shown
                          Case{QStringLiteral("ель"), QStringLiteral("Не найдено")}}) {
        SCOPED_TRACE(c.query.toStdString());
        find(c.query);
        EXPECT_TRUE(waitUntil([&] { return count() == c.count; })) << count().toStdString();
        // The description must follow the label, or a screen reader would be told an older count.
        EXPECT_EQ(page->findBar->countLabel()->accessibleDescription(), c.count);
    }
    EXPECT_EQ(page->findBar->field()->accessibleName(), QStringLiteral("Найти в чате"));
    EXPECT_TRUE(page->findBar->field()->toolTip().contains(QStringLiteral("Ctrl+F")));

    find(QStringLiteral("елк"));
    ASSERT_TRUE(waitUntil([&] { return count() == QStringLiteral("1 из 4"); }));
    // The current match in the strong colour, the others in the muted one.
    const int first = bubbleOf(QStringLiteral("Ёлка и ЕЛКА"));
    const int answer = bubbleOf(QStringLiteral("**ёлка** в лесу"));
    ASSERT_GE(first, 0);
    ASSERT_GE(answer, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return pixelsOf(ThemeColors::current().findCurrent, view().viewportRect(first)) > 0; }));
    // The first bubble holds two matches, so it shows both colours at once: the strong one for
    // "Ёлка" and the muted one for "ЕЛКА".
    EXPECT_GT(pixelsOf(ThemeColors::current().findMatch, view().viewportRect(first)), 0);
    EXPECT_GT(pixelsOf(ThemeColors::current().findMatch, view().viewportRect(answer)), 0);
    EXPECT_EQ(pixelsOf(ThemeColors::current().findCurrent, view().viewportRect(answer)), 0);

    // Enter, Shift+Enter, F3 and Shift+F3 from the field go round the four.
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QString count;
    };
    QLineEdit* field = page->findBar->field();
    // Starting from 1, the steps give 2, 3, 4, round to 1, back to 4 and then to 3. The checks
    // after the loop rely on ending at the third match. The count is compared right after each
    // key, so a step may not be put off.
    for (const Key& k :
         {Key{Qt::Key_Return, {}, QStringLiteral("2 из 4")}, Key{Qt::Key_F3, {}, QStringLiteral("3 из 4")},
          Key{Qt::Key_Return, {}, QStringLiteral("4 из 4")}, Key{Qt::Key_F3, {}, QStringLiteral("1 из 4")},
          Key{Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("4 из 4")},
          Key{Qt::Key_F3, Qt::ShiftModifier, QStringLiteral("3 из 4")}}) {
        QTest::keyClick(field, k.key, k.mods);
        EXPECT_EQ(count(), k.count);
    }
    // The third is the Markdown answer's bold word: marked where it is shown.
    EXPECT_TRUE(waitUntil(
        [&] { return pixelsOf(ThemeColors::current().findCurrent, view().viewportRect(answer)) > 0; }));
    EXPECT_EQ(pixelsOf(ThemeColors::current().findCurrent, view().viewportRect(first)), 0);

    // A theme switch recolours the marks at once.
    page->themeSwitch->choose(ThemeChoice::Light);
    EXPECT_TRUE(
        waitUntil([&] { return pixelsOf(ThemeColors::Light.findCurrent, view().viewportRect(answer)) > 0; }));
    // Checked after the light colour has appeared, so that the repaint has happened and a leftover
    // dark mark would show.
    EXPECT_EQ(pixelsOf(ThemeColors::Dark.findCurrent, view().viewportRect(answer)), 0);
    page->themeSwitch->choose(ThemeChoice::Dark);

    // Escape closes the bar, takes the marks away and goes back to the input box.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(page->findBar->isVisible());
    EXPECT_TRUE(page->InputBox->hasFocus());
    // No area is given, so the whole viewport is searched for both colours.
    EXPECT_TRUE(waitUntil([&] {
        return pixelsOf(ThemeColors::current().findCurrent) == 0 &&
               pixelsOf(ThemeColors::current().findMatch) == 0;
    }));
}

TEST_F(FindInChatTest, TheCurrentMatchsLineIsBroughtIntoViewAndMarked) {
    // An answer far up, taller than the view: its line with the match comes into view, not only
    // the top of its bubble; a text long enough to be laid out in pieces likewise.
    const auto lines = [](int n, const QString& end) {
        // The CRLF breaks are part of the stored text, so positions in it count both characters.
        QString text;
        for (int i = 0; i < n; ++i)
            text += QStringLiteral("строка номер %1 из многих\r\n").arg(i);
        return text + end;
    };
    struct Case {
        const char* name;
        QString answer;
    };
    // The first answer has 120 numbered lines, the second 900, which comes to about 25,000
    // characters.
    for (const Case& c : {Case{"lines", lines(120, QStringLiteral("здесь иголка"))},
                          Case{"long text", lines(900, QStringLiteral("здесь иголка и ещё строка"))}}) {
        SCOPED_TRACE(c.name);
        // The JSON is put together by hand, and raw line breaks are not allowed in its strings, so
        // they are written as escapes.
        QByteArray chats = R"([{"title":"Длинный","messages":[{"role":"assistant","content":")" +
                           c.answer.toUtf8().replace("\r", "\\r").replace("\n", "\\n") + R"("})";
        // Eighty short messages below the answer push it far above the end, where the chat opens.
        for (int i = 0; i < 80; ++i)
            chats += R"(,{"role":"user","content":"вопрос )" + QByteArray::number(i) + R"("})";
        chats +=
            "]},{\"title\":\"Второй\",\"messages\":[{\"role\":\"user\",\"content\":\"иголка и иголка\"}]}]";
        openOn(chats);
        page->SwitchChat(0);
        // Waits until the chat rests scrolled down. Otherwise a scroll still running could be
        // taken for the one that the find makes.
        ASSERT_TRUE(waitUntil([&] { return view().verticalOffset() > 0 && !view().isAnimating(); }));
        find(QStringLiteral("иголк"));
        ASSERT_TRUE(waitUntil([&] { return count() == QStringLiteral("1 из 1"); })) << count().toStdString();
        const int answer = bubbleOf(c.answer);
        ASSERT_GE(answer, 0);
        const int at = int(c.answer.indexOf(QStringLiteral("иголка")));
        // The rectangle is asked for again on each try, as it moves while the view scrolls. The
        // whole line must fit between the viewport's edges.
        EXPECT_TRUE(waitUntil([&] {
            const QRect line = view().textLineRect(answer, at);
            return !view().isAnimating() && line.top() >= 0 && line.bottom() <= view().viewport()->height();
        }));
        EXPECT_TRUE(waitUntil([&] {
            return pixelsOf(ThemeColors::current().findCurrent, view().textLineRect(answer, at)) > 0;
        }));

        // Another chat with the bar open: its matches; a new message: counted too.
        page->SwitchChat(1);
        // Just the total is compared, which leaves open which match is the current one after the
        // switch.
        EXPECT_TRUE(waitUntil([&] { return count().endsWith(QStringLiteral(" из 2")); }))
            << count().toStdString();
        page->AddOnlyToView(QStringLiteral("Вы"), QStringLiteral("третья ИГОЛКА"));
        EXPECT_TRUE(waitUntil([&] { return count().endsWith(QStringLiteral(" из 3")); }))
            << count().toStdString();
        // The next case writes its own chats file and makes a new page, so both are cleared away
        // first.
        closePage();
        QFile::remove(chatsPath());
    }
}

TEST_F(FindInChatTest, AResultOfTheSearchAcrossChatsOpensAtItsMatch) {
    // The empty chat comes first, so the filter has a row to hide and the result is row 1. The
    // match is in the oldest of 81 messages, out of sight if the chat merely opened at its end.
    QByteArray chats = R"([{"title":"Пусто","messages":[]},{"title":"Работа","messages":[)";
    chats += R"({"role":"user","content":"отчёт за квартал"})";
    for (int i = 0; i < 80; ++i)
        chats += R"(,{"role":"assistant","content":"ответ )" + QByteArray::number(i) + R"("})";
    chats += "]}]";
    openOn(chats);
    page->Split->setIsPaneOpen(true);
    page->ChatSearchBox->setFocus();
    typeText(page->ChatSearchBox, QStringLiteral("КВАРТАЛ"));
    // The filter must have been applied before the row's rectangle is read, because hiding row 0
    // moves row 1 up.
    ASSERT_TRUE(waitUntil([&] { return page->ChatsList->isRowHidden(0); }));
    const QRect rect = page->ChatsList->visualRect(page->chatListModel()->index(1));
    QTest::mouseClick(page->ChatsList->viewport(), Qt::LeftButton, {},
                      ChatListDelegate::titleRect(rect).center());
    ASSERT_EQ(page->currentRow(), 1);
    EXPECT_TRUE(page->findBar->isVisible());
    // The text typed in the chat search is carried over to the find bar with its case unchanged.
    EXPECT_EQ(page->findBar->query(), QStringLiteral("КВАРТАЛ"));
    EXPECT_TRUE(waitUntil([&] { return count() == QStringLiteral("1 из 1"); })) << count().toStdString();
    const int bubble = bubbleOf(QStringLiteral("отчёт за квартал"));
    ASSERT_GE(bubble, 0);
    // The bubble's top inside the viewport shows that the view went up to the match, and the
    // strong colour shows that it is the current one.
    EXPECT_TRUE(waitUntil([&] {
        return !view().isAnimating() && view().viewportRect(bubble).top() >= 0 &&
               pixelsOf(ThemeColors::current().findCurrent, view().viewportRect(bubble)) > 0;
    }));
}
