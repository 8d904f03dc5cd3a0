#pragma once

#include "chatview/Element.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QRect>
#include <QRgb>
#include <functional>
#include <vector>

class ConversationPanel;
class MarkdownDocument;
class QMenu;

// A virtualized scroll viewer over a ConversationPanel: it paints only the visible elements and
// caches each element's height per width (the current one and the one before, so a pane that
// opens and closes costs nothing). Appending is O(1): a new element gets a guessed height and
// is measured when it comes near the view or, a slice at a time, in the background, within a
// few thousand elements of the view only; the view keeps its place (or its end, when it is at
// the end) while the guesses are replaced. A panel filled with `assign` (a chat opened) costs
// no text: its elements are guessed from their texts' lengths, made when used and let go of
// again far from the view. A long text is laid out in pieces, a slice at a time
// (LongTextLayout); a very long one shows its first part and a line «Показать полностью» that
// shows the rest.
class ConversationView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Space between the panel and the view's edges, left and right; top and bottom.
    static constexpr int SidePadding = 12;
    static constexpr int EndPadding = 8;
    // How long an animated change of view takes.
    static constexpr int AnimationMs = 180;
    // A text longer than this shows its first part, up to the first line that starts here.
    static constexpr qsizetype CollapsedChars = 100000;
    static const QString ShowAllText;

    explicit ConversationView(QWidget* parent = nullptr);
    ~ConversationView() override;

    void setPanel(ConversationPanel* panel);
    ConversationPanel* panel() const;

    // Measures the elements at the end and around the view, so that scrollableHeight includes
    // the last append and the end can be shown exactly.
    void updateLayout();
    // Lays out and paints an element off the screen, changing nothing shown: the first chat
    // shown then finds the fonts, glyphs and Markdown machinery it needs ready.
    void warmUp(const Element& element);
    // Extent minus viewport height, never below 0.
    double scrollableHeight() const;
    double verticalOffset() const;
    // Moves the view to the offset, clamped to 0..scrollableHeight. Animated when asked, the
    // view is shown and the move is at most a viewport long; longer moves jump. An animation
    // towards the end follows the end while it moves.
    void changeView(double verticalOffset, bool animate = false);
    bool isAnimating() const;

    // The element's box without its margin, in the panel's coordinates (y from the panel's top).
    QRect elementRect(int index);
    // The same box in the viewport's coordinates at the current offset.
    QRect viewportRect(int index);
    // The width elements are laid out at (the view less the scroll bar's room and the padding);
    // it does not change when the scroll bar shows or hides.
    int panelWidth() const;
    // The element whose box holds the point of the viewport, or -1.
    int elementAt(QPoint viewportPoint);
    // The accessible interface of an element, made once and kept while it is in the panel.
    QAccessibleInterface* accessibleChild(int index);

    // Whether the element is measured at the current width (not a guess).
    bool isMeasured(int index) const;
    // Elements not yet measured at the current width (they are measured in the background).
    int staleCount() const;
    // Whether heights changed that the view has not yet placed itself after (it does so on the
    // next turn of the event loop, keeping its place or its end).
    bool isPlacePending() const;
    // Whether slices of background measuring are still to run.
    bool isMeasuringInBackground() const;
    // Layouts of text held for painting; only elements near the view hold one.
    int heldLayoutCount() const;

    // Whether the element shows only the first part of its text, with the line that shows the rest.
    bool isCollapsed(int index);
    // That line's box in the viewport's coordinates; null when the element has none.
    QRect showAllRect(int index);
    // Shows the whole text of an element that showed its first part; the rest is laid out a
    // slice at a time while the view keeps its place.
    void showAll(int index);

    // The text's size as a share of the usual one (1: as usual). Every height is measured
    // anew, as after a change of width: around the view at once, the rest in the background.
    void setTextScale(double scale);
    double textScale() const;

    // Whether answers are shown as Markdown; the whole conversation changes at once.
    void setRenderMarkdown(bool on);
    bool renderMarkdown() const;
    // The element's text laid out as Markdown (held like a painted layout), or null when it is
    // shown as plain text.
    const MarkdownDocument* markdownDocument(int index);

    // The selection, as a web page selects: across elements, copied as the plain text shown
    // (label lines included, bubbles separated by a blank line).
    void selectAll();
    QString selectedText();
    void copySelection();
    // The context menu for an element (-1: none under the pointer); the caller owns it.
    QMenu* makeContextMenu(int index);
    // Adds the entries of the message an element shows (its bubble) to the context menu.
    std::function<void(QMenu*, const ElementPtr&)> addMessageActions;
    // An element's text as shown (line feeds between lines), in the positions the selection
    // uses; the selected range within it, when any; a selection set within one element.
    QString elementText(int index);
    bool selectionIn(int index, int* from, int* to);
    void setSelectionIn(int index, int from, int to);

    // Ranges of elements' shown texts painted under the text (found text), replacing those set
    // before; an element no longer in the panel shows none.
    struct ElementMarks {
        ElementPtr element;
        std::vector<TextMark> marks;
    };
    void setMarks(const std::vector<ElementMarks>& marks);
    // An element's text as it is shown, in the positions of elementText and the marks, worked
    // out without laying it out (fast enough for every element of a long chat).
    QString shownText(const Element& e) const;
    // The box, in the viewport's coordinates, of the line that holds a position of the element's
    // shown text; bringing it into view when it is not, in the middle of the view.
    QRect textLineRect(int index, int pos);
    void showTextLine(int index, int pos);

    // The message the keyboard is on (Up and Down move it; it is outlined), or -1.
    int focusedIndex() const;
    void setFocusedIndex(int index);

Q_SIGNALS:
    void renderMarkdownChanged(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Impl;
    Impl* d;
};
