#include "chatview/ConversationView.h"
#include "TestSupport.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ElementPainter.h"
#include "chatview/MarkdownDocument.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr QRgb Fill = 0xFF303030;

// A wrapping bubble whose height depends on the width: i lines of a few words, some long.
ElementPtr bubble(int i) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Border;
    e->textBlock.text =
        QStringLiteral("Сообщение %1: ").arg(i) + QStringLiteral("слово ").repeated(5 + (i * 37) % 90);
    if (i % 7 == 0)
        e->textBlock.text += QStringLiteral("\n\nвторой абзац\nи строка");
    e->textBlock.wrap = true;
    e->padding = {10, 10, 10, 10};
    e->margin = {0, 6, 0, 0};
    e->cornerRadius = 10;
    e->background = Fill;
    e->align = i % 2 ? HAlign::Right : HAlign::Left;
    e->maxWidth = 700;
    return e;
}

class ConversationViewTest : public ::testing::Test {
protected:
    ConversationPanel panel;
    ConversationView view;

    void SetUp() override {
        view.setPanel(&panel);
        view.resize(800, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            panel.append(bubble(i));
    }
    void toEnd() {
        view.updateLayout();
        view.changeView(view.scrollableHeight());
    }
    bool measuredAll() {
        return waitUntil([&] { return view.staleCount() == 0 && !view.isPlacePending(); });
    }
    int viewportHeight() const { return view.viewport()->height(); }
    // The panel's height from the last element's box: its bottom plus its bottom margin (0).
    int contentHeight() { return view.elementRect(panel.count() - 1).bottom() + 1; }
    // The indexes whose boxes are in view at the current offset.
    std::vector<int> shown() {
        std::vector<int> out;
        for (int i = 0; i < panel.count(); ++i) {
            if (!view.isMeasured(i))
                continue;
            const QRect r = view.viewportRect(i);
            if (r.bottom() >= 0 && r.top() < viewportHeight())
                out.push_back(i);
        }
        return out;
    }
};

} // namespace

TEST_F(ConversationViewTest, AppendsGuessAndOnlyTheEndIsMeasuredUntilTheBackgroundCatchesUp) {
    fill(3000);
    // Appending measures nothing.
    EXPECT_EQ(view.staleCount(), 3000);
    toEnd();
    const int measuredAtOnce = 3000 - view.staleCount();
    EXPECT_GT(measuredAtOnce, 0);
    EXPECT_LT(measuredAtOnce, 80);
    EXPECT_EQ(view.verticalOffset(), view.scrollableHeight());
    const QRect lastBefore = view.viewportRect(2999);
    EXPECT_EQ(lastBefore.bottom() + 1, viewportHeight() - ConversationView::EndPadding);

    view.grab(); // a paint holds layouts for what is near the view only
    EXPECT_GT(view.heldLayoutCount(), 0);
    EXPECT_LT(view.heldLayoutCount(), 80);

    // The guesses are replaced in the background while the end stays in view.
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.verticalOffset(), view.scrollableHeight());
    EXPECT_EQ(view.viewportRect(2999), lastBefore);
    EXPECT_EQ(view.scrollableHeight(), contentHeight() + 2 * ConversationView::EndPadding - viewportHeight());
    EXPECT_EQ(view.verticalScrollBar()->maximum(), int(view.scrollableHeight()));
}

