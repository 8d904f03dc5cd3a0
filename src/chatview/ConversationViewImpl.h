#pragma once

#include "chatview/BackgroundMeasuring.h"
#include "chatview/ConversationInput.h"
#include "chatview/ConversationView.h"
#include "chatview/ItemTexts.h"

#include <QAccessible>
#include <QVariantAnimation>
#include <unordered_map>

// The view's parts: the item layout, what measuring and painting hold, the background
// measuring and the input control; the view itself keeps the scroll bar, the painting and
// what ties them to the panel.
struct ConversationView::Impl {
    ConversationView* q;
    QList<QMetaObject::Connection> connections;
    ElementPainter painter;
    ItemLayout layout;
    ItemTexts texts;
    BackgroundMeasuring background;
    ConversationInput input;

    bool settingValue = false;
    bool dirty = false;
    bool inPaint = false;

    // Accessible interfaces handed out, by element; dropped with their element.
    std::unordered_map<const Element*, QAccessible::Id> accessibleIds;
    bool accessibleChanged = false;

    // An animation runs its progress from 0 to 1; the target is read at every step, so a move
    // to the end follows the end while heights settle.
    QVariantAnimation anim;
    int animFrom = 0, animTarget = 0;
    bool animToEnd = false;

    // Found text, by element; the pointer held keeps the key from being reused.
    std::unordered_map<const Element*, std::pair<ElementPtr, std::vector<TextMark>>> marks;
    const std::vector<TextMark>* marksOf(const Item& it) const {
        if (marks.empty())
            return nullptr;
        const auto found = marks.find(it.el.get());
        return found == marks.end() ? nullptr : &found->second.second;
    }

    explicit Impl(ConversationView* view);

    int count() const { return layout.count(); }
    Item& item(int i) { return texts.item(i); }

    // Selections are painted in the palette's highlight colours.
    void followPalette();
    // Measures what is stale in and around the view (a viewport above and below), keeping the
    // view's place; then brings the scroll bar up to date. Returns whether a shown element was
    // measured (then the view must be painted anew).
    bool settle(bool repaint = true);
    // `repaint` false: the change kept what is shown as it was (it lies above the view, whose
    // place is kept), so only a shown element measured anew needs a paint.
    void settleSoon(bool repaint = true);
    bool repaintSoon = false;
    // The item at the view's top and where it starts on screen: a change above it that leaves
    // it there (shifted by the items put in or taken out) leaves the screen as it was.
    struct Shown {
        int index = -1;
        int y = 0;
    };
    Shown shownNow();
    bool shownKept(const Shown& before, int changedEnd, int shift);
    void applyScrollBar(bool repaint = true);
    void startBackground() { background.start(q->isVisible()); }
    int computeWidth() const;
    void setWidth(int w);
    // After a change of font every measurement is void.
    void forgetMeasurements();

    // The panel's changes.
    void onAppended(int index);
    void onAssigned();
    void onRemoved(int index);
    // Children changed in place: the view keeps its place, or its end when at the end. A child
    // replaced by itself has a longer text (ConversationPanel::textGrown).
    void onSpliced(int index, int removed, int inserted);
    void onGrown(int index);
    void onCleared();
    void rebuild() { onAssigned(); }
    void forgetAccessible(const Element* e);
    void forgetAllAccessible();
};
