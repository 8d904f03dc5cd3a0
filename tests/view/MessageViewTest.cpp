/*
 * Checks what the page's message operations leave in the conversation view: which elements are
 * appended, how they look, where they stand and where the view is scrolled. The tests call the
 * page's own methods, then read the elements from the panel and their geometry from the view, both
 * reached through the fixture. A fresh page already holds a notice and the search hint, so most
 * counts are taken relative to the start. The view measures long chats in the background, so a
 * test of guessed sizes reads them before it waits, and one of final sizes reads them after. The
 * last tests use chats of hundreds to thousands of messages to check that guesses are replaced
 * without moving what is shown.
 */
#include "ViewFixture.h"
#include "chatview/ElementLook.h"
#include "platform/ThemeColors.h"

#include <QAccessible>
#include <QTest>
#include <functional>
#include <vector>

namespace {

// These labels are data as well as captions: the page tells the kind of a message by comparing its
// label with them, so they must match to the letter.
const QString You = QStringLiteral("Вы");
const QString Bot = QStringLiteral("Quillet");
const QString Sys = QStringLiteral("Система");
const QString HintText =
    QStringLiteral("💡 Подсказка: можно использовать поиск (иконка 🔍 рядом с полем ввода), "
                   "чтобы получать информацию из интернета.");

// Every property of an element, as the view is expected to hold it.
struct Look {
    Element::Kind kind = Element::Kind::Text;
    QString text;
    QRgb foreground = 0xFFFFFFFF;
    double opacity = 1.0;
    // Stays 0 for the ordinary bubbles, while the labels and the hint are expected to have 12.
    double fontSize = 0;
    QString fontFamily;
    bool wrap = false;
    Thickness margin;
    HAlign align = HAlign::Stretch;
    double maxWidth = 0;
    Thickness padding;
    double cornerRadius = 0;
    // Empty means that nothing is filled, as for the label lines, which is not the same as a fill
    // of some colour.
    std::optional<QRgb> background;
    std::optional<QRgb> borderBrush;
    Thickness borderThickness;
};

// A label line has no fill, outline or wrapping, so these keep the defaults of the struct.
Look label(const QString& text, double opacity, Thickness margin, HAlign align) {
    Look l;
    l.text = text;
    l.opacity = opacity;
    l.fontSize = 12;
    l.margin = margin;
    l.align = align;
    return l;
}

// The margin goes left, top, right, bottom: 6 above and nothing elsewhere. The look is that of an
// ordinary bubble, and callers change the fields in which theirs differs.
Look bubble(const QString& text, QRgb background, HAlign align = HAlign::Left) {
    Look l;
    l.kind = Element::Kind::Border;
    l.text = text;
    l.wrap = true;
    l.margin = {0, 6, 0, 0};
    l.align = align;
    l.maxWidth = 700;
    l.padding = {10, 10, 10, 10};
    l.cornerRadius = 10;
    l.background = background;
    return l;
}

// The look is taken by value, so outlining one leaves the caller's own unchanged.
Look outlined(Look l, QRgb brush) {
    l.borderBrush = brush;
    l.borderThickness = {1, 1, 1, 1};
    return l;
}

// The checks are not fatal, so one run reports every property that differs. Callers with several
// cases add a trace, as the messages here do not tell which element was looked at.
void expectLook(const Element& e, const Look& l) {
    EXPECT_EQ(e.kind, l.kind);
    EXPECT_EQ(e.textBlock.text, l.text);
    // The colours it is painted in: its kind's in the theme in use.
    const LookColours painted = lookColours(e, ThemeColors::current());
    EXPECT_EQ(painted.text, l.foreground);
    EXPECT_DOUBLE_EQ(e.textBlock.opacity, l.opacity);
    EXPECT_DOUBLE_EQ(e.textBlock.fontSize, l.fontSize);
    EXPECT_EQ(e.textBlock.fontFamily, l.fontFamily);
    EXPECT_EQ(e.textBlock.wrap, l.wrap);
    EXPECT_EQ(e.margin, l.margin);
    EXPECT_EQ(e.align, l.align);
    EXPECT_DOUBLE_EQ(e.maxWidth, l.maxWidth);
    EXPECT_EQ(e.padding, l.padding);
    EXPECT_DOUBLE_EQ(e.cornerRadius, l.cornerRadius);
    EXPECT_EQ(painted.background, l.background);
    EXPECT_EQ(painted.outline, l.borderBrush);
    EXPECT_EQ(e.borderThickness, l.borderThickness);
}

} // namespace

