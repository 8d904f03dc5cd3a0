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
    forgetAccessible(layout[index].el.get());
    texts.forgetSpareOf(layout[index].el);
    input.sel.removed(index);
    accessibleChanged = true;
    texts.releaseLayouts();
    layout.erase(index);
    background.restart();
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
