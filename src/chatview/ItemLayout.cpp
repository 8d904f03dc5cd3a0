/*
 * Keeps item positions as running sums of heights, brought up to date only when read: a changed
 * height just lowers m_validTops, and ensureTops redoes the sums from there. Heights start as
 * guesses and are replaced through setHeight, while stale counts the items not yet measured at the
 * current width. A change that could move the view takes an anchor first, then alters the heights
 * and last works out the offset from the anchor.
 */
#include "chatview/ItemLayout.h"

#include <algorithm>

ItemLayout::ItemLayout(const ElementPainter& painter, std::function<int()> viewportHeight)
    : m_painter(painter), m_viewportHeight(std::move(viewportHeight)) {}

void ItemLayout::ensureTops(int upTo) {
    for (; m_validTops < upTo; ++m_validTops)
        m_tops[size_t(m_validTops) + 1] = m_tops[size_t(m_validTops)] + m_items[size_t(m_validTops)].height;
}

int ItemLayout::top(int i) {
    ensureTops(i);
    return m_tops[size_t(i)];
}

int ItemLayout::scrollable() {
    return std::max(0, contentHeight() + 2 * EndPadding - viewportHeight());
}

int ItemLayout::indexAt(int y) {
    if (m_items.empty())
        return -1;
    ensureTops(count());
    // The last entry, the total height, is left out of the search. With tops 0, 10 and 30, y = 10
    // gives item 1, and y = -5 gives -1, which the clamp turns into 0.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + count(), y);
    return std::clamp(int(it - m_tops.begin()) - 1, 0, count() - 1);
}

void ItemLayout::setHeight(int i, int h) {
    Item& it = m_items[size_t(i)];
    if (it.height == h)
        return;
    it.height = h;
    // Item i's own top depends only on the items above it, so it stays valid; the tops after it do
    // not.
    m_validTops = std::min(m_validTops, i);
}

void ItemLayout::setPrototype(ElementPtr prototype) {
    m_prototype = std::move(prototype);
    m_protoGuessWidth = -1;
}

int ItemLayout::guess(const Item& it) const {
    TextStats st = it.stats;
    // Stats count the part shown at first; a text shown whole is guessed in proportion.
    const qsizetype size = it.el ? it.el->textBlock.text.size() : 0;
    // With 10000 characters counted of 30000, an expanded text gets three times the characters and
    // paragraphs. The cap keeps the paragraph count within an int.
    if (it.expanded && it.statsChars > 0 && it.statsChars < size) {
        const double scale = double(size) / double(it.statsChars);
        st.chars = qsizetype(double(st.chars) * scale);
        st.paragraphs = int(std::min(double(1 << 30), double(st.paragraphs) * scale));
    }
    // An element not made yet is guessed from its text's length in the look of the chat's last.
    int h = 0;
    if (it.el) {
        h = m_painter.estimateSlotHeight(*it.el, st, width);
    } else {
        // Worked out again only when the width or the prototype has changed. The prototype must be
        // set by then, as it is dereferenced.
        if (m_protoGuessWidth != width) {
            m_protoGuess = m_painter.slotGuess(*m_prototype, width);
            m_protoGuessWidth = width;
        }
        h = m_protoGuess.height(st);
    }
    return int(std::min<double>(h, LongTextLayout::MaxHeight));
}

void ItemLayout::append(Item item) {
    item.height = guess(item);
    // Asked before the item is added, as count() changes then. Current tops are extended by one
    // sum; otherwise the new entry waits for ensureTops.
    const bool topsCurrent = m_validTops == count();
    m_items.push_back(std::move(item));
    m_tops.push_back(0);
    if (topsCurrent) {
        m_tops[size_t(count())] = m_tops[size_t(count()) - 1] + m_items.back().height;
        m_validTops = count();
    }
    ++stale;
}

void ItemLayout::erase(int index) {
    if (isStale(m_items[size_t(index)]))
        --stale;
    m_items.erase(m_items.begin() + index);
    if (index < unhinted)
        --unhinted;
    m_tops.pop_back();
    m_validTops = std::min(m_validTops, index);
}