class MessageViewTest : public ViewFixture {};

TEST_F(MessageViewTest, EachOperationAppendsItsElementsWithTheirLook) {
    const QString results = QStringLiteral("• Заголовок\nСниппет\nhttps://example.org/a");
    const Look hint = [] {
        Look l = bubble(HintText, 0xFF282828);
        l.foreground = 0xFFD3D3D3;
        l.fontSize = 12;
        l.opacity = 0.85;
        return l;
    }();
    // The results card is an ordinary bubble with the system fill, an outline and a font family of
    // its own, which no other case here expects.
    const Look card = [&] {
        Look l = outlined(bubble(results, 0xFF373737), 0xFF6E6E6E);
        l.fontFamily = QStringLiteral("Segoe UI");
        return l;
    }();
    struct Case {
        const char* name;
        std::function<void(MainPage&)> run;
        // The elements expected, in order. Their number is checked too, so an extra label line
        // fails the case: the view-only operations append one element, AddMessage two.
        std::vector<Look> appended;
    };
    const std::vector<Case> cases = {
        {"user",
         [](MainPage& p) { p.AddMessage(You, QStringLiteral("привет")); },
         {label(You, 0.6, {4, 0, 4, 0}, HAlign::Right),
          bubble(QStringLiteral("привет"), 0xFF303030, HAlign::Right)}},
        {"assistant",
         [](MainPage& p) { p.AddMessage(Bot, QStringLiteral("ответ")); },
         {label(Bot, 0.6, {4, 4, 4, 0}, HAlign::Left), bubble(QStringLiteral("ответ"), 0xFF212121)}},
        {"system",
         [](MainPage& p) { p.AddMessage(Sys, QStringLiteral("Создан новый чат.")); },
         {label(Sys, 0.6, {4, 4, 4, 0}, HAlign::Left),
          bubble(QStringLiteral("Создан новый чат."), 0xFF373737)}},
        // The kind is decided by exact comparison: anything else is a system notice.
        {"other label",
         [](MainPage& p) { p.AddMessage(QStringLiteral("вы"), QStringLiteral("x")); },
         {label(QStringLiteral("вы"), 0.6, {4, 4, 4, 0}, HAlign::Left),
          bubble(QStringLiteral("x"), 0xFF373737)}},
        {"empty texts",
         [](MainPage& p) { p.AddMessage(QString(), QString()); },
         {label(QString(), 0.6, {4, 4, 4, 0}, HAlign::Left), bubble(QString(), 0xFF373737)}},
        {"view only, user",
         [](MainPage& p) { p.AddOnlyToView(You, QStringLiteral("a")); },
         {bubble(QStringLiteral("a"), 0xFF303030, HAlign::Right)}},
        {"view only, assistant",
         [](MainPage& p) { p.AddOnlyToView(Bot, QStringLiteral("b")); },
         {bubble(QStringLiteral("b"), 0xFF212121)}},
        {"view only, system",
         [](MainPage& p) { p.AddOnlyToView(Sys, QStringLiteral("c")); },
         {bubble(QStringLiteral("c"), 0xFF373737)}},
        {"error",
         [](MainPage& p) { p.AddError(QStringLiteral("Ошибка выполнения запроса.\nНет связи")); },
         {label(QStringLiteral("Ошибка"), 0.7, {4, 4, 4, 0}, HAlign::Left),
          outlined(bubble(QStringLiteral("Ошибка выполнения запроса.\nНет связи"), 0xFF401010), 0xFFA03C3C)}},
        {"results card",
         [&](MainPage& p) { p.AddSearchResults(results); },
         {label(QStringLiteral("Результаты поиска (Google)"), 0.7, {4, 4, 4, 0}, HAlign::Left), card}},
        {"hint", [](MainPage& p) { p.ShowSearchHint(); }, {hint}},
    };
    page->RemoveSearchHint(); // the hint case shows a fresh one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one page and add to what the earlier ones left, so each looks just at
        // the elements after this count.
        const int before = panel().count();
        c.run(*page);
        // Fatal, because the loop below reads elements by index and needs all of them to be there.
        ASSERT_EQ(panel().count(), before + int(c.appended.size()));
        for (size_t i = 0; i < c.appended.size(); ++i) {
            SCOPED_TRACE(i);
            expectLook(at(before + int(i)), c.appended[i]);
        }
    }
    // The size counts UTF-16 units. The two emoji take a surrogate pair each, so 111 units make
    // 109 characters.
    EXPECT_EQ(HintText.size(), 111);
    EXPECT_EQ(HintText.toUcs4().size(), 109);
}

