// What the view does when its panel changes: an append, a chat assigned at once, a removal,
// a clear.
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationViewImpl.h"

namespace {

// An assigned chat's last items whose texts are counted at once; the rest in the background.
constexpr int EndHinted = 2000;

} // namespace

void ConversationView::Impl::onAppended(int index) {
    if (index != count()) { // not an append at the end: rebuild to stay in step
        rebuild();
        return;
    }
    Item it;
    ItemTexts::takeElement(it, texts.panel()->at(index));
    layout.append(std::move(it));
    // The view stays where it is; only a scroll to the end follows new elements. A running
    // move to the end stops at the end it was started for.
    if (animToEnd && anim.state() == QAbstractAnimation::Running) {
        animTarget = std::max(0, layout.top(count() - 1) + 2 * EndPadding - layout.viewportHeight());
        animToEnd = false;
    }
    layout.pinned = false;
    accessibleChanged = true;
    settleSoon();
}

// A panel filled at once. Every item first gets the guess of an average text; the end's items
// then their own length's guess at once, the rest in the background (reading every text's
// length is a walk over the whole chat). Elements not made yet stay so until used.
void ConversationView::Impl::onAssigned() {
    onCleared();
    ConversationPanel* panel = texts.panel();
    const int n = panel ? panel->count() : 0;
    if (n == 0)
        return;
    layout.setPrototype(panel->at(n - 1));
    constexpr int Samples = 256;
    qsizetype chars = 0, paragraphs = 0;
    const int step = std::max(1, n / Samples);
    int sampled = 0;
    for (int i = n - 1; i >= 0 && sampled < Samples; i -= step, ++sampled) {
        const TextStats st = texts.statsHint(i);
        chars += st.chars;
        paragraphs += st.paragraphs;
    }
    Item average;
    average.stats.chars = chars / std::max(1, sampled);
    average.stats.paragraphs = int(std::max<qsizetype>(1, paragraphs / std::max(1, sampled)));
    average.statsChars = average.stats.chars;
    average.height = layout.guess(average);
    layout.assign(n, average, [panel](int i, Item& it) {
        if (!panel->isMade(i))
            return false;
        ItemTexts::takeElement(it, panel->at(i));
        return true;
    });
    layout.hintDown(std::max(0, n - EndHinted), [this](int i) { return texts.statsHint(i); });
    accessibleChanged = true;
    settleSoon();
}

void ConversationView::Impl::forgetAccessible(const Element* e) {
    const auto it = accessibleIds.find(e);
    if (it == accessibleIds.end())
        return;
    QAccessible::deleteAccessibleInterface(it->second);
    accessibleIds.erase(it);
}

void ConversationView::Impl::forgetAllAccessible() {
    for (const auto& [e, id] : accessibleIds)
        QAccessible::deleteAccessibleInterface(id);
    accessibleIds.clear();
}

void ConversationView::Impl::onRemoved(int index) {
    if (index < 0 || index >= count())
        return rebuild();
    const Shown before = shownNow();
    forgetAccessible(layout[index].el.get());
    texts.forgetSpareOf(layout[index].el);
    input.sel.removed(index);
    accessibleChanged = true;
    texts.releaseLayouts();
    // Like any change in place, a removal keeps the view's place.
    layout.splice(index, 1, {});
    background.restart();
    const bool kept = shownKept(before, index + 1, -1);
    applyScrollBar(!kept);
    settleSoon(!kept);
}

void ConversationView::Impl::onSpliced(int index, int removed, int inserted) {
    ConversationPanel* panel = texts.panel();
    if (!panel || index < 0 || index + removed > count() || count() - removed + inserted != panel->count())
        return rebuild();
    if (removed == 1 && inserted == 1 && layout[index].el && panel->isMade(index) &&
        layout[index].el == panel->at(index))
        return onGrown(index);
    const Shown before = shownNow();
    texts.releaseLayouts(); // held by index
    for (int i = index + removed - 1; i >= index; --i) {
        forgetAccessible(layout[i].el.get());
        texts.forgetSpareOf(layout[i].el);
        input.sel.removed(i);
    }
    std::vector<Item> added(size_t(std::max(0, inserted)));
    for (int k = 0; k < inserted; ++k)
        ItemTexts::takeElement(added[size_t(k)], panel->at(index + k));
    layout.splice(index, removed, std::move(added));
    input.sel.inserted(index, inserted);
    background.restart();
    accessibleChanged = true;
    const bool kept = shownKept(before, index + removed, inserted - removed);
    applyScrollBar(!kept);
    settleSoon(!kept);
}

// The text of an element grew at its end: measured again, a long text from the piece that saw
// its old end on; its height stays as it was until then.
void ConversationView::Impl::onGrown(int index) {
    Item& it = layout[index];
    const TextProps& t = it.el->textBlock;
    const bool wasSliced = texts.sliced(it);
    it.isLong = ElementPainter::isLong(t);
    it.markdownSyntax = ElementPainter::mayRenderMarkdown(t);
    it.grows = true;
    const qsizetype counted = ItemTexts::countedChars(*it.el);
    if (counted > it.statsChars) {
        qsizetype from = it.statsChars;
        // A CR that ended the old text was counted as a break; with a line feed after it, the
        // pair is one.
        if (from > 0 && t.text[from - 1] == u'\r') {
            --from;
            --it.stats.paragraphs;
        }
        const TextStats more = ElementPainter::statsOf(QStringView(t.text).sliced(from, counted - from));
        it.stats.chars += more.chars;
        it.stats.paragraphs += more.paragraphs - 1;
        it.statsChars = counted;
    }
    if (it.state) {
        ItemState& st = *it.state;
        std::shared_ptr<SlicedText> flow;
        if (wasSliced && texts.sliced(it))
            flow = st.now.width == layout.width      ? std::move(st.now.flow)
                   : st.pendingWidth == layout.width ? std::move(st.pending)
                                                     : nullptr;
        if (layout.isStale(it))
            --layout.stale;
        st.now = Measured{};
        st.before = Measured{};
        st.pending.reset();
        st.pendingWidth = -1;
        st.plain.reset();
        st.doc.reset();
        texts.forgetSpareOf(it.el);
        if (flow) {
            flow->grow(t.text, ItemTexts::shownChars(it));
            st.pending = std::move(flow);
            st.pendingWidth = layout.width;
        }
        ++layout.stale;
    }
    if (QAccessible::isActive()) {
        if (const auto id = accessibleIds.find(it.el.get()); id != accessibleIds.end()) {
            QAccessibleEvent ev(QAccessible::accessibleInterface(id->second), QAccessible::NameChanged);
            QAccessible::updateAccessibility(&ev);
        }
    }
    settleSoon();
}

void ConversationView::Impl::onCleared() {
    texts.forgetSpare();
    forgetAllAccessible();
    input.reset();
    accessibleChanged = true;
    texts.releaseLayouts();
    anim.stop();
    layout.clear();
    background.restart();
    applyScrollBar();
}