void ItemLayout::splice(int index, int removed, std::vector<Item> added) {
    Anchor anchor = anchorOfView();
    for (int i = index; i < index + removed; ++i)
        if (isStale(m_items[size_t(i)]))
            --stale;
    m_items.erase(m_items.begin() + index, m_items.begin() + index + removed);
    const int inserted = int(added.size());
    for (Item& it : added)
        it.height = guess(it);
    m_items.insert(m_items.begin() + index, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    stale += inserted;
    // With unhinted 10, index 4, 3 removed and 2 added, this gives max(4, 7) + 2 = 9, so the
    // boundary stays at the same item below the change.
    if (index < unhinted)
        unhinted = std::max(index, unhinted - removed) + inserted;
    m_tops.resize(m_items.size() + 1);
    m_validTops = std::min(m_validTops, index);
    // Replacing 3 items at index 5 by 1 moves an anchor of 9 to 7, and one of 6, which was
    // removed, to the new item 5.
    if (anchor.index >= index + removed)
        anchor.index += inserted - removed;
    else if (anchor.index >= index)
        anchor.index = inserted > 0 ? std::min(anchor.index, index + inserted - 1) : index;
    // An emptied list gives -1 here, which placeAt takes as no anchor.
    anchor.index = std::min(anchor.index, count() - 1);
    offset = placeAt(anchor);
}

void ItemLayout::clear() {
    m_prototype.reset();
    m_items.clear();
    unhinted = 0;
    m_tops.assign(1, 0);
    m_validTops = 0;
    stale = 0;
    offset = 0;
    pinned = false;
}

void ItemLayout::assign(int n, const Item& average, const std::function<bool(int, Item&)>& take) {
    m_items.resize(size_t(n));
    m_tops.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        Item& it = m_items[size_t(i)];
        if (take(i, it)) {
            it.height = guess(it);
        } else {
            it.stats = average.stats;
            it.statsChars = average.statsChars;
            it.height = average.height;
        }
        m_tops[size_t(i) + 1] = m_tops[size_t(i)] + it.height;
    }
    m_validTops = n;
    stale = n;
    unhinted = n;
}

void ItemLayout::setWidth(int w) {
    keepPlace([&] {
        width = w;
        stale = 0;
        for (Item& it : m_items) {
            if (ItemState* st = it.state.get()) {
                // Going from width 600 to 400 and back brings the measurement at 600 out of
                // `before`, so it need not be made again.
                const Measured old = st->now;
                st->now = st->before.width == w ? st->before : Measured{};
                // A width at which the item was never measured does not push out the earlier
                // measurement.
                if (old.width >= 0)
                    st->before = old;
                if (st->pendingWidth != w) {
                    st->pending.reset();
                    st->pendingWidth = -1;
                }
            }
            if (isStale(it)) {
                ++stale;
                it.height = guess(it);
            } else {
                it.height = it.state->now.geo.slotHeight;
            }
        }
        m_validTops = 0;
    });
}

void ItemLayout::forgetMeasurements() {
    keepPlace([&] {
        m_protoGuessWidth = -1;
        for (Item& it : m_items) {
            it.state.reset();
            it.height = guess(it);
        }
        stale = count();
        m_validTops = 0;
    });
}

void ItemLayout::hintDown(int to, const std::function<TextStats(int)>& stats,
                          const QDeadlineTimer& deadline) {
    for (int n = 0; unhinted > to; --unhinted, ++n) {
        // The clock is read at every 64th item, so even an expired deadline lets 63 through.
        // Leaving before the decrement keeps the current item for the next call.
        if (n % 64 == 63 && deadline.hasExpired())
            break;
        const int i = unhinted - 1;
        Item& it = m_items[size_t(i)];
        if (it.el || !isStale(it))
            continue;
        it.stats = stats(i);
        it.statsChars = it.stats.chars;
        setHeight(i, guess(it));
    }
}