TEST_F(MessageViewTest, TheResultsCaptionNamesTheProviderInUse) {
    // The provider is set before the page is made anew, and the old page is destroyed first, so
    // the caption comes from a page that started with this setting.
    ctx.deployment.searchProvider = QStringLiteral("searxng");
    page.reset();
    makePage();
    page->AddSearchResults(QStringLiteral("• a"));
    // The card is the last element, and its caption stands one before it.
    EXPECT_EQ(last(1).textBlock.text, QStringLiteral("Результаты поиска (SearXNG)"));
}

TEST_F(MessageViewTest, MakeBubbleChoosesColourAndSideFromTheFlags) {
    struct Case {
        bool isUser, isSystem;
        QRgb background;
        HAlign align;
    };
    const Case cases[] = {{true, false, 0xFF303030, HAlign::Right},
                          {false, false, 0xFF212121, HAlign::Left},
                          {false, true, 0xFF373737, HAlign::Left},
                          {true, true, 0xFF303030, HAlign::Right}}; // the user flag wins
    const int before = panel().count();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.isUser << c.isSystem);
        const ElementPtr b = page->MakeBubble(QStringLiteral("t"), c.isUser, c.isSystem);
        // The bubble is compared as returned, without being added to the panel, so its look may
        // not depend on being shown.
        expectLook(*b, bubble(QStringLiteral("t"), c.background, c.align));
    }
    EXPECT_EQ(panel().count(), before); // not in the view
}

TEST_F(MessageViewTest, ViewOnlyAppendKeepsTheScrollPositionAndTheOthersShowTheEnd) {
    fillPastViewport();
    view().changeView(view().scrollableHeight() / 2);
    const double middle = view().verticalOffset();
    // An offset of 0 would prove nothing, since a view that cannot scroll keeps its position
    // whatever is added.
    ASSERT_GT(middle, 0);

    const int before = panel().count();
    page->AddOnlyToView(Bot, QStringLiteral("ещё одна"));
    EXPECT_EQ(panel().count(), before + 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view().verticalOffset(), middle);

    // Each of these must take the view to its end, unlike AddOnlyToView above.
    const std::vector<std::function<void()>> showing = {
        [&] { page->AddMessage(Bot, QStringLiteral("Длинный ответ ").repeated(60)); },
        [&] { page->AddError(QStringLiteral("Ошибка выполнения запроса.\nсбой")); },
        [&] {
            page->AddSearchResults(
                QStringLiteral("• a\nb\nhttps://example.org/\n\n• c\nd\nhttps://example.org/c"));
        },
        [&] {
            // The hint is already shown on a fresh page, and showing it again adds nothing, so it
            // is removed first to be appended at the end.
            page->RemoveSearchHint();
            page->ShowSearchHint();
        },
    };
    for (size_t k = 0; k < showing.size(); ++k) {
        SCOPED_TRACE(k);
        // Starting from the top each time makes the operation itself responsible for reaching the
        // end; otherwise the previous one would have left the view there.
        view().changeView(0);
        showing[k]();
        ASSERT_TRUE(settled());
        EXPECT_EQ(view().verticalOffset(), view().scrollableHeight());
        const QRect lastBox = view().viewportRect(panel().count() - 1);
        const int bottom = view().viewport()->height();
        EXPECT_LE(lastBox.bottom(), bottom);
        // The last bubble must end no further above the viewport's edge than the end padding, with
        // 2 pixels to spare, and its top must be in view as well.
        EXPECT_GE(lastBox.bottom(), bottom - ConversationView::EndPadding - 2);
        EXPECT_GE(lastBox.top(), 0);
    }
}