TEST_F(ConversationViewTest, AWidthChangeMeasuresTheShownAtOnceKeepsThePlaceAndComesBackFromTheCache) {
    fill(400);
    toEnd();
    ASSERT_TRUE(measuredAll());
    view.changeView(view.scrollableHeight() / 2);
    const std::vector<int> before = shown();
    ASSERT_FALSE(before.empty());
    const int anchor = before.front();
    const int anchorTop = view.viewportRect(anchor).top();
    const int wideHeight = view.elementRect(anchor).height();

    view.resize(560, 600);
    EXPECT_GT(view.staleCount(), 0); // the rest waits for the background
    const std::vector<int> narrow = shown();
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(narrow.front(), anchor);
    EXPECT_EQ(view.viewportRect(anchor).top(), anchorTop);
    EXPECT_GT(view.elementRect(anchor).height(), wideHeight);

    // The first element below the shown ones is measured already too, ready for a scroll.
    EXPECT_TRUE(view.isMeasured(narrow.back() + 1));
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.viewportRect(anchor).top(), anchorTop);

    // What is painted is where the layout says: the shown bubble's fill at its left padding.
    const QImage img = view.viewport()->grab().toImage();
    const QRect box = view.viewportRect(narrow.back());
    EXPECT_EQ(img.pixel(box.left() + 4, std::clamp(box.center().y(), 0, viewportHeight() - 1)), Fill);

    // Back to the width before: every height comes from the cache.
    view.resize(800, 600);
    EXPECT_EQ(view.staleCount(), 0);
    EXPECT_EQ(view.elementRect(anchor).height(), wideHeight);
    EXPECT_EQ(view.viewportRect(anchor).top(), anchorTop);
}

TEST_F(ConversationViewTest, AtTheEndItStaysAtTheEndThroughWidthAndFontChanges) {
    fill(300);
    toEnd();
    const auto atEnd = [&] {
        return view.verticalOffset() == view.scrollableHeight() &&
               view.viewportRect(299).bottom() + 1 == viewportHeight() - ConversationView::EndPadding;
    };
    ASSERT_TRUE(atEnd());
    view.resize(500, 600);
    EXPECT_TRUE(atEnd());
    ASSERT_TRUE(measuredAll());
    EXPECT_TRUE(atEnd());

    const int lineHeight = view.elementRect(299).height();
    QFont big = view.font();
    big.setPointSize(big.pointSize() * 2);
    view.setFont(big); // a new default size: nothing measured holds
    EXPECT_GT(view.staleCount(), 0);
    EXPECT_TRUE(atEnd());
    ASSERT_TRUE(measuredAll());
    EXPECT_TRUE(atEnd());
    EXPECT_GT(view.elementRect(299).height(), lineHeight);
}

TEST_F(ConversationViewTest, TheScrollBarStaysOutOfTheLayoutWidth) {
    panel.append(bubble(1));
    toEnd();
    ASSERT_EQ(view.scrollableHeight(), 0);
    const int width = view.panelWidth();
    fill(50);
    toEnd();
    ASSERT_GT(view.scrollableHeight(), 0);
    EXPECT_EQ(view.panelWidth(), width);
    EXPECT_LE(ConversationView::SidePadding + width, view.viewport()->width());
}

TEST_F(ConversationViewTest, RemovalAndClearingReflowTheRest) {
    fill(20);
    toEnd();
    ASSERT_TRUE(measuredAll());
    const QRect second = view.elementRect(2), third = view.elementRect(3);
    const ElementPtr removed = panel.at(2);
    ASSERT_TRUE(panel.remove(removed));
    EXPECT_FALSE(panel.remove(removed)); // not a child any more: nothing changes
    EXPECT_EQ(panel.count(), 19);
    // The next element takes the removed one's place.
    EXPECT_EQ(view.elementRect(2), QRect(third.left(), second.top(), third.width(), third.height()));

    panel.clear();
    EXPECT_EQ(view.scrollableHeight(), 0);
    EXPECT_EQ(view.verticalOffset(), 0);
    EXPECT_EQ(view.staleCount(), 0);
    EXPECT_TRUE(view.elementRect(0).isNull());
    view.grab(); // paints an empty view without touching removed elements
    EXPECT_EQ(view.heldLayoutCount(), 0);
}

