#pragma once

#include "chatview/ViewItem.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <functional>
#include <vector>

// Where the conversation's items sit, with no widget: each item's height (measured at the
// current width, or a guess), the tops that follow from them, which item holds a y, and the
// view's offset, kept in place while heights change. Measuring itself is done elsewhere; this
// only takes the heights it finds.
class ItemLayout {
public:
    // Space above the first item and below the last (the view's top and bottom padding).
    static constexpr int EndPadding = 8;

    // `viewportHeight` tells how much of the panel is shown at once.
    ItemLayout(const ElementPainter& painter, std::function<int()> viewportHeight);

    int count() const { return int(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    Item& operator[](int i) { return m_items[size_t(i)]; }
    const Item& operator[](int i) const { return m_items[size_t(i)]; }
    int viewportHeight() const { return m_viewportHeight(); }

    // The top of item i from the panel's top; top(count()) is the panel's height.
    int top(int i);
    int contentHeight() { return top(count()); }
    // The extent less the viewport's height, never below 0.
    int scrollable();
    // The item at a y of the panel (clamped to the first and last); -1 when there is none.
    int indexAt(int y);
    void setHeight(int i, int h);

    // The width items are measured at; items measured at another are stale.
    int width = 0;
    // Items not measured at the current width.
    int stale = 0;
    // The view's offset from the panel's top, and whether it stays at the end.
    int offset = 0;
    bool pinned = false;
    bool isStale(const Item& it) const { return it.measuredWidth() != width; }

    // A guess of the item's slot height at the current width: from its element's look, or
    // for one not made yet from the prototype's.
    int guess(const Item& it) const;
    // The look that elements not made yet are guessed in.
    void setPrototype(ElementPtr prototype);
    const ElementPtr& prototype() const { return m_prototype; }

    // Runs `change` (which may change heights) so the view keeps its place: the end when
    // pinned, else the item at the viewport's top stays where it is. `change` gets a function
    // that gives the offset which keeps it.
    template <typename F> void keepingPlace(F change) {
        const Anchor anchor = anchorOfView();
        change([&] { return placeAt(anchor); });
    }
    // The same with the offset set to the place kept once `change` has run.
    template <typename F> void keepPlace(F change) {
        keepingPlace([&](auto placed) {
            change();
            offset = placed();
        });
    }

    // A new item at the end, guessed; it is stale.
    void append(Item item);
    void erase(int index);
    // `removed` items from `index` on replaced by `added`, each guessed; they are stale. The
    // view keeps its place (the end when pinned): what was above the change stays where it
    // was, what was below moves with its items.
    void splice(int index, int removed, std::vector<Item> added);
    void clear();
    // `n` items, each first guessed as `average` unless `take` gives it its element.
    void assign(int n, const Item& average, const std::function<bool(int, Item&)>& take);

    // A new width: measurements at it are taken from each item's earlier width where they
    // exist, the rest get guesses until measured. The view keeps its place.
    void setWidth(int w);
    // Every measurement is void (a change of font): all are guessed again.
    void forgetMeasurements();

    // Items below this index still hold the average guess of an assigned chat.
    int unhinted = 0;
    // Gives the items from `to` up to the first with its own guess their text's guess, from
    // `stats`; stops early at the deadline.
    void hintDown(int to, const std::function<TextStats(int)>& stats,
                  const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));

private:
    // The item at the view's top and how far into it the view starts; none when pinned.
    struct Anchor {
        int index = -1;
        int delta = 0;
    };
    Anchor anchorOfView() {
        if (pinned || empty())
            return {};
        const int i = indexAt(offset - EndPadding);
        return {i, offset - EndPadding - top(i)};
    }
    // The offset that shows the anchor where it was (the end for none).
    int placeAt(const Anchor& a) {
        if (pinned || a.index < 0)
            return scrollable();
        const int within = std::min(a.delta, std::max(0, m_items[size_t(a.index)].height - 1));
        return std::clamp(top(a.index) + EndPadding + within, 0, scrollable());
    }
    void ensureTops(int upTo);

    const ElementPainter& m_painter;
    std::function<int()> m_viewportHeight;
    std::vector<Item> m_items;
    // m_tops[i]: the top of item i; m_tops[n]: the panel's height. Entries up to m_validTops
    // are current; later ones are brought up to date when read.
    std::vector<int> m_tops{0};
    int m_validTops = 0;
    ElementPtr m_prototype;
    mutable ElementPainter::SlotGuess m_protoGuess;
    mutable int m_protoGuessWidth = -1;
};
