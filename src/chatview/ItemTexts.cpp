/*
 * Makes an item's element on first use, measures it at the layout's width and hands out its
 * laid-out text for painting. Most texts are measured in one go; long or growing ones use a
 * pending flow that later calls carry on until it is done and becomes the item's current one.
 * Items that hold layouts are listed in m_holders, which releaseLayouts clears outside a given
 * range. The panel must be set before an unmade element is asked for.
 */
#include "chatview/ItemTexts.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"

// A very long text is shown in part at first: only that part is counted.
qsizetype ItemTexts::countedChars(const Element& e) {
    return std::min(e.textBlock.text.size(), ConversationView::CollapsedChars + LongTextLayout::PieceChars);
}

ItemTexts::ItemTexts(const ElementPainter& painter, ItemLayout& layout)
    : m_painter(painter), m_layout(layout) {}

Item& ItemTexts::item(int i) {
    Item& it = m_layout[i];
    if (!it.el)
        takeElement(it, m_panel->at(i));
    return it;
}

void ItemTexts::takeElement(Item& it, const ElementPtr& el) {
    it.el = el;
    it.isLong = ElementPainter::isLong(el->textBlock);
    it.markdownSyntax = ElementPainter::mayRenderMarkdown(el->textBlock);
    it.statsChars = countedChars(*el);
    it.stats = ElementPainter::statsOf(QStringView(el->textBlock.text).first(it.statsChars));
}

TextStats ItemTexts::statsHint(int i) const {
    // Asked first because at() would make the element, which a mere hint should not cause.
    if (!m_panel->isMade(i))
        return m_panel->textStatsHint(i);
    const Element& e = *m_panel->at(i);
    return ElementPainter::statsOf(QStringView(e.textBlock.text).first(countedChars(e)));
}

qsizetype ItemTexts::shownChars(const Item& it) {
    return it.expanded ? it.el->textBlock.text.size() : ConversationView::CollapsedChars;
}

QString ItemTexts::linkOf(const Item& it) const {
    const SlicedText* flow = it.expanded ? nullptr : flowOf(it, m_layout.width);
    return flow && flow->isCut() ? ConversationView::ShowAllText : QString();
}

bool ItemTexts::measure(int i, bool keepLayout, const QDeadlineTimer& deadline, bool atLeastOne) {
    Item& it = item(i);
    if (sliced(it))
        return measureLong(i, deadline, atLeastOne);
    std::unique_ptr<QTextLayout> layout;
    std::unique_ptr<MarkdownDocument> doc;
    // Measured as it is shown: a Markdown answer as its document, anything else as plain text.
    const bool markdown = asMarkdown(it);
    const int width = m_layout.width;
    // A plain layout is asked for only when it will be held, but a Markdown document is taken
    // either way and goes to the spares when not held.
    it.x().now.geo = m_painter.measure(*it.el, width, keepLayout && !markdown ? &layout : nullptr,
                                       markdown ? &doc : nullptr);
    // Must come before now.width is set, since isStale goes by the measured width; measuring again
    // at the same width then leaves the count alone.
    if (m_layout.isStale(it))
        --m_layout.stale;
    it.x().now.width = width;
    m_layout.setHeight(i, it.x().now.geo.slotHeight);
    if (keepLayout) {
        // Marks the item held for the document too; with a null layout it clears the plain text.
        holdPlain(i, std::move(layout));
        it.x().doc = std::move(doc);
    } else if (doc) {
        spareDoc(it.el, std::move(doc));
    }
    return true;
}

bool ItemTexts::measureLong(int i, const QDeadlineTimer& deadline, bool atLeastOne) {
    Item& it = item(i);
    const int width = m_layout.width;
    // A flow begun at another width or in the other form cannot be carried on, so it starts over.
    if (!it.x().pending || it.x().pendingWidth != width ||
        it.x().pending->rendersMarkdown() != asMarkdown(it)) {
        it.x().pending = m_painter.startLong(*it.el, width, shownChars(it), asMarkdown(it));
        it.x().pendingWidth = width;
    }
    // Nothing new was laid out, so the old height stands and the pending flow waits for the next
    // call.
    if (!it.x().pending->isDone() && !it.x().pending->layoutUntil(deadline, atLeastOne))
        return false;
    const bool done = it.x().pending->isDone();
    if (done) {
        if (m_layout.isStale(it))
            --m_layout.stale;
        it.x().now.width = width;
        it.x().now.flow = std::move(it.x().pending);
        it.x().pending.reset();
        it.x().pendingWidth = -1;
    }
    // Until it is done, the height so far with a guess for the rest.
    const SlicedText& flow = done ? *it.x().now.flow : *it.x().pending;
    // For an unfinished flow now.width was not set above, so a stale item gets a better height yet
    // stays stale.
    it.x().now.geo = m_painter.measureLong(*it.el, width, flow, linkOf(it));
    m_layout.setHeight(i, it.x().now.geo.slotHeight);
    return true;
}