TEST_F(ConversationViewTest, AnimatedMovesEndWhereAskedAndTheUserCanInterrupt) {
    fill(200);
    toEnd();
    ASSERT_TRUE(measuredAll());
    const double end = view.scrollableHeight();

    // Within a viewport the move is animated; it ends exactly at the target.
    view.changeView(end - 300, true);
    EXPECT_TRUE(view.isAnimating());
    EXPECT_EQ(view.verticalOffset(), end);
    ASSERT_TRUE(waitUntil([&] { return !view.isAnimating(); }));
    EXPECT_EQ(view.verticalOffset(), end - 300);

    // A long move jumps.
    view.changeView(0, true);
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(view.verticalOffset(), 0);

    // A scroll by the user stops a running animation where the user put the view.
    view.changeView(200, true);
    ASSERT_TRUE(view.isAnimating());
    view.verticalScrollBar()->setValue(50);
    EXPECT_FALSE(view.isAnimating());
    QTest::qWait(ConversationView::AnimationMs + 50);
    EXPECT_EQ(view.verticalOffset(), 50);

    // A move to the end stops at the end it started for when more is appended meanwhile.
    view.changeView(end - 200);
    view.changeView(end, true);
    ASSERT_TRUE(view.isAnimating());
    panel.append(bubble(7));
    ASSERT_TRUE(waitUntil([&] { return !view.isAnimating(); }));
    EXPECT_EQ(view.verticalOffset(), end);
    EXPECT_GT(view.scrollableHeight(), end);
}