TEST_F(MessageViewTest, SendsAppendBelowTheHintAndTheThirdRemovesIt) {
    // A new chat shows its notice, then the hint, which has no label line of its own.
    ASSERT_EQ(panel().count(), 3);
    EXPECT_EQ(at(0).textBlock.text, Sys);
    EXPECT_EQ(at(1).textBlock.text, QStringLiteral("Создан новый чат."));
    // The same object is meant, not an equal one: the page remembers the element it appended so
    // that it can remove it later.
    EXPECT_EQ(panel().at(2), page->searchHintBubble);
    EXPECT_EQ(at(2).textBlock.text, HintText);

    // A copy is kept because removing the hint clears the page's own pointer, and the panel is
    // still searched for the element after that.
    const ElementPtr hint = page->searchHintBubble;
    page->ShowSearchHint(); // shown already: adds nothing
    EXPECT_EQ(panel().count(), 3);

    page->AddMessage(You, QStringLiteral("один"));
    EXPECT_EQ(panel().indexOf(hint), 2); // keeps its place above later elements
    page->RemoveSearchHint();
    EXPECT_EQ(panel().indexOf(hint), -1);
    EXPECT_EQ(page->searchHintBubble, nullptr);
    // Three at the start, two more for the message and its label, less the hint, makes four.
    EXPECT_EQ(panel().count(), 4);
    page->RemoveSearchHint(); // nothing left to remove
    EXPECT_EQ(panel().count(), 4);

    // Detached: the panel was cleared while the hint was shown.
    page->ShowSearchHint();
    ASSERT_NE(page->searchHintBubble, nullptr);
    // Clearing the panel does not clear the page's pointer, so the hint still counts as shown. The
    // notice then makes two elements, and the count stays at two until RemoveSearchHint drops the
    // pointer; showing the hint after that adds the third.
    panel().clear();
    page->AddMessage(Sys, QStringLiteral("x"));
    page->ShowSearchHint(); // still remembered: nothing is added
    EXPECT_EQ(panel().count(), 2);
    page->RemoveSearchHint();
    EXPECT_EQ(page->searchHintBubble, nullptr);
    EXPECT_EQ(panel().count(), 2);
    page->ShowSearchHint();
    EXPECT_EQ(panel().count(), 3);
}

TEST_F(MessageViewTest, BubblesAreAsWideAsTheirTextUpTo700AndWrap) {
    // The panel has to be wider than 700, or its own width would limit the bubbles before their
    // maximum does.
    view().window()->resize(1400, 700);
    ASSERT_TRUE(waitUntil([&] { return view().panelWidth() > 900; }));
    page->AddMessage(Bot, QStringLiteral("да"));
    const int shortIndex = panel().count() - 1;
    page->AddMessage(You, QStringLiteral("слово ").repeated(200));
    const int longIndex = panel().count() - 1;
    page->AddMessage(Bot, QStringLiteral("x").repeated(400)); // one word, broken inside
    const int wordIndex = panel().count() - 1;
    page->AddMessage(Sys, QString());
    const int emptyIndex = panel().count() - 1;

    const QRect shortBox = view().elementRect(shortIndex);
    const QRect longBox = view().elementRect(longIndex);
    const QRect wordBox = view().elementRect(wordIndex);
    const QRect emptyBox = view().elementRect(emptyIndex);
    EXPECT_LT(shortBox.width(), 80);
    EXPECT_EQ(shortBox.left(), 0);
    // Wrapped text is as wide as its widest line, within a word of the maximum.
    EXPECT_LE(longBox.width(), 700);
    // Lines break between words, so the widest one falls short of the maximum by less than a word.
    // The unbroken word below can be split anywhere and so comes closer, above 680.
    EXPECT_GT(longBox.width(), 640);
    // QRect's right() is the last pixel inside, one less than left plus width, hence the -1.
    EXPECT_EQ(longBox.right(), view().panelWidth() - 1); // right-aligned
    EXPECT_GT(longBox.height(), 4 * shortBox.height());
    EXPECT_LE(wordBox.width(), 700);
    EXPECT_GT(wordBox.width(), 680);
    EXPECT_GT(wordBox.height(), 2 * shortBox.height());
    // An empty text keeps its padding and one line.
    EXPECT_EQ(emptyBox.height(), shortBox.height());
    // The text adds no width, which leaves the padding of 10 on either side.
    EXPECT_EQ(emptyBox.width(), 20);

    // The margins: 6 above every bubble.
    EXPECT_EQ(view().elementRect(shortIndex).top() - view().elementRect(shortIndex - 1).bottom() - 1, 6);

    // A narrower window wraps the same text onto more lines.
    view().window()->resize(700, 700);
    ASSERT_TRUE(waitUntil([&] { return view().panelWidth() < 600; }));
    const QRect narrow = view().elementRect(longIndex);
    // With the panel under 600 the maximum of 700 no longer matters, and the panel's width limits
    // the bubble instead.
    EXPECT_LE(narrow.width(), view().panelWidth());
    EXPECT_GT(narrow.width(), view().panelWidth() - 60);
    EXPECT_GT(narrow.height(), longBox.height());
}