// Holds one document per element, oldest first: the 33rd pushes out the one at the front.
void ItemTexts::spareDoc(const ElementPtr& el, std::unique_ptr<MarkdownDocument> doc) {
    forgetSpareOf(el);
    m_spare.emplace_back(el, std::move(doc));
    if (m_spare.size() > SpareDocs)
        m_spare.erase(m_spare.begin());
}

void ItemTexts::forgetSpareOf(const ElementPtr& el) {
    std::erase_if(m_spare, [&](const auto& s) { return s.first == el; });
}

void ItemTexts::ensureDoc(int i) {
    Item& it = item(i);
    if (it.x().doc)
        return;
    markHeld(i);
    for (auto s = m_spare.begin(); s != m_spare.end(); ++s) {
        if (s->first == it.el && s->second->width() == it.x().now.geo.textWidth) {
            it.x().doc = std::move(s->second);
            m_spare.erase(s);
            return;
        }
    }
    it.x().doc = m_painter.layoutMarkdown(*it.el, it.x().now.geo.textWidth);
}

const LaidOutText& ItemTexts::text(int i) {
    Item& it = item(i);
    if (sliced(it)) {
        // An unfinished flow will do for painting. When there is none, the new one is stored as
        // pending, so measureLong can carry on with it.
        if (const LaidOutText* flow = partial(i))
            return *flow;
        it.x().pending = m_painter.startLong(*it.el, m_layout.width, shownChars(it), asMarkdown(it));
        it.x().pendingWidth = m_layout.width;
        return *it.x().pending;
    }
    if (asMarkdown(it)) {
        if (!it.x().doc) {
            // Provides the text width that ensureDoc needs, which returns at once if measuring
            // already held the document. The reference `it` is used afterwards, so measureNow must
            // not add or remove items.
            measureNow(i);
            ensureDoc(i);
        }
        return *it.x().doc;
    }
    const double width = it.x().now.geo.textWidth;
    if (!it.x().plain || it.x().plain->width() != width) {
        markHeld(i);
        it.x().plain = m_painter.plainText(it.el->textBlock, width);
    }
    return *it.x().plain;
}

const MarkdownDocument* ItemTexts::markdown(int i) {
    const Item& it = item(i);
    // The cast holds because text() returns the item's document for exactly these items.
    return asMarkdown(it) && !sliced(it) ? static_cast<const MarkdownDocument*>(&text(i)) : nullptr;
}

const LaidOutText* ItemTexts::partial(int i) {
    return flowOf(item(i), m_layout.width);
}

void ItemTexts::holdPlain(int i, std::unique_ptr<QTextLayout> layout) {
    markHeld(i);
    Item& it = item(i);
    it.x().plain =
        layout ? m_painter.plainText(it.el->textBlock, it.x().now.geo.textWidth, std::move(layout)) : nullptr;
}

void ItemTexts::markHeld(int i) {
    Item& it = item(i);
    if (!it.held)
        m_holders.push_back(i);
    it.held = true;
}

void ItemTexts::releaseLayouts(int keepFrom, int keepTo, bool dropElements) {
    // The default range, 0 to -1, is empty, so everything held is let go of.
    std::erase_if(m_holders, [&](int i) {
        if (i >= keepFrom && i <= keepTo)
            return false;
        // An index past the end, left from a longer list, is just taken off the holders.
        if (i < m_layout.count()) {
            Item& it = m_layout[i];
            it.x().plain.reset();
            it.x().doc.reset();
            // dropElement refuses held items, so the flag has to be cleared first.
            it.held = false;
            for (const auto* flow : {it.x().now.flow.get(), it.x().before.flow.get(), it.x().pending.get()})
                if (flow)
                    flow->releaseCache();
            if (dropElements)
                dropElement(i);
        }
        return true;
    });
}

void ItemTexts::releaseColoured() {
    m_spare.clear();
    for (int i : m_holders)
        if (i < m_layout.count() && m_layout[i].state) {
            ItemState& st = *m_layout[i].state;
            // The item stays held and measured; text() gets a document again when it is next asked
            // for.
            st.doc.reset();
            for (const auto* flow : {st.now.flow.get(), st.before.flow.get(), st.pending.get()})
                if (flow && flow->rendersMarkdown())
                    flow->releaseCache();
        }
}

// A spare document counts as a holder as well, since m_spare keeps a pointer to its element: such
// an element stays until the spare is gone.
void ItemTexts::dropElement(int i) {
    Item& it = m_layout[i];
    if (!it.el || it.held || it.el == m_layout.prototype() || (heldElsewhere && heldElsewhere(*it.el)))
        return;
    // Held here and by the panel only: no one can tell it was made anew.
    if (it.el.use_count() != 2 || !m_panel->canRemake(i))
        return;
    // The stats stay with the item, so its height can still be guessed, and item() takes the
    // element anew when it is needed.
    it.el.reset();
    m_panel->release(i);
}