TEST_F(ConversationViewTest, KeysMoveTheView) {
    fill(200);
    toEnd();
    view.setFocus();
    struct Case {
        Qt::Key key;
        std::function<double()> expected;
    };
    const Case cases[] = {
        {Qt::Key_Home, [] { return 0.0; }},
        {Qt::Key_PageDown, [&] { return double(view.verticalScrollBar()->pageStep()); }},
        {Qt::Key_End, [&] { return view.scrollableHeight(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QTest::keyClick(&view, c.key);
        ASSERT_TRUE(waitUntil([&] { return !view.isAnimating(); }));
        EXPECT_EQ(view.verticalOffset(), c.expected());
    }
}

TEST_F(ConversationViewTest, AssistiveTechnologyReadsTheElementsInOrder) {
    view.setAccessibleName(QStringLiteral("Переписка"));
    fill(30);
    toEnd();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Переписка"));
    ASSERT_EQ(list->childCount(), 30);

    QAccessibleInterface* last = list->child(29);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last, list->child(29)); // the same interface every time
    EXPECT_EQ(last->text(QAccessible::Name), panel.at(29)->textBlock.text);
    EXPECT_EQ(last->role(), QAccessible::StaticText);
    EXPECT_EQ(last->parent(), list);
    EXPECT_EQ(list->indexOfChild(last), 29);
    EXPECT_FALSE(last->state().offscreen);
    EXPECT_TRUE(list->child(0)->state().offscreen); // scrolled out at the top
    const QRect r = last->rect();
    EXPECT_EQ(list->childAt(r.center().x(), r.center().y()), last);

    // An element removed from the panel takes its interface with it; the others move up.
    const QAccessible::Id id = QAccessible::uniqueId(list->child(3));
    panel.remove(panel.at(3));
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
    EXPECT_EQ(list->childCount(), 29);
    EXPECT_EQ(list->indexOfChild(last), 28);
    const QAccessible::Id lastId = QAccessible::uniqueId(last);
    panel.clear();
    EXPECT_EQ(QAccessible::accessibleInterface(lastId), nullptr);
    EXPECT_EQ(list->childCount(), 0);
}

TEST_F(ConversationViewTest, ScrollingMovesPaintedPixelsOnlyWhereNothingChanged) {
    fill(3000);
    toEnd();
    // Most elements above are still guesses, so scrolling up measures as it goes.
    ASSERT_GT(view.staleCount(), 2000);
    QScreen* screen = view.windowHandle()->screen();
    const auto onScreen = [&] {
        const QPoint at = view.viewport()->mapTo(&view, QPoint(0, 0));
        return screen
            ->grabWindow(view.winId(), at.x(), at.y(), view.viewport()->width(), view.viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto fresh = [&] {
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    QScrollBar* sb = view.verticalScrollBar();
    sb->setValue(sb->maximum() / 2); // a drag of the scroll bar into guessed heights
    QTest::qWait(5);
    // Small steps up: elements above are measured on the way and the view keeps its place;
    // after every step the screen must hold what a full paint would.
    int mismatches = 0;
    for (int step = 0; step < 40; ++step) {
        sb->setValue(sb->value() - 37 - step % 3 * 50);
        QTest::qWait(2);
        if (onScreen() != fresh())
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ConversationViewTest, ATextTallerThanTheRasterisersReachIsPaintedToItsEnd) {
    // Glyphs further than 2^23 px below a layout's origin are not drawn: a text this tall
    // showed an empty bubble past that point.
    auto e = bubble(0);
    e->textBlock.text = QStringLiteral("ш\n").repeated(45000);
    e->textBlock.fontSize = 200;
    panel.append(e);
    toEnd();
    ASSERT_TRUE(measuredAll());
    ASSERT_GT(view.elementRect(0).height(), 1 << 23);
    for (const double at : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(at);
        view.changeView(view.scrollableHeight() * at);
        const QImage img = view.viewport()->grab().toImage();
        const QRect shown = view.viewportRect(0) & img.rect();
        ASSERT_FALSE(shown.isEmpty());
        int text = 0, fill = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            for (int x = shown.left(); x <= shown.right(); ++x) {
                const QRgb p = img.pixel(x, y);
                text += qRed(p) > 200 && qBlue(p) > 200;
                fill += p == Fill;
            }
        }
        EXPECT_GT(text, 2000);
        EXPECT_GT(fill, shown.width() * shown.height() / 4);
    }
}

TEST_F(ConversationViewTest, AnAssignedPanelMakesElementsWhenAskedAndKeepsTheirOrderThroughChanges) {
    int made = 0;
    panel.assign(
        10,
        [&](int i) {
            ++made;
            return bubble(i);
        },
        [](int i) { return ElementPainter::statsOf(bubble(i)->textBlock.text); });
    EXPECT_EQ(made, 1); // the view takes the last one's look for its guesses
    EXPECT_EQ(panel.count(), 10);
    EXPECT_EQ(panel.indexOf(nullptr), -1); // a child not made yet is no match for "none"
    EXPECT_EQ(panel.textStatsHint(4).chars, ElementPainter::statsOf(bubble(4)->textBlock.text).chars);
    EXPECT_EQ(made, 1);

    // A removal and an append shift what is made later, not what it is made from.
    const ElementPtr second = panel.at(2);
    ASSERT_TRUE(panel.remove(second));
    panel.append(bubble(100));
    const int sources[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 100};
    ASSERT_EQ(panel.count(), 10);
    for (int i = 0; i < panel.count(); ++i)
        EXPECT_EQ(panel.at(i)->textBlock.text, bubble(sources[i])->textBlock.text) << i;
    EXPECT_EQ(panel.madeCount(), 10);

    // Let go of only when nothing else holds it; an appended element never is.
    const ElementPtr kept = panel.at(5);
    for (int i = 0; i < panel.count(); ++i)
        panel.release(i);
    EXPECT_EQ(panel.madeCount(), 3); // with the one whose look the view keeps
    EXPECT_EQ(panel.at(5), kept);
    EXPECT_TRUE(panel.isMade(9));
    EXPECT_EQ(panel.at(3)->textBlock.text, bubble(4)->textBlock.text);

    // The view shows it like any other: the end in view, every child reachable.
    toEnd();
    EXPECT_EQ(view.viewportRect(9).bottom() + 1, viewportHeight() - ConversationView::EndPadding);
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.elementText(0), bubble(0)->textBlock.text);
}

// Opening another chat must not free the last one's texts on the UI thread: what the maker holds
// (at times a whole file's text) goes on another thread, its made elements a slice at a time.
TEST_F(ConversationViewTest, AClearedPanelLetsGoOfItsChatOffTheUiThreadAndOfEveryElement) {
    struct Held {
        std::atomic<bool>* gone;
        std::thread::id* where;
        ~Held() {
            *where = std::this_thread::get_id();
            gone->store(true);
        }
    };
    std::atomic<bool> gone{false};
    std::thread::id where;
    std::shared_ptr<Held> held(new Held{&gone, &where});
    std::vector<std::weak_ptr<Element>> made;
    panel.assign(
        300, [held](int i) { return bubble(i); },
        [held](int i) { return ElementPainter::statsOf(bubble(i)->textBlock.text); });
    held.reset();
    for (int i = 0; i < panel.count(); ++i)
        made.push_back(panel.at(i));

    panel.clear();
    EXPECT_TRUE(waitUntil([&] { return gone.load(); }));
    EXPECT_NE(where, std::this_thread::get_id());
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(made.begin(), made.end(),
                           [](const std::weak_ptr<Element>& e) { return e.expired(); });
    }));
}

// An element is measured as it is shown, whether it is painted at once or measured in the
// background: a question holding Markdown syntax as its plain text, an answer as its document.
TEST_F(ConversationViewTest, EveryElementIsMeasuredAsItIsShown) {
    view.setRenderMarkdown(true);
    const QString text = QStringLiteral("# Заголовок\n\n- один\n- два\n\n**жирный** текст");
    auto make = [&](bool markdown) {
        auto e = bubble(1);
        e->textBlock.text = text;
        e->textBlock.markdown = markdown;
        return e;
    };
    const ElementPtr question = make(false);
    const ElementPtr answer = make(true);
    ElementPainter painter(view.font());
    painter.setRenderMarkdown(true);
    std::unique_ptr<MarkdownDocument> doc;
    const int plainHeight = painter.measure(*question, view.panelWidth()).box.height();
    const int markdownHeight = painter.measure(*answer, view.panelWidth(), nullptr, &doc).box.height();
    ASSERT_NE(plainHeight, markdownHeight) << "the two ways must differ for the test to tell them apart";

    // Painted at once: both at the end, in view.
    panel.append(question);
    panel.append(answer);
    toEnd();
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.elementRect(0).height(), plainHeight);
    EXPECT_EQ(view.elementRect(1).height(), markdownHeight);

    // Measured in the background, far above the view.
    panel.clear();
    panel.append(answer);
    panel.append(question);
    for (int i = 0; i < 400; ++i)
        panel.append(bubble(i));
    toEnd();
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.elementRect(0).height(), markdownHeight);
    EXPECT_EQ(view.elementRect(1).height(), plainHeight);
}

