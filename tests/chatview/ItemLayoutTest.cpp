// The item layout on its own, without a widget: tops, the item at a y, guesses replaced by
// measurements while the view keeps its place, a width that comes back, removal.
#include "chatview/ItemLayout.h"
#include "chatview/ItemTexts.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {

ElementPtr bubble(const QString& text) {
    auto e = std::make_shared<Element>();
    e->kind = Element::Kind::Border;
    e->padding = {10, 10, 10, 10};
    e->margin = {0, 6, 0, 0};
    e->textBlock.text = text;
    e->textBlock.wrap = true;
    return e;
}

QString words(int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("слово%1 ").arg(i);
    return s;
}

class ItemLayoutTest : public ::testing::Test {
protected:
    ElementPainter painter;
    int viewport = 300;
    ItemLayout layout{painter, [this] { return viewport; }};
    ItemTexts texts{painter, layout};

    void SetUp() override { layout.width = 400; }

    void add(const QString& text) {
        Item it;
        ItemTexts::takeElement(it, bubble(text));
        layout.append(std::move(it));
    }
    void measure(int i) { texts.measure(i, false, QDeadlineTimer(QDeadlineTimer::Forever), true); }
    void measureAll() {
        for (int i = 0; i < layout.count(); ++i)
            if (layout.isStale(layout[i]))
                measure(i);
    }
    // Where item i shows in the viewport.
    int shownAt(int i) { return layout.top(i) + ItemLayout::EndPadding - layout.offset; }
};

TEST_F(ItemLayoutTest, TopsFollowHeightsAndEachYFindsItsItem) {
    EXPECT_EQ(layout.indexAt(0), -1);
    for (int i = 0; i < 5; ++i)
        add(words(3 + 40 * i));
    measureAll();
    EXPECT_EQ(layout.stale, 0);
    int top = 0;
    for (int i = 0; i < layout.count(); ++i) {
        EXPECT_EQ(layout.top(i), top) << i;
        EXPECT_GT(layout[i].height, 0);
        EXPECT_EQ(layout.indexAt(top), i) << "its first row";
        EXPECT_EQ(layout.indexAt(top + layout[i].height - 1), i) << "its last row";
        top += layout[i].height;
    }
    EXPECT_EQ(layout.contentHeight(), top);
    // Beyond either end: the first and the last.
    EXPECT_EQ(layout.indexAt(-50), 0);
    EXPECT_EQ(layout.indexAt(top + 1000), layout.count() - 1);
    EXPECT_EQ(layout.scrollable(), std::max(0, top + 2 * ItemLayout::EndPadding - viewport));
}

TEST_F(ItemLayoutTest, MeasuringAboveTheViewKeepsTheShownItemInPlace) {
    for (int i = 0; i < 60; ++i)
        add(words(i % 7 == 0 ? 120 : 4));
    // The lower part measured, the view in it; everything above is still a guess.
    for (int i = 30; i < 60; ++i)
        measure(i);
    layout.offset = layout.top(40) + 25;
    const int before = shownAt(40);
    layout.keepPlace([&] {
        for (int i = 0; i < 30; ++i)
            measure(i);
    });
    EXPECT_EQ(layout.stale, 0);
    EXPECT_EQ(shownAt(40), before) << "the item at the top stays where it was";

    // At the end and pinned there, the end stays in view whatever changes above.
    layout.pinned = true;
    layout.offset = layout.scrollable();
    layout.keepPlace([&] { layout.setHeight(3, layout[3].height + 500); });
    EXPECT_EQ(layout.offset, layout.scrollable());
}

TEST_F(ItemLayoutTest, AWidthThatComesBackTakesItsMeasurementsAgain) {
    for (int i = 0; i < 10; ++i)
        add(words(30));
    measureAll();
    std::vector<int> wide;
    for (int i = 0; i < layout.count(); ++i)
        wide.push_back(layout[i].height);

    layout.setWidth(200);
    EXPECT_EQ(layout.stale, layout.count()) << "a new width: every item is guessed";
    measureAll();
    EXPECT_GT(layout[0].height, wide[0]) << "narrower, so taller";

    layout.setWidth(400);
    EXPECT_EQ(layout.stale, 0) << "the width before: its measurements were kept";
    for (int i = 0; i < layout.count(); ++i)
        EXPECT_EQ(layout[i].height, wide[size_t(i)]) << i;
}

TEST_F(ItemLayoutTest, ItemsNotMadeAreGuessedInThePrototypesLookUntilTheirOwnFiguresCome) {
    // Three items not made yet, the chat's last item as the prototype.
    layout.setPrototype(bubble(QStringLiteral("x")));
    Item average;
    average.stats.chars = 10;
    average.height = layout.guess(average);
    layout.assign(3, average, [](int, Item&) { return false; });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layout[i].height, average.height);
    EXPECT_EQ(layout.unhinted, 3);

    // The figures of each text: a long one gets a taller guess, and the tops follow it.
    const std::vector<qsizetype> chars{10, 5000, 10};
    layout.hintDown(0, [&](int i) { return TextStats{1, chars[size_t(i)]}; });
    EXPECT_EQ(layout.unhinted, 0);
    EXPECT_EQ(layout[0].height, average.height);
    EXPECT_GT(layout[1].height, 5 * average.height);
    EXPECT_EQ(layout.top(2), layout[0].height + layout[1].height);
    EXPECT_EQ(layout.stale, 3) << "guesses are not measurements";
}

TEST_F(ItemLayoutTest, ARemovalMovesTheItemsBelowUp) {
    for (int i = 0; i < 4; ++i)
        add(words(10 + 50 * i));
    measure(0);
    measure(1);
    const int h0 = layout[0].height, h2 = layout[2].height;
    layout.erase(1);
    EXPECT_EQ(layout.count(), 3);
    EXPECT_EQ(layout.top(1), h0);
    EXPECT_EQ(layout[1].height, h2);
    EXPECT_EQ(layout.stale, 2) << "the two never measured";
    EXPECT_EQ(layout.contentHeight(), h0 + layout[1].height + layout[2].height);
}

} // namespace