TEST_F(MessageViewTest, AssistiveTechnologyFindsTheConversationAndReadsItsTexts) {
    page->AddMessage(You, QStringLiteral("вопрос"));
    page->AddError(QStringLiteral("сбой"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Переписка"));
    // Fatal, because the loop asks for a child for each element. The elements of the fresh page
    // are counted too, label lines included.
    ASSERT_EQ(list->childCount(), panel().count());
    for (int i = 0; i < panel().count(); ++i)
        EXPECT_EQ(list->child(i)->text(QAccessible::Name), at(i).textBlock.text);
    // Reachable with the keyboard, so its keys can scroll it.
    EXPECT_NE(view().focusPolicy() & Qt::TabFocus, 0);
}

TEST_F(MessageViewTest, SwitchingToALongChatShowsItsEndAtOnceAndMeasuresTheRestLater) {
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("Длинный");
    // Roles alternate, starting with the user, and the lengths go from 0 to 119 repeats, so
    // heights differ widely and one common guess could not fit them all.
    for (int i = 0; i < 2000; ++i)
        chat->Messages.push_back(
            MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                    QStringLiteral("Сообщение %1. ").arg(i) + QStringLiteral("текст ").repeated(i % 120)));
    addAndShowChat(chat);

    ASSERT_EQ(panel().count(), 2000); // one bubble per message, no label lines
    EXPECT_EQ(panel().at(0)->align, HAlign::Right);
    EXPECT_EQ(panel().at(1)->align, HAlign::Left);
    // Of 2000 bubbles fewer than 100 may have been measured by now. This has to be read before
    // settled(), which lets the background measure the rest.
    EXPECT_GT(view().staleCount(), 1900); // only the end was measured to show it
    EXPECT_FALSE(view().isAnimating());
    EXPECT_EQ(view().verticalOffset(), view().scrollableHeight());
    const QRect lastBox = view().viewportRect(1999);
    // bottom() is the last row inside the rectangle, so 1 is added to get the edge. Exactly the
    // end padding is left below it.
    EXPECT_EQ(lastBox.bottom() + 1, view().viewport()->height() - ConversationView::EndPadding);

    ASSERT_TRUE(settled());
    // Measuring the bubbles above changes the total height, and the offset has to change with it,
    // so that the last bubble stays on the same pixels.
    EXPECT_EQ(view().viewportRect(1999), lastBox);
    EXPECT_EQ(view().verticalOffset(), view().scrollableHeight());
}

TEST_F(MessageViewTest, AVeryLongChatOpensWithoutMakingItsBubblesAndIsNeverMeasuredWhole) {
    constexpr int N = 12000;
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("Очень длинный");
    // The text can be rebuilt from its index, so the names read through accessibility are compared
    // without keeping 12,000 strings aside.
    const auto textOf = [](int i) {
        return QStringLiteral("Сообщение %1. ").arg(i) + QStringLiteral("слово ").repeated(i % 90);
    };
    for (int i = 0; i < N; ++i)
        chat->Messages.push_back(
            MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), textOf(i)));
    addAndShowChat(chat);
    // Painting makes the bubbles in sight, so the count of made ones below includes them.
    view().grab();

    // Only what is shown near the end was made, yet every message is a child in its order.
    ASSERT_EQ(panel().count(), N);
    EXPECT_LT(panel().madeCount(), 100);
    EXPECT_EQ(view().verticalOffset(), view().scrollableHeight());
    const QRect lastBox = view().viewportRect(N - 1);
    EXPECT_EQ(lastBox.bottom() + 1, view().viewport()->height() - ConversationView::EndPadding);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), N);
    // Names are read from the start, the middle and the end, so they must be right for messages
    // whose bubbles were not made to show the chat.
    for (int i : {0, 1, N / 2, N - 1})
        EXPECT_EQ(list->child(i)->text(QAccessible::Name), textOf(i)) << i;
    EXPECT_EQ(at(0).align, HAlign::Right);
    // 6001 is odd, so that message is an assistant's and stands on the left.
    EXPECT_EQ(at(N / 2 + 1).align, HAlign::Left);

    // The background measures around the view, then stops with the far part still guessed;
    // the end stays where it was shown.
    ASSERT_TRUE(waitUntil([&] { return !view().isMeasuringInBackground(); }, 30000));
    // More than 3000 of the 12,000 must still be guessed once the background work has stopped,
    // which shows that it does not go through the whole chat.
    EXPECT_GT(view().staleCount(), N / 4);
    EXPECT_EQ(view().viewportRect(N - 1), lastBox);
    EXPECT_EQ(view().verticalOffset(), view().scrollableHeight());
    // What was measured away from the view is not kept made.
    EXPECT_LT(panel().madeCount(), 200);

    // Into the guessed part: what is shown is measured, and while the guesses around it are
    // replaced the shown bubbles keep their places. Once at once after opening, while not even
    // the lengths of the texts above are read yet, and once after that.
    const auto middleAnchor = [&] {
        // The middle of the viewport may fall in a gap between bubbles or beside a narrow one,
        // where elementAt gives -1, so the search goes down 4 pixels at a time until it meets a
        // bubble.
        int found = -1;
        for (int y = view().viewport()->height() / 2; y < view().viewport()->height() && found < 0; y += 4)
            found = view().elementAt(QPoint(view().viewport()->width() / 2, y));
        return found;
    };
    // Going to another chat and back opens the long one afresh, and the jump to its middle follows
    // with no wait between, while the background work has hardly begun.
    page->SwitchChat(0);
    page->SwitchChat(page->chatCount() - 1);
    view().changeView(view().scrollableHeight() / 2);
    const int early = middleAnchor();
    ASSERT_GE(early, 0);
    const QRect earlyBox = view().viewportRect(early);
    ASSERT_TRUE(waitUntil([&] { return !view().isMeasuringInBackground(); }, 30000));
    // The heights above this bubble have changed from guesses to measured ones by now, yet it must
    // be on the same pixels.
    EXPECT_EQ(view().viewportRect(early), earlyBox);

    // This second jump starts with the background work at rest, and goes to a quarter of the
    // height, away from the part measured around the middle.
    view().changeView(view().scrollableHeight() / 4);
    view().grab();
    int anchor = -1;
    for (int y = view().viewport()->height() / 2; y < view().viewport()->height() && anchor < 0; y += 4)
        anchor = view().elementAt(QPoint(view().viewport()->width() / 2, y));
    ASSERT_GE(anchor, 0);
    EXPECT_TRUE(view().isMeasured(anchor));
    const QRect anchorBox = view().viewportRect(anchor);
    ASSERT_TRUE(waitUntil([&] { return !view().isMeasuringInBackground(); }, 30000));
    EXPECT_EQ(view().viewportRect(anchor), anchorBox);
    // Even after the end, the middle and this quarter were visited, some bubbles must still be
    // guessed.
    EXPECT_GT(view().staleCount(), 0);

    // The keyboard moves between the bubbles there as anywhere.
    view().setFocus();
    // The focus is put on a bubble in the part just measured, and Up must move it to the message
    // before.
    view().setFocusedIndex(anchor);
    QTest::keyClick(&view(), Qt::Key_Up);
    EXPECT_EQ(view().focusedIndex(), anchor - 1);
}

TEST_F(MessageViewTest, ALongChatsFirstExtentIsNearWhatMeasuringFinds) {
    // Messages of many short lines, of long lines, of emoji and of CRLF breaks: the guesses made
    // before any text is shown count their lines as they will show.
    const QString shapes[] = {
        QStringLiteral("строка\n").repeated(24),
        QStringLiteral("длинная строка без переводов ").repeated(40),
        QStringLiteral("🚀👍🎉 ").repeated(20),
        QStringLiteral("line\r\n").repeated(12),
    };
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("Строки");
    for (int i = 0; i < 400; ++i)
        chat->Messages.push_back(
            MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), shapes[i % 4]));
    addAndShowChat(chat);
    // Read before anything is waited for, while the extent is mostly made of guesses; after
    // settled() it would be the measured one, and the comparison would say nothing.
    const double guessed = view().scrollableHeight();
    ASSERT_TRUE(settled());
    const double measured = view().scrollableHeight();
    // A quarter of the measured height is allowed either way: if measuring finds 40,000, the first
    // extent may be from 30,000 to 50,000.
    EXPECT_NEAR(guessed, measured, 0.25 * measured);
}