// An element put in, replaced or taken out in place keeps the view where it was: what was at
// the top stays there, above the change or below it; at the end the view stays at the end.
TEST_F(ConversationViewTest, InsertsReplacementsAndRemovalsInPlaceKeepTheViewsPlace) {
    struct Case {
        const char* name;
        std::function<void(int shown)> change;
    };
    const Case cases[] = {
        {"a taller one above", [&](int) { panel.replace(5, bubble(41)); }},
        {"two put in above",
         [&](int) {
             panel.insert(5, {bubble(300), bubble(301)});
         }},
        {"two taken out above", [&](int) { panel.removeAt(5, 2); }},
        {"the one at the top for a taller one", [&](int shown) { panel.replace(shown, bubble(shown + 41)); }},
        {"one put in below", [&](int shown) { panel.insert(shown + 20, {bubble(302)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.clear();
        fill(120);
        toEnd();
        ASSERT_TRUE(measuredAll());
        view.changeView(view.scrollableHeight() / 2);
        ASSERT_TRUE(measuredAll());
        const int top = shown().front() + 1; // wholly in view
        const ElementPtr kept = panel.at(top);
        const int y = view.viewportRect(top).top();
        c.change(top);
        const int now = std::max(panel.indexOf(kept), 0);
        // The replaced one is a new element in the same place.
        const int at = panel.indexOf(kept) < 0 ? top : now;
        view.updateLayout();
        EXPECT_EQ(view.viewportRect(at).top(), y);
        ASSERT_TRUE(measuredAll());
        EXPECT_EQ(view.viewportRect(at).top(), y);
    }
    // At the end, it stays at the end.
    toEnd();
    ASSERT_TRUE(measuredAll());
    panel.insert(3, {bubble(303), bubble(304)});
    panel.replace(10, bubble(52));
    ASSERT_TRUE(measuredAll());
    EXPECT_EQ(view.verticalOffset(), view.scrollableHeight());
    EXPECT_EQ(view.viewportRect(panel.count() - 1).bottom() + 1,
              viewportHeight() - ConversationView::EndPadding);
}
