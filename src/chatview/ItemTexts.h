#pragma once

#include "chatview/ItemLayout.h"

#include <QDeadlineTimer>
#include <functional>
#include <memory>
#include <vector>

class ConversationPanel;

// What measuring and painting hold for the items, and letting go of it: the elements made by
// the panel, their geometry, the layouts kept for painting (plain, Markdown, a long text's
// pieces) and a few Markdown documents measured lately. Only what is near the view holds
// layouts; what the panel can make again is let go of far from it.
class ItemTexts {
public:
    ItemTexts(const ElementPainter& painter, ItemLayout& layout);

    void setPanel(ConversationPanel* panel) { m_panel = panel; }
    ConversationPanel* panel() const { return m_panel; }
    // Whether something outside (an accessible interface) holds on to an element, so it is
    // never let go of.
    std::function<bool(const Element&)> heldElsewhere;

    // The item with its element made: the panel makes an assigned chat's elements when first
    // asked for, and only what is used (shown, measured, read) is ever made.
    Item& item(int i);
    static void takeElement(Item& it, const ElementPtr& el);
    // The figures of an item's text, from the element when the panel has made it.
    TextStats statsHint(int i) const;
    // How much of a long text is shown: the first part, or all once shown whole.
    static qsizetype shownChars(const Item& it);
    // How much of an element's text its figures count (a very long one: its first part).
    static qsizetype countedChars(const Element& e);

    // Measures an item at the layout's width; a long text only goes on until the deadline (by
    // at least a piece when `atLeastOne`). Returns whether anything was measured.
    bool measure(int i, bool keepLayout, const QDeadlineTimer& deadline, bool atLeastOne);
    bool asMarkdown(const Item& it) const { return it.markdownSyntax && m_painter.renderMarkdown(); }
    // Whether the item is laid out a slice at a time: a long text, or an answer's Markdown that
    // grows (only its last block is laid out again).
    bool sliced(const Item& it) const { return it.isLong || (it.grows && asMarkdown(it)); }
    // The line that shows the rest, for a long text measured in full that shows part of it.
    QString linkOf(const Item& it) const;

    // The item's text laid out as it is shown (plain, Markdown or long) at the width it is
    // measured at, held for painting. A Markdown answer is measured first when it is not; a
    // long text not laid out yet starts to be.
    const LaidOutText& text(int i);
    // The answer's document, or null when the item is not shown as Markdown.
    const MarkdownDocument* markdown(int i);
    // The part of a text laid out so far at the current width, while it is laid out in slices.
    const LaidOutText* partial(int i);
    // Measures an item now, keeping the view's place (set by the view).
    std::function<void(int)> measureNow;
    void markHeld(int i);
    int heldCount() const { return int(m_holders.size()); }
    // Lets go of the layouts held outside [keepFrom, keepTo]. With `dropElements`, the
    // elements let go of are dropped too where the panel can make them again (only while the
    // panel and the items are in step).
    void releaseLayouts(int keepFrom = 0, int keepTo = -1, bool dropElements = false);
    // Lets go of an element that nothing else holds and the panel can make again, so a long
    // chat keeps text only for what is near the view.
    void dropElement(int i);
    void forgetSpare() { m_spare.clear(); }
    // Lets go of what holds colours (laid-out Markdown, held or spare), for a change of theme;
    // plain and long texts take theirs when painted.
    void releaseColoured();
    void forgetSpareOf(const ElementPtr& el);

private:
    bool measureLong(int i, const QDeadlineTimer& deadline, bool atLeastOne);
    // The item's document at the width it was measured at: a spare one or a new one.
    void ensureDoc(int i);
    void holdPlain(int i, std::unique_ptr<QTextLayout> layout);
    void spareDoc(const ElementPtr& el, std::unique_ptr<MarkdownDocument> doc);

    const ElementPainter& m_painter;
    ItemLayout& m_layout;
    ConversationPanel* m_panel = nullptr;
    std::vector<int> m_holders; // items that hold a text layout
    // Documents measured lately but not held, so one that comes into view is not parsed again.
    static constexpr size_t SpareDocs = 32;
    std::vector<std::pair<ElementPtr, std::unique_ptr<MarkdownDocument>>> m_spare;
};
