#include "chatview/ConversationView.h"

#include "chatview/ConversationAccessible.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationSelection.h"
#include "chatview/ElementPainter.h"
#include "chatview/LongTextLayout.h"
#include "chatview/MarkdownDocument.h"
#include "platform/ThemeColors.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <algorithm>
#include <unordered_map>

namespace {

// The narrowest width elements are laid out at, so a view not laid out yet does not break
// every text into one character per line.
constexpr int MinPanelWidth = 64;
// Background measuring works in slices this long, so scrolling and typing stay smooth.
constexpr int SliceMs = 2;
// What one call that must show something (a paint, a scroll, a layout update) spends on long
// texts at most; the rest is laid out in the background.
constexpr int SyncBudgetMs = 16;
// The background measures this many elements either side of the shown ones, no further.
constexpr int MeasuredAround = 4000;
// An assigned chat's last items whose texts are counted at once; the rest in the background.
constexpr int EndHinted = 2000;
// A wheel notch scrolls three steps.
constexpr int ScrollStep = 40;

struct Measured {
    int width = -1; // -1: not measured
    ElementGeometry geo;
    std::shared_ptr<LongTextLayout> flow; // a long text's pieces
};

// What an item holds once it is measured or laid out; most items of a long chat never are.
struct ItemState {
    Measured now;    // at the current width, when measured; a long text's partial geometry
    Measured before; // at the width before, kept for a width that comes back
    std::unique_ptr<QTextLayout> layout;
    std::unique_ptr<MarkdownDocument> doc; // the text laid out as Markdown
    // A long text being laid out at the current width, a slice at a time.
    std::shared_ptr<LongTextLayout> pending;
    int pendingWidth = -1;
};

// One element of the panel, small enough for a chat of a hundred thousand messages.
struct Item {
    ElementPtr el; // null until the panel's element is made
    TextStats stats;
    qsizetype statsChars = 0; // how much of the text the stats count
    int height = 0;           // the slot height in use: measured at the current width, or a guess
    bool held = false;        // among the holders of layouts for painting
    bool isLong = false;
    bool markdownSyntax = false; // shown as Markdown while Markdown is on
    bool expanded = false;       // a long text shown whole
    std::unique_ptr<ItemState> state;

    ItemState& x() {
        if (!state)
            state = std::make_unique<ItemState>();
        return *state;
    }
    int measuredWidth() const { return state ? state->now.width : -1; }
    // The geometry at the current width; empty when never measured.
    const ElementGeometry& geo() const {
        static const ElementGeometry none;
        return state ? state->now.geo : none;
    }
};

// The layout of a long text at the current width, finished or not.
const LongTextLayout* flowOf(const Item& it, int width) {
    if (!it.state)
        return nullptr;
    if (it.state->now.width == width)
        return it.state->now.flow.get();
    return it.state->pendingWidth == width ? it.state->pending.get() : nullptr;
}

qsizetype shownChars(const Item& it) {
    return it.expanded ? it.el->textBlock.text.size() : ConversationView::CollapsedChars;
}

} // namespace

struct ConversationView::Impl {
    ConversationView* q;
    ConversationPanel* panel = nullptr;
    QList<QMetaObject::Connection> connections;
    ElementPainter painter;

    std::vector<Item> items;
    // Items below this index still hold the average guess of an assigned chat.
    int unhinted = 0;
    ElementPtr prototype; // the look that elements not made yet are guessed in
    mutable ElementPainter::SlotGuess protoGuess;
    mutable int protoGuessWidth = -1;
    // tops[i]: the top of item i from the panel's top; tops[n]: the panel's height. Entries up
    // to validTops are current; later ones are brought up to date when read.
    std::vector<int> tops{0};
    int validTops = 0;
    int width = 0;
    int stale = 0;
    std::vector<int> holders; // items that hold a text layout

    int offset = 0;
    // At the end: while guesses are replaced by measurements the end stays in view.
    bool pinned = false;
    bool settingValue = false;
    bool dirty = false;
    bool inPaint = false;

    // Accessible interfaces handed out, by element; dropped with their element.
    std::unordered_map<const Element*, QAccessible::Id> accessibleIds;
    bool accessibleChanged = false;

    QTimer background;
    int bgCursor = -1;
    ElementPtr pressedLink; // the element whose «Показать полностью» the mouse went down on
    // An animation runs its progress from 0 to 1; the target is read at every step, so a move
    // to the end follows the end while heights settle.
    QVariantAnimation anim;
    int animFrom = 0, animTarget = 0;
    bool animToEnd = false;

    explicit Impl(ConversationView* view) : q(view), painter(view->font()) {}

    // The element whose line «Показать полностью» holds the point of the viewport, or -1.
    int linkAt(QPoint viewportPoint);

    // What is under a point of the viewport inside an element's text.
    struct Hit {
        int index = -1;
        QString link;  // an address
        int copy = -1; // a code block's copy action
    };
    Hit hitAt(QPoint viewportPoint);
    QPoint textOriginOf(int i) {
        const Item& it = item(i);
        return QPoint(SidePadding, EndPadding + top(i) - offset) +
               ElementPainter::textOrigin(*it.el, it.geo());
    }
    QString pressedAddress; // the link the mouse went down on

    // Found text, by element; the pointer held keeps the key from being reused.
    std::unordered_map<const Element*, std::pair<ElementPtr, std::vector<TextMark>>> marks;
    const std::vector<TextMark>* marksOf(const Item& it) const {
        if (marks.empty())
            return nullptr;
        const auto found = marks.find(it.el.get());
        return found == marks.end() ? nullptr : &found->second.second;
    }

    ConversationSelection sel;
    ElementPtr focused; // the message the keyboard is on
    bool selecting = false;
    int clicks = 0; // presses in a row, for double and triple clicks
    QElapsedTimer lastPress;
    QPoint lastPressAt;
    quint64 lastPressStamp = 0; // the event time of the press last handled

    // The message an element belongs to: a label line's is the bubble below it.
    int messageOf(int i) {
        if (i >= 0 && i + 1 < count() && item(i).el->kind == Element::Kind::Text &&
            item(i + 1).el->kind == Element::Kind::Border)
            return i + 1;
        return i;
    }
    // The keyboard on a message: outlined, and told to a screen reader.
    void focusOn(int i) {
        focused = item(i).el;
        q->viewport()->update();
        if (QAccessible::isActive()) {
            QAccessibleEvent ev(q->accessibleChild(i), QAccessible::Focus);
            QAccessible::updateAccessibility(&ev);
        }
    }

    // Selections are painted in the palette's highlight colours.
    void followPalette() {
        painter.setHighlight(q->palette().color(QPalette::Highlight).rgba(),
                             q->palette().color(QPalette::HighlightedText).rgba());
    }

    int lengthOf(int i) {
        Item& it = item(i);
        if (it.isLong)
            return int(it.el->textBlock.text.size());
        if (const MarkdownDocument* doc = q->markdownDocument(i))
            return doc->length();
        return int(ElementPainter::shownText(it.el->textBlock).size());
    }
    QString textOf(int i, int from, int to) {
        Item& it = item(i);
        QString s;
        if (it.isLong)
            s = it.el->textBlock.text.mid(from, to - from);
        else if (const MarkdownDocument* doc = q->markdownDocument(i))
            return doc->textBetween(from, to);
        else
            s = ElementPainter::shownText(it.el->textBlock).mid(from, to - from);
        s.replace(QChar::LineSeparator, u'\n');
        return s;
    }
    QTextLayout& plainLayout(int i) {
        Item& it = item(i);
        if (!it.x().layout)
            holdLayout(i, painter.layoutText(it.el->textBlock, it.x().now.geo.textWidth));
        return *it.x().layout;
    }
    // The selection end under a point of the viewport: the nearest element's text position.
    ConversationSelection::End endAt(QPoint viewportPoint) {
        ConversationSelection::End end;
        if (items.empty())
            return end;
        const int i = indexAt(offset - EndPadding + viewportPoint.y());
        q->elementRect(i); // measured at this width
        end.index = i;
        Item& it = item(i);
        const QPointF at = QPointF(viewportPoint - textOriginOf(i));
        if (it.isLong) {
            end.pos = at.y() < 0 ? 0 : lengthOf(i);
        } else if (const MarkdownDocument* doc = q->markdownDocument(i)) {
            end.pos = at.y() < 0 ? 0 : at.y() >= doc->height() ? doc->length() : doc->positionAt(at);
        } else {
            const QTextLayout& l = plainLayout(i);
            end.pos = int(l.text().size());
            if (at.y() < 0)
                end.pos = 0;
            else
                for (int n = 0; n < l.lineCount(); ++n) {
                    const QTextLine line = l.lineAt(n);
                    if (at.y() < line.y() + line.height()) {
                        end.pos = line.xToCursor(at.x());
                        break;
                    }
                }
        }
        return end;
    }
    // The word or paragraph around a position of an element.
    std::pair<int, int> unitAt(ConversationSelection::End e, bool paragraph) {
        Item& it = item(e.index);
        if (!it.isLong)
            if (const MarkdownDocument* doc = q->markdownDocument(e.index))
                return paragraph ? doc->paragraphAt(e.pos) : doc->wordAt(e.pos);
        const QString text = it.isLong ? it.el->textBlock.text : ElementPainter::shownText(it.el->textBlock);
        const int n = int(text.size());
        const int pos = std::clamp(e.pos, 0, n);
        if (paragraph) {
            auto isBreak = [](QChar c) { return c == QChar::LineSeparator || c == u'\n'; };
            int from = pos, to = pos;
            while (from > 0 && !isBreak(text[from - 1]))
                --from;
            while (to < n && !isBreak(text[to]))
                ++to;
            return {from, to};
        }
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
        words.setPosition(pos);
        int from = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                       ? pos
                       : int(words.toPreviousBoundary());
        words.setPosition(std::max(0, from));
        int to = int(words.toNextBoundary());
        if (from < 0)
            from = 0;
        if (to < 0)
            to = n;
        return {from, to};
    }
    QString selectedText() {
        if (sel.isEmpty())
            return {};
        const auto [lo, hi] = sel.ordered();
        QString out;
        int prev = -1;
        for (int i = lo.index; i <= hi.index && i < count(); ++i) {
            int from = 0, to = 0;
            if (!sel.rangeIn(i, lengthOf(i), &from, &to))
                continue;
            if (prev >= 0)
                out += item(prev).el->kind == Element::Kind::Text ? QStringLiteral("\n")
                                                                  : QStringLiteral("\n\n");
            out += textOf(i, from, to);
            prev = i;
        }
        return out;
    }
    void selectionChanged() {
        q->viewport()->update();
        if (!sel.isEmpty() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }

    // The calls made in one turn of the event loop (an append, its layout update and its
    // scroll) share one budget for long texts.
    QDeadlineTimer turnDeadline;
    bool turnArmed = false;
    QDeadlineTimer syncDeadline() {
        if (!turnArmed) {
            turnArmed = true;
            turnDeadline = QDeadlineTimer(SyncBudgetMs);
            QMetaObject::invokeMethod(
                q, [this] { turnArmed = false; }, Qt::QueuedConnection);
        }
        return turnDeadline;
    }

    int count() const { return int(items.size()); }
    // The item with its element made: the panel makes an assigned chat's elements when first
    // asked for, and only what is used (shown, measured, read) is ever made.
    Item& item(int i) {
        Item& it = items[size_t(i)];
        if (!it.el)
            takeElement(it, panel->at(i));
        return it;
    }
    static void takeElement(Item& it, const ElementPtr& el) {
        it.el = el;
        it.isLong = ElementPainter::isLong(el->textBlock);
        it.markdownSyntax = ElementPainter::mayRenderMarkdown(el->textBlock);
        it.statsChars = countedChars(*el);
        it.stats = ElementPainter::statsOf(QStringView(el->textBlock.text).first(it.statsChars));
    }
    // A very long text is shown in part at first: only that part is counted.
    static qsizetype countedChars(const Element& e) {
        return std::min(e.textBlock.text.size(), CollapsedChars + LongTextLayout::PieceChars);
    }
    // The figures of an item's text, from the element when the panel has made it.
    TextStats statsHint(int i) const {
        if (!panel->isMade(i))
            return panel->textStatsHint(i);
        const Element& e = *panel->at(i);
        return ElementPainter::statsOf(QStringView(e.textBlock.text).first(countedChars(e)));
    }
    int viewportHeight() const { return q->viewport()->height(); }

    void ensureTops(int upTo) {
        for (; validTops < upTo; ++validTops)
            tops[size_t(validTops) + 1] = tops[size_t(validTops)] + items[size_t(validTops)].height;
    }
    int top(int i) {
        ensureTops(i);
        return tops[size_t(i)];
    }
    int contentHeight() { return top(count()); }
    int scrollable() { return std::max(0, contentHeight() + 2 * EndPadding - viewportHeight()); }

    // The item at a y of the panel (clamped to the first and last); -1 when there is none.
    int indexAt(int y) {
        if (items.empty())
            return -1;
        ensureTops(count());
        const auto it = std::upper_bound(tops.begin(), tops.begin() + count(), y);
        return std::clamp(int(it - tops.begin()) - 1, 0, count() - 1);
    }

    void setHeight(int i, int h) {
        Item& it = items[size_t(i)];
        if (it.height == h)
            return;
        it.height = h;
        validTops = std::min(validTops, i);
    }

    bool isStale(const Item& it) const { return it.measuredWidth() != width; }

    // The line that shows the rest, for a long text measured in full that shows part of it.
    QString linkOf(const Item& it) const {
        const LongTextLayout* flow = it.expanded ? nullptr : flowOf(it, width);
        return flow && flow->isCut() ? ConversationView::ShowAllText : QString();
    }

    // Measures an item; a long text only goes on until the deadline (by at least a piece when
    // `atLeastOne`). Returns whether anything was measured.
    bool measure(int i, bool keepLayout, const QDeadlineTimer& deadline, bool atLeastOne) {
        Item& it = item(i);
        if (it.isLong)
            return measureLong(i, deadline, atLeastOne);
        std::unique_ptr<QTextLayout> layout;
        std::unique_ptr<MarkdownDocument> doc;
        // Measured as it is shown: a Markdown answer as its document, anything else as plain text.
        const bool markdown = asMarkdown(it);
        it.x().now.geo = painter.measure(*it.el, width, keepLayout && !markdown ? &layout : nullptr,
                                         markdown ? &doc : nullptr);
        if (isStale(it))
            --stale;
        it.x().now.width = width;
        setHeight(i, it.x().now.geo.slotHeight);
        if (keepLayout) {
            holdLayout(i, std::move(layout));
            it.x().doc = std::move(doc);
        } else if (doc) {
            spareDoc(it.el, std::move(doc));
        }
        return true;
    }
    bool measureLong(int i, const QDeadlineTimer& deadline, bool atLeastOne) {
        Item& it = item(i);
        if (!it.x().pending || it.x().pendingWidth != width) {
            it.x().pending = painter.startLong(*it.el, width, shownChars(it));
            it.x().pendingWidth = width;
        }
        if (!it.x().pending->isDone() && !it.x().pending->layoutUntil(deadline, atLeastOne))
            return false;
        const bool done = it.x().pending->isDone();
        if (done) {
            if (isStale(it))
                --stale;
            it.x().now.width = width;
            it.x().now.flow = std::move(it.x().pending);
            it.x().pending.reset();
            it.x().pendingWidth = -1;
        }
        // Until it is done, the height so far with a guess for the rest.
        const LongTextLayout& flow = done ? *it.x().now.flow : *it.x().pending;
        it.x().now.geo = painter.measureLong(*it.el, width, flow, linkOf(it));
        setHeight(i, it.x().now.geo.slotHeight);
        return true;
    }
    bool asMarkdown(const Item& it) const { return it.markdownSyntax && painter.renderMarkdown(); }
    // Documents measured lately but not held, so one that comes into view is not parsed again.
    static constexpr size_t SpareDocs = 32;
    std::vector<std::pair<ElementPtr, std::unique_ptr<MarkdownDocument>>> spare;
    void spareDoc(const ElementPtr& el, std::unique_ptr<MarkdownDocument> doc) {
        std::erase_if(spare, [&](const auto& s) { return s.first == el; });
        spare.emplace_back(el, std::move(doc));
        if (spare.size() > SpareDocs)
            spare.erase(spare.begin());
    }
    // The item's document at the width it was measured at: a spare one or a new one.
    void ensureDoc(int i) {
        Item& it = item(i);
        if (it.x().doc)
            return;
        markHeld(i);
        for (auto s = spare.begin(); s != spare.end(); ++s) {
            if (s->first == it.el && s->second->width() == it.x().now.geo.textWidth) {
                it.x().doc = std::move(s->second);
                spare.erase(s);
                return;
            }
        }
        it.x().doc = painter.layoutMarkdown(it.el->textBlock, it.x().now.geo.textWidth);
    }

    void holdLayout(int i, std::unique_ptr<QTextLayout> layout) {
        markHeld(i);
        item(i).x().layout = std::move(layout);
    }
    void markHeld(int i) {
        Item& it = item(i);
        if (!it.held)
            holders.push_back(i);
        it.held = true;
    }
    // With `dropElements`, the elements let go of are dropped too where the panel can make
    // them again (only while the panel and the items are in step).
    void releaseLayouts(int keepFrom = 0, int keepTo = -1, bool dropElements = false) {
        std::erase_if(holders, [&](int i) {
            if (i >= keepFrom && i <= keepTo)
                return false;
            if (i < count()) {
                Item& it = items[size_t(i)];
                it.x().layout.reset();
                it.x().doc.reset();
                it.held = false;
                for (const auto* flow :
                     {it.x().now.flow.get(), it.x().before.flow.get(), it.x().pending.get()})
                    if (flow)
                        flow->releaseCache();
                if (dropElements)
                    dropElement(i);
            }
            return true;
        });
    }

    // Lets go of an element that nothing else holds and the panel can make again, so a long
    // chat keeps text only for what is near the view.
    void dropElement(int i) {
        Item& it = items[size_t(i)];
        if (!it.el || it.held || it.el == prototype || accessibleIds.count(it.el.get()))
            return;
        // Held here and by the panel only: no one can tell it was made anew.
        if (it.el.use_count() != 2 || !panel->canRemake(i))
            return;
        it.el.reset();
        panel->release(i);
    }

    int guess(const Item& it) const {
        TextStats st = it.stats;
        // Stats count the part shown at first; a text shown whole is guessed in proportion.
        const qsizetype size = it.el ? it.el->textBlock.text.size() : 0;
        if (it.expanded && it.statsChars > 0 && it.statsChars < size) {
            const double scale = double(size) / double(it.statsChars);
            st.chars = qsizetype(double(st.chars) * scale);
            st.paragraphs = int(std::min(double(1 << 30), double(st.paragraphs) * scale));
        }
        // An element not made yet is guessed from its text's length in the look of the chat's last.
        int h = 0;
        if (it.el) {
            h = painter.estimateSlotHeight(*it.el, st, width);
        } else {
            if (protoGuessWidth != width) {
                protoGuess = painter.slotGuess(*prototype, width);
                protoGuessWidth = width;
            }
            h = protoGuess.height(st);
        }
        return int(std::min<double>(h, LongTextLayout::MaxHeight));
    }

    // Runs `change` (which may change heights) so the view keeps its place: the end when
    // pinned, else the item at the viewport's top stays where it is.
    template <typename F> void keepingPlace(F change) {
        int anchor = -1, delta = 0;
        if (!pinned && !items.empty()) {
            anchor = indexAt(offset - EndPadding);
            delta = offset - EndPadding - top(anchor);
        }
        change([&] {
            if (pinned || anchor < 0)
                return scrollable();
            const int within = std::min(delta, std::max(0, items[size_t(anchor)].height - 1));
            return std::clamp(top(anchor) + EndPadding + within, 0, scrollable());
        });
    }

    // Measures what is stale in and around the view (a viewport above and below), keeping the
    // view's place; then brings the scroll bar up to date.
    // Returns whether a shown element was measured (then the view must be painted anew).
    bool settle(bool repaint = true) {
        dirty = false;
        if (accessibleChanged) {
            accessibleChanged = false;
            if (QAccessible::isActive()) {
                QAccessibleEvent ev(q, QAccessible::ObjectReorder);
                QAccessible::updateAccessibility(&ev);
            }
        }
        const int vh = std::max(1, viewportHeight());
        const QDeadlineTimer deadline = syncDeadline();
        int lo = count(), hi = -1;
        keepingPlace([&](auto placed) {
            for (int round = 0; round < 16 && stale > 0; ++round) {
                const int at = placed() - EndPadding;
                const int first = indexAt(at - vh), last = indexAt(at + 2 * vh);
                const int shownFirst = indexAt(at), shownLast = indexAt(at + vh);
                bool any = false;
                for (int i = first; i >= 0 && i <= last; ++i) {
                    if (isStale(items[size_t(i)]) &&
                        measure(i, i >= shownFirst && i <= shownLast, deadline, false)) {
                        lo = std::min(lo, i);
                        hi = std::max(hi, i);
                        any = true;
                    }
                }
                if (!any)
                    break;
            }
            offset = placed();
        });
        applyScrollBar(repaint);
        startBackground();
        return lo <= indexAt(offset - EndPadding + vh) && hi >= indexAt(offset - EndPadding);
    }

    void settleSoon() {
        if (dirty)
            return;
        dirty = true;
        QMetaObject::invokeMethod(
            q,
            [this] {
                if (dirty)
                    settle();
            },
            Qt::QueuedConnection);
    }

    void applyScrollBar(bool repaint = true) {
        QScrollBar* sb = q->verticalScrollBar();
        const int max = scrollable();
        offset = std::clamp(offset, 0, max);
        settingValue = true;
        sb->setRange(0, max);
        sb->setPageStep(std::max(1, viewportHeight()));
        sb->setSingleStep(ScrollStep);
        sb->setValue(offset);
        settingValue = false;
        if (repaint && !inPaint)
            q->viewport()->update();
    }

    // The items the background measures: those within MeasuredAround of the shown ones. A long
    // chat that is not scrolled is never measured whole; what comes near the view is.
    std::pair<int, int> backgroundWindow() {
        const int shownFirst = indexAt(offset - EndPadding);
        const int shownLast = indexAt(offset - EndPadding + viewportHeight());
        return {std::max(0, shownFirst - MeasuredAround), std::min(count() - 1, shownLast + MeasuredAround)};
    }
    bool staleInWindow() {
        if (stale <= 0 || items.empty())
            return false;
        const auto [lo, hi] = backgroundWindow();
        for (int i = hi; i >= lo; --i)
            if (isStale(items[size_t(i)]))
                return true;
        return false;
    }

    bool backgroundWork() { return unhinted > 0 || staleInWindow(); }
    void startBackground() {
        if (q->isVisible() && !background.isActive() && backgroundWork())
            background.start();
    }

    // One slice of background measuring: the stale items of the window nearest its end first,
    // as a chat is read from its end.
    void backgroundSlice() {
        if (!backgroundWork()) {
            background.stop();
            return;
        }
        if (unhinted > 0) {
            // Guesses above or below the view change; the view keeps its place.
            keepingPlace([&](auto placed) {
                hintDown(0, QDeadlineTimer(SliceMs));
                offset = placed();
            });
            applyScrollBar(false);
            return;
        }
        const QDeadlineTimer deadline(SliceMs);
        int lo = count(), hi = -1;
        keepingPlace([&](auto placed) {
            const auto [from, to] = backgroundWindow();
            if (bgCursor < from || bgCursor > to)
                bgCursor = to;
            for (int visited = 0; visited <= to - from && !deadline.hasExpired(); ++visited) {
                if (isStale(items[size_t(bgCursor)])) {
                    measure(bgCursor, false, deadline, true);
                    dropElement(bgCursor);
                    lo = std::min(lo, bgCursor);
                    hi = std::max(hi, bgCursor);
                    // A long text that is not done yet goes on in the next slice.
                    if (isStale(items[size_t(bgCursor)]))
                        break;
                }
                bgCursor = bgCursor > from ? bgCursor - 1 : to;
            }
            offset = placed();
        });
        // The view keeps its place, so only a change among the shown elements needs a paint.
        const int shownFirst = indexAt(offset - EndPadding);
        const int shownLast = indexAt(offset - EndPadding + viewportHeight());
        applyScrollBar(lo <= shownLast && hi >= shownFirst);
        if (!backgroundWork())
            background.stop();
    }

    int computeWidth() const {
        const int extent =
            q->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, q->verticalScrollBar());
        return std::max(MinPanelWidth, q->contentsRect().width() - extent - 2 * SidePadding);
    }

    // A new width: measurements at it are taken from the cache where they exist, the rest get
    // guesses until measured.
    void setWidth(int w) {
        releaseLayouts();
        keepingPlace([&](auto placed) {
            width = w;
            stale = 0;
            for (Item& it : items) {
                if (ItemState* st = it.state.get()) {
                    const Measured old = st->now;
                    st->now = st->before.width == w ? st->before : Measured{};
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
            validTops = 0;
            offset = placed();
        });
        bgCursor = -1;
    }

    // After a change of font every measurement is void.
    void forgetMeasurements() {
        spare.clear();
        releaseLayouts();
        keepingPlace([&](auto placed) {
            protoGuessWidth = -1;
            for (Item& it : items) {
                it.state.reset();
                it.height = guess(it);
            }
            stale = count();
            validTops = 0;
            offset = placed();
        });
    }

    void onAppended(int index) {
        if (index != count()) { // not an append at the end: rebuild to stay in step
            rebuild();
            return;
        }
        Item it;
        takeElement(it, panel->at(index));
        it.height = guess(it);
        const bool topsCurrent = validTops == count();
        items.push_back(std::move(it));
        tops.push_back(0);
        if (topsCurrent) {
            tops[size_t(count())] = tops[size_t(count()) - 1] + items.back().height;
            validTops = count();
        }
        ++stale;
        // The view stays where it is; only a scroll to the end follows new elements. A running
        // move to the end stops at the end it was started for.
        if (animToEnd && anim.state() == QAbstractAnimation::Running) {
            animTarget = std::max(0, top(count() - 1) + 2 * EndPadding - viewportHeight());
            animToEnd = false;
        }
        pinned = false;
        accessibleChanged = true;
        settleSoon();
    }

    // A panel filled at once. Every item first gets the guess of an average text; the end's
    // items then their own length's guess at once, the rest in the background (reading every
    // text's length is a walk over the whole chat). Elements not made yet stay so until used.
    void onAssigned() {
        onCleared();
        const int n = panel ? panel->count() : 0;
        if (n == 0)
            return;
        prototype = panel->at(n - 1);
        protoGuessWidth = -1;
        constexpr int Samples = 256;
        qsizetype chars = 0, paragraphs = 0;
        const int step = std::max(1, n / Samples);
        int sampled = 0;
        for (int i = n - 1; i >= 0 && sampled < Samples; i -= step, ++sampled) {
            const TextStats st = statsHint(i);
            chars += st.chars;
            paragraphs += st.paragraphs;
        }
        items.resize(size_t(n));
        tops.assign(size_t(n) + 1, 0);
        Item average;
        average.stats.chars = chars / std::max(1, sampled);
        average.stats.paragraphs = int(std::max<qsizetype>(1, paragraphs / std::max(1, sampled)));
        average.statsChars = average.stats.chars;
        average.height = guess(average);
        for (int i = 0; i < n; ++i) {
            Item& it = items[size_t(i)];
            if (panel->isMade(i)) {
                takeElement(it, panel->at(i));
                it.height = guess(it);
            } else {
                it.stats = average.stats;
                it.statsChars = average.statsChars;
                it.height = average.height;
            }
            tops[size_t(i) + 1] = tops[size_t(i)] + it.height;
        }
        validTops = n;
        stale = n;
        unhinted = n;
        hintDown(std::max(0, n - EndHinted));
        accessibleChanged = true;
        settleSoon();
    }

    // Gives the items from `to` up to the first with its own guess their text's guess; stops
    // early at the deadline.
    void hintDown(int to, const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
        for (int n = 0; unhinted > to; --unhinted, ++n) {
            if (n % 64 == 63 && deadline.hasExpired())
                break;
            const int i = unhinted - 1;
            Item& it = items[size_t(i)];
            if (it.el || !isStale(it))
                continue;
            it.stats = statsHint(i);
            it.statsChars = it.stats.chars;
            setHeight(i, guess(it));
        }
    }

    void forgetAccessible(const Element* e) {
        const auto it = accessibleIds.find(e);
        if (it == accessibleIds.end())
            return;
        QAccessible::deleteAccessibleInterface(it->second);
        accessibleIds.erase(it);
    }
    void forgetAllAccessible() {
        for (const auto& [e, id] : accessibleIds)
            QAccessible::deleteAccessibleInterface(id);
        accessibleIds.clear();
    }

    void onRemoved(int index) {
        if (index < 0 || index >= count())
            return rebuild();
        forgetAccessible(items[size_t(index)].el.get());
        std::erase_if(spare, [&](const auto& s) { return s.first == items[size_t(index)].el; });
        sel.removed(index);
        accessibleChanged = true;
        releaseLayouts();
        if (isStale(items[size_t(index)]))
            --stale;
        items.erase(items.begin() + index);
        if (index < unhinted)
            --unhinted;
        tops.pop_back();
        validTops = std::min(validTops, index);
        bgCursor = -1;
        settleSoon();
    }

    // Children changed in place: the view keeps its place, or its end when at the end. A child
    // replaced by itself has a longer text (ConversationPanel::textGrown).
    void onSpliced(int index, int removed, int inserted) {
        if (!panel || index < 0 || index + removed > count() ||
            count() - removed + inserted != panel->count())
            return rebuild();
        if (removed == 1 && inserted == 1 && items[size_t(index)].el && panel->isMade(index) &&
            items[size_t(index)].el == panel->at(index))
            return onGrown(index);
        int anchor = -1, delta = 0;
        if (!pinned && !items.empty()) {
            anchor = indexAt(offset - EndPadding);
            delta = offset - EndPadding - top(anchor);
        }
        releaseLayouts(); // held by index
        for (int i = index + removed - 1; i >= index; --i) {
            forgetAccessible(items[size_t(i)].el.get());
            std::erase_if(spare, [&](const auto& s) { return s.first == items[size_t(i)].el; });
            sel.removed(i);
            if (isStale(items[size_t(i)]))
                --stale;
        }
        items.erase(items.begin() + index, items.begin() + index + removed);
        std::vector<Item> added(size_t(std::max(0, inserted)));
        for (int k = 0; k < inserted; ++k) {
            takeElement(added[size_t(k)], panel->at(index + k));
            added[size_t(k)].height = guess(added[size_t(k)]);
        }
        items.insert(items.begin() + index, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        sel.inserted(index, inserted);
        stale += inserted;
        if (index < unhinted)
            unhinted = std::max(index, unhinted - removed) + inserted;
        tops.resize(items.size() + 1);
        validTops = std::min(validTops, index);
        bgCursor = -1;
        // What was above the change stays where it was; what was below moves with its items.
        if (anchor >= index + removed)
            anchor += inserted - removed;
        else if (anchor >= index)
            anchor = inserted > 0 ? std::min(anchor, index + inserted - 1) : index;
        anchor = std::min(anchor, count() - 1);
        if (pinned || anchor < 0)
            offset = scrollable();
        else
            offset = std::clamp(top(anchor) + EndPadding +
                                    std::min(delta, std::max(0, items[size_t(anchor)].height - 1)),
                                0, scrollable());
        accessibleChanged = true;
        applyScrollBar();
        settleSoon();
    }
    // The text of an element grew at its end: measured again, a long text from the piece that
    // saw its old end on; its height stays as it was until then.
    void onGrown(int index) {
        Item& it = items[size_t(index)];
        const TextProps& t = it.el->textBlock;
        const bool wasLong = it.isLong;
        it.isLong = ElementPainter::isLong(t);
        it.markdownSyntax = ElementPainter::mayRenderMarkdown(t);
        const qsizetype counted = countedChars(*it.el);
        if (counted > it.statsChars) {
            qsizetype from = it.statsChars;
            // A CR that ended the old text was counted as a break; with a line feed after it, the pair is
            // one.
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
            std::shared_ptr<LongTextLayout> flow;
            if (wasLong && it.isLong)
                flow = st.now.width == width      ? std::move(st.now.flow)
                       : st.pendingWidth == width ? std::move(st.pending)
                                                  : nullptr;
            if (isStale(it))
                --stale;
            st.now = Measured{};
            st.before = Measured{};
            st.pending.reset();
            st.pendingWidth = -1;
            st.layout.reset();
            st.doc.reset();
            std::erase_if(spare, [&](const auto& s) { return s.first == it.el; });
            if (flow) {
                flow->grow(t.text, shownChars(it));
                st.pending = std::move(flow);
                st.pendingWidth = width;
            }
            ++stale;
        }
        if (QAccessible::isActive()) {
            if (const auto id = accessibleIds.find(it.el.get()); id != accessibleIds.end()) {
                QAccessibleEvent ev(QAccessible::accessibleInterface(id->second), QAccessible::NameChanged);
                QAccessible::updateAccessibility(&ev);
            }
        }
        settleSoon();
    }

    void onCleared() {
        spare.clear();
        prototype.reset();
        forgetAllAccessible();
        sel.clear();
        focused.reset();
        selecting = false;
        accessibleChanged = true;
        releaseLayouts();
        anim.stop();
        items.clear();
        unhinted = 0;
        tops.assign(1, 0);
        validTops = 0;
        stale = 0;
        offset = 0;
        pinned = false;
        bgCursor = -1;
        applyScrollBar();
    }

    void rebuild() { onAssigned(); }
};

const QString ConversationView::ShowAllText = QStringLiteral("Показать полностью");

void ConversationView::setRenderMarkdown(bool on) {
    if (d->painter.renderMarkdown() == on)
        return;
    d->painter.setRenderMarkdown(on);
    d->forgetMeasurements();
    d->settle();
    viewport()->update();
    Q_EMIT renderMarkdownChanged(on);
}

void ConversationView::setTextScale(double scale) {
    if (d->painter.textScale() == scale)
        return;
    d->painter.setTextScale(scale);
    d->forgetMeasurements();
    d->settle();
    viewport()->update();
}

double ConversationView::textScale() const {
    return d->painter.textScale();
}

bool ConversationView::renderMarkdown() const {
    return d->painter.renderMarkdown();
}

const MarkdownDocument* ConversationView::markdownDocument(int index) {
    if (index < 0 || index >= d->count())
        return nullptr;
    Item& it = d->item(index);
    if (!d->asMarkdown(it))
        return nullptr;
    if (!it.x().doc) {
        elementRect(index); // measured at the current width
        d->ensureDoc(index);
    }
    return it.x().doc.get();
}

ConversationView::ConversationView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this)) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&ConversationAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true); // the pointer shows where a line can be clicked
    viewport()->setAttribute(
        Qt::WA_OpaquePaintEvent); // every paint fills its area, so scrolls can move pixels
    d->width = d->computeWidth();
    d->followPalette();
    d->background.setInterval(0);
    connect(&d->background, &QTimer::timeout, this, [this] { d->backgroundSlice(); });
    d->anim.setDuration(AnimationMs);
    d->anim.setEasingCurve(QEasingCurve::OutCubic);
    d->anim.setStartValue(0.0);
    d->anim.setEndValue(1.0);
    connect(&d->anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const int target = d->animToEnd ? d->scrollable() : d->animTarget;
        d->offset = d->animFrom + int(std::lround((target - d->animFrom) * v.toDouble()));
        d->applyScrollBar();
    });
    connect(&d->anim, &QVariantAnimation::finished, this, [this] {
        d->pinned = d->animToEnd && d->offset >= d->scrollable();
        d->settle();
    });
}

ConversationView::~ConversationView() {
    for (const auto& c : d->connections)
        disconnect(c);
    d->forgetAllAccessible();
    delete d;
}

void ConversationView::setPanel(ConversationPanel* panel) {
    for (const auto& c : d->connections)
        disconnect(c);
    d->connections.clear();
    d->panel = panel;
    if (panel) {
        d->connections = {
            connect(panel, &ConversationPanel::appended, this, [this](int i) { d->onAppended(i); }),
            connect(panel, &ConversationPanel::removedAt, this, [this](int i) { d->onRemoved(i); }),
            connect(panel, &ConversationPanel::splicedAt, this,
                    [this](int i, int removed, int inserted) { d->onSpliced(i, removed, inserted); }),
            connect(panel, &ConversationPanel::cleared, this, [this] { d->onCleared(); }),
            connect(panel, &ConversationPanel::assigned, this, [this] { d->onAssigned(); }),
            connect(panel, &QObject::destroyed, this,
                    [this] {
                        d->panel = nullptr;
                        d->onCleared();
                    }),
        };
    }
    d->rebuild();
}

ConversationPanel* ConversationView::panel() const {
    return d->panel;
}

void ConversationView::updateLayout() {
    // The end's screenful first, so a scroll to the end lands exactly.
    const int vh = std::max(1, d->viewportHeight());
    const QDeadlineTimer deadline = d->syncDeadline();
    int covered = 0;
    for (int i = d->count() - 1; i >= 0 && covered < vh; --i) {
        if (d->isStale(d->items[size_t(i)]))
            d->measure(i, true, deadline, false);
        covered += d->items[size_t(i)].height;
    }
    d->settle();
}

double ConversationView::scrollableHeight() const {
    return d->scrollable();
}

double ConversationView::verticalOffset() const {
    return d->offset;
}

void ConversationView::changeView(double verticalOffset, bool animate) {
    if (d->dirty)
        d->settle();
    const int max = d->scrollable();
    const int target = std::clamp(int(std::lround(verticalOffset)), 0, max);
    d->anim.stop();
    d->animToEnd = target >= max;
    if (animate && isVisible() && target != d->offset &&
        std::abs(target - d->offset) <= d->viewportHeight()) {
        d->pinned = false;
        d->animFrom = d->offset;
        d->animTarget = target;
        d->anim.start();
        return;
    }
    d->offset = target;
    d->pinned = d->animToEnd;
    d->settle();
}

bool ConversationView::isAnimating() const {
    return d->anim.state() == QAbstractAnimation::Running;
}

QRect ConversationView::elementRect(int index) {
    if (index < 0 || index >= d->count())
        return {};
    if (d->isStale(d->item(index))) {
        d->keepingPlace([&](auto placed) {
            d->measure(index, false, d->syncDeadline(), true);
            d->offset = placed();
        });
        d->applyScrollBar();
    }
    return d->item(index).x().now.geo.box.translated(0, d->top(index));
}

QRect ConversationView::viewportRect(int index) {
    const QRect r = elementRect(index);
    return r.isNull() ? r : r.translated(SidePadding, EndPadding - d->offset);
}

int ConversationView::panelWidth() const {
    return d->width;
}

int ConversationView::elementAt(QPoint viewportPoint) {
    if (d->items.empty())
        return -1;
    const int i = d->indexAt(d->offset - EndPadding + viewportPoint.y());
    return viewportRect(i).contains(viewportPoint) ? i : -1;
}

QAccessibleInterface* ConversationView::accessibleChild(int index) {
    if (index < 0 || index >= d->count())
        return nullptr;
    const ElementPtr& e = d->item(index).el;
    const auto it = d->accessibleIds.find(e.get());
    if (it != d->accessibleIds.end())
        return QAccessible::accessibleInterface(it->second);
    QAccessibleInterface* iface = ConversationAccessible::forElement(this, e);
    d->accessibleIds.emplace(e.get(), QAccessible::registerAccessibleInterface(iface));
    return iface;
}

bool ConversationView::isMeasured(int index) const {
    return index >= 0 && index < d->count() && !d->isStale(d->items[size_t(index)]);
}

int ConversationView::staleCount() const {
    return d->stale;
}

bool ConversationView::isPlacePending() const {
    return d->dirty;
}

bool ConversationView::isMeasuringInBackground() const {
    return d->background.isActive();
}

int ConversationView::heldLayoutCount() const {
    return int(d->holders.size());
}

bool ConversationView::isCollapsed(int index) {
    return !showAllRect(index).isNull();
}

QRect ConversationView::showAllRect(int index) {
    if (index < 0 || index >= d->count() || !d->item(index).isLong || d->item(index).expanded)
        return {};
    // Only a text laid out in full knows whether it goes on past what is shown.
    while (d->isStale(d->item(index)))
        elementRect(index);
    const QRect link = d->item(index).x().now.geo.link;
    return link.isNull() ? link : link.translated(SidePadding, EndPadding + d->top(index) - d->offset);
}

void ConversationView::showAll(int index) {
    if (index < 0 || index >= d->count())
        return;
    Item& it = d->item(index);
    if (!it.isLong || it.expanded)
        return;
    it.expanded = true;
    d->pinned = false; // the view stays on what is read, not on the end
    // What is laid out at this width goes on from where it stopped; other widths start anew.
    it.x().before = Measured{};
    if (it.x().now.width == d->width) {
        ++d->stale;
        it.x().pending = std::move(it.x().now.flow);
        it.x().pendingWidth = d->width;
        it.x().now.width = -1;
    }
    if (it.x().pending && it.x().pendingWidth == d->width) {
        it.x().pending->showUpTo(shownChars(it));
        d->keepingPlace([&](auto placed) {
            it.x().now.geo = d->painter.measureLong(*it.el, d->width, *it.x().pending, QString());
            d->setHeight(index, it.x().now.geo.slotHeight);
            d->offset = placed();
        });
    }
    d->applyScrollBar();
    d->startBackground();
}

void ConversationView::paintEvent(QPaintEvent* event) {
    d->inPaint = true;
    if (d->dirty)
        d->settle();
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, QColor::fromRgba(ThemeColors::current().view));
    int first = -1, last = -2;
    if (!d->items.empty()) {
        const int y0 = d->offset - EndPadding + area.top();
        const int y1 = d->offset - EndPadding + area.bottom();
        const QDeadlineTimer deadline = d->syncDeadline();
        first = d->indexAt(std::max(0, y0));
        for (int i = first; i < d->count(); ++i) {
            if (d->isStale(d->item(i))) {
                // A long text laid out past the painted area already is left to go on later.
                const Item& it = d->item(i);
                const LongTextLayout* flow = it.isLong ? flowOf(it, d->width) : nullptr;
                if (!flow || d->top(i) + it.geo().box.top() + flow->height() <= y1)
                    d->measure(i, true, deadline, true);
                d->dirty = true; // heights changed: the scroll bar follows after this frame
            }
            const int y = d->top(i);
            if (y > y1)
                break;
            last = i;
            Item& it = d->item(i);
            const QPoint slotTopLeft(SidePadding, EndPadding + y - d->offset);
            if (it.isLong) {
                if (const LongTextLayout* flow = flowOf(it, d->width)) {
                    d->painter.paintLong(p, *it.el, it.x().now.geo, slotTopLeft, *flow, d->linkOf(it), area,
                                         d->marksOf(it));
                    d->markHeld(i);
                }
                continue;
            }
            if (d->asMarkdown(it)) {
                d->ensureDoc(i);
                int from = -1, to = -1;
                d->sel.rangeIn(i, it.x().doc->length(), &from, &to);
                d->painter.paint(p, *it.el, it.x().now.geo, slotTopLeft, *it.x().doc, from, to,
                                 d->marksOf(it));
                continue;
            }
            if (!it.x().layout)
                d->holdLayout(i, d->painter.layoutText(it.el->textBlock, it.x().now.geo.textWidth));
            int from = -1, to = -1;
            d->sel.rangeIn(i, int(it.x().layout->text().size()), &from, &to);
            d->painter.paint(p, *it.el, it.x().now.geo, slotTopLeft, *it.x().layout, from, to,
                             d->marksOf(it));
        }
    }
    // The message the keyboard is on is outlined while the view has the focus.
    const int focusedAt = focusedIndex();
    if (hasFocus() && focusedAt >= first && focusedAt <= last) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        const double radius = d->item(focusedAt).el->cornerRadius;
        p.drawRoundedRect(QRectF(viewportRect(focusedAt)).adjusted(1, 1, -1, -1), radius, radius);
        p.restore();
    }
    // Layouts are kept for a screenful around the view only.
    const int margin = std::max(8, last - first + 1);
    d->releaseLayouts(first - margin, last + margin, true);
    d->inPaint = false;
    if (d->dirty) {
        d->dirty = false;
        d->settleSoon();
    }
}

void ConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int w = d->computeWidth();
    if (w != d->width)
        d->setWidth(w);
    d->settle();
}

void ConversationView::scrollContentsBy(int, int) {
    if (d->settingValue)
        return;
    // A scroll by the user (wheel, keys, the scroll bar): it ends any animation.
    d->anim.stop();
    const int before = d->offset;
    const int asked = verticalScrollBar()->value();
    d->offset = asked;
    d->pinned = d->offset >= d->scrollable();
    // Measuring keeps the place of what is shown, so unless a shown element changed, moving
    // the pixels already painted and painting the uncovered strip is enough.
    if (d->settle(false) || d->dirty)
        viewport()->update();
    else
        viewport()->scroll(0, before - asked);
}

void ConversationView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const bool markdown = d->painter.renderMarkdown();
        const double scale = d->painter.textScale();
        d->painter = ElementPainter(font());
        d->painter.setRenderMarkdown(markdown);
        d->painter.setTextScale(scale);
        d->followPalette();
        d->forgetMeasurements();
        d->settle();
    } else if (event->type() == QEvent::PaletteChange) {
        // A change of theme: the laid-out Markdown holds the colours it was laid out with.
        d->followPalette();
        d->releaseLayouts();
        viewport()->update();
    } else if (event->type() == QEvent::StyleChange) {
        const int w = d->computeWidth();
        if (w != d->width)
            d->setWidth(w);
        d->settle();
    }
}

void ConversationView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    d->startBackground();
}

int ConversationView::Impl::linkAt(QPoint viewportPoint) {
    if (items.empty())
        return -1;
    const int i = indexAt(offset - EndPadding + viewportPoint.y());
    const Item& it = item(i);
    if (!it.isLong || isStale(it) || it.geo().link.isNull())
        return -1;
    const QRect link = it.geo().link.translated(SidePadding, EndPadding + top(i) - offset);
    return link.contains(viewportPoint) ? i : -1;
}

ConversationView::Impl::Hit ConversationView::Impl::hitAt(QPoint viewportPoint) {
    Hit hit;
    const int i = q->elementAt(viewportPoint);
    if (i < 0)
        return hit;
    Item& it = item(i);
    if (it.isLong)
        return hit;
    hit.index = i;
    const QPointF at = QPointF(viewportPoint - textOriginOf(i));
    if (const MarkdownDocument* doc = q->markdownDocument(i)) {
        hit.copy = doc->copyAt(at);
        if (hit.copy < 0)
            hit.link = doc->linkAt(at);
        return hit;
    }
    if (!it.el->textBlock.links)
        return hit;
    if (!it.x().layout)
        holdLayout(i, painter.layoutText(it.el->textBlock, it.x().now.geo.textWidth));
    for (int l = 0; l < it.x().layout->lineCount(); ++l) {
        const QTextLine line = it.x().layout->lineAt(l);
        if (at.y() < line.y() || at.y() >= line.y() + line.height())
            continue;
        if (at.x() > line.naturalTextWidth())
            break;
        hit.link = MarkdownDocument::plainLinkAt(it.x().layout->text(), line.xToCursor(at.x()));
        break;
    }
    return hit;
}

void ConversationView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    d->lastPressStamp = event->timestamp();
    d->pressedAddress.clear();
    if (event->button() == Qt::LeftButton) {
        const Impl::Hit hit = d->hitAt(at);
        if (hit.copy >= 0) {
            if (const MarkdownDocument* doc = markdownDocument(hit.index))
                QGuiApplication::clipboard()->setText(doc->codeBlocks()[size_t(hit.copy)].code);
            return;
        }
        if (!hit.link.isEmpty()) {
            d->pressedAddress = hit.link;
            return;
        }
    }
    int i = event->button() == Qt::LeftButton ? d->linkAt(at) : -1;
    // An element with an action of its own («Остановить», «Повторить») is pressed as a whole.
    if (const int a = elementAt(at);
        i < 0 && a >= 0 && event->button() == Qt::LeftButton && d->item(a).el->onClick)
        i = a;
    d->pressedLink = i >= 0 ? d->item(i).el : nullptr;
    if (i >= 0)
        return;
    if (event->button() != Qt::LeftButton || d->items.empty())
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // A click on a message puts the keyboard on it, so Up, Down and the menu key go on from it.
    if (const int m = d->messageOf(elementAt(at)); m >= 0 && d->item(m).el != d->focused)
        d->focusOn(m);
    const bool again = d->lastPress.isValid() &&
                       d->lastPress.elapsed() < QApplication::doubleClickInterval() &&
                       (at - d->lastPressAt).manhattanLength() < QApplication::startDragDistance();
    d->clicks = again ? d->clicks % 3 + 1 : 1;
    d->lastPress.start();
    d->lastPressAt = at;
    const ConversationSelection::End end = d->endAt(at);
    if (d->clicks > 1) {
        const auto [from, to] = d->unitAt(end, d->clicks == 3);
        d->sel.anchor = {end.index, from};
        d->sel.focus = {end.index, to};
    } else if (event->modifiers() & Qt::ShiftModifier && d->sel.anchor.index >= 0) {
        d->sel.focus = end;
    } else {
        d->sel.anchor = d->sel.focus = end;
    }
    d->selecting = d->clicks == 1;
    d->selectionChanged();
}

// The window system delivers the second press of a double click as a double click only, which
// the scroll area would drop; in text it is a press like the others, and the view counts
// clicks itself. What acts when clicked (a link, «Копировать», a line such as «Остановить»)
// acts once: a second action could hit what the first put in its place.
void ConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->timestamp() != 0 && event->timestamp() == d->lastPressStamp)
        return; // the same press, already delivered as one
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const Impl::Hit hit = d->hitAt(at);
        const int a = elementAt(at);
        if (hit.copy >= 0 || !hit.link.isEmpty() || d->linkAt(at) >= 0 || (a >= 0 && d->item(a).el->onClick))
            return;
    }
    mousePressEvent(event);
}

void ConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (d->selecting && event->button() == Qt::LeftButton) {
        d->selecting = false;
        d->selectionChanged();
    }
    const QString address = std::exchange(d->pressedAddress, QString());
    if (!address.isEmpty() && event->button() == Qt::LeftButton) {
        const QUrl url(address);
        // Only web and mail addresses open; file:, javascript:, data: and the like never do.
        if (d->hitAt(event->position().toPoint()).link == address && MarkdownDocument::isOpenable(url))
            QDesktopServices::openUrl(url);
        return;
    }
    const ElementPtr pressed = std::exchange(d->pressedLink, nullptr);
    if (!pressed || event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    const int i = d->linkAt(event->position().toPoint());
    if (i >= 0 && d->item(i).el == pressed)
        showAll(i);
    else if (const int a = elementAt(event->position().toPoint());
             a >= 0 && pressed->onClick && d->item(a).el == pressed)
        std::function<void()>(pressed->onClick)(); // a copy: the call may remove the element
}

void ConversationView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (d->selecting && (event->buttons() & Qt::LeftButton)) {
        // Past the top or the bottom the view scrolls along.
        if (at.y() < 0)
            changeView(d->offset - ScrollStep);
        else if (at.y() > d->viewportHeight())
            changeView(d->offset + ScrollStep);
        d->sel.focus = d->endAt(at);
        viewport()->update();
        return;
    }
    const Impl::Hit hit = event->buttons() == Qt::NoButton ? d->hitAt(at) : Impl::Hit{};
    if (!hit.link.isEmpty()) {
        viewport()->setCursor(Qt::PointingHandCursor);
        viewport()->setToolTip(hit.link);
        QToolTip::showText(event->globalPosition().toPoint(), hit.link, viewport());
    } else {
        if (!viewport()->toolTip().isEmpty()) {
            viewport()->setToolTip(QString());
            QToolTip::hideText();
        }
        const int a = elementAt(at);
        if (hit.copy >= 0 || d->linkAt(at) >= 0 || (a >= 0 && d->item(a).el->onClick))
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->unsetCursor();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ConversationView::selectAll() {
    if (d->items.empty())
        return;
    d->sel.anchor = {0, 0};
    d->sel.focus = {d->count() - 1, d->lengthOf(d->count() - 1)};
    d->selectionChanged();
}

QString ConversationView::selectedText() {
    return d->selectedText();
}

void ConversationView::copySelection() {
    if (!d->sel.isEmpty())
        QGuiApplication::clipboard()->setText(d->selectedText());
}

QMenu* ConversationView::makeContextMenu(int index) {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("Копировать"), this, &ConversationView::copySelection);
    copy->setEnabled(!d->sel.isEmpty());
    const ElementPtr el = index >= 0 && index < d->count() ? d->item(index).el : nullptr;
    QAction* message = menu->addAction(QStringLiteral("Копировать сообщение"), this, [el] {
        // The message as stored: an answer's Markdown source.
        if (el)
            QGuiApplication::clipboard()->setText(el->textBlock.text);
    });
    message->setEnabled(el && el->kind == Element::Kind::Border);
    menu->addAction(QStringLiteral("Выделить всё"), this, &ConversationView::selectAll);
    menu->addSeparator();
    QAction* look = menu->addAction(QStringLiteral("Оформление Markdown"));
    look->setCheckable(true);
    look->setChecked(renderMarkdown());
    connect(look, &QAction::toggled, this, &ConversationView::setRenderMarkdown);
    return menu;
}

void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    const int index = mouse ? d->messageOf(elementAt(event->pos())) : focusedIndex();
    QMenu* menu = makeContextMenu(index);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // From the keyboard it opens on the message's part in view.
    const QRect at = index >= 0 ? viewportRect(index) & viewport()->rect() : QRect();
    menu->popup(mouse || at.isEmpty()
                    ? event->globalPos()
                    : viewport()->mapToGlobal(at.topLeft() + QPoint(std::min(12, at.width() / 2),
                                                                    std::min(12, at.height() / 2))));
}

QString ConversationView::elementText(int index) {
    if (index < 0 || index >= d->count())
        return {};
    return d->textOf(index, 0, d->lengthOf(index));
}

bool ConversationView::selectionIn(int index, int* from, int* to) {
    return index >= 0 && index < d->count() && d->sel.rangeIn(index, d->lengthOf(index), from, to);
}

void ConversationView::setSelectionIn(int index, int from, int to) {
    if (index < 0 || index >= d->count())
        return;
    const int n = d->lengthOf(index);
    d->sel.anchor = {index, std::clamp(from, 0, n)};
    d->sel.focus = {index, std::clamp(to, 0, n)};
    d->selectionChanged();
}

void ConversationView::setMarks(const std::vector<ElementMarks>& marks) {
    if (marks.empty() && d->marks.empty())
        return;
    d->marks.clear();
    for (const ElementMarks& m : marks)
        if (m.element && !m.marks.empty())
            d->marks[m.element.get()] = {m.element, m.marks};
    viewport()->update();
}

QString ConversationView::shownText(const Element& e) const {
    const TextProps& t = e.textBlock;
    if (!ElementPainter::isLong(t) && d->painter.renderMarkdown() && ElementPainter::mayRenderMarkdown(t))
        return MarkdownDocument::shownText(t.text);
    if (ElementPainter::isLong(t))
        return t.text;
    QString s = ElementPainter::shownText(t);
    s.replace(QChar::LineSeparator, u'\n');
    return s;
}

QRect ConversationView::textLineRect(int index, int pos) {
    const QRect box = viewportRect(index);
    if (box.isNull())
        return box;
    Item& it = d->items[size_t(index)];
    const QPoint origin = d->textOriginOf(index);
    if (it.isLong) {
        if (const LongTextLayout* flow = flowOf(it, d->width)) {
            const QRectF line = flow->lineRect(pos);
            if (!line.isNull())
                return line.translated(origin).toAlignedRect();
        }
        // Not laid out that far yet: the line's place in proportion to the text.
        const double share = double(pos) / double(std::max<qsizetype>(1, it.el->textBlock.text.size()));
        const int y = box.top() + int(share * box.height());
        return QRect(box.left(), y, box.width(), QFontMetrics(d->painter.fontFor(it.el->textBlock)).height());
    }
    if (const MarkdownDocument* doc = markdownDocument(index))
        return doc->lineRect(pos).translated(origin).toAlignedRect();
    const QTextLayout& layout = d->plainLayout(index);
    const QTextLine line = layout.lineForTextPosition(std::clamp(pos, 0, int(layout.text().size())));
    if (!line.isValid())
        return box;
    return line.rect().translated(origin).toAlignedRect();
}

void ConversationView::showTextLine(int index, int pos) {
    QRect r = textLineRect(index, pos);
    if (r.isNull())
        return;
    if (r.top() < 0 || r.bottom() > d->viewportHeight()) {
        changeView(d->offset + r.center().y() - d->viewportHeight() / 2);
        // Heights measured on the way may have moved it: once more from where it is now.
        r = textLineRect(index, pos);
        if (r.top() < 0 || r.bottom() > d->viewportHeight())
            changeView(d->offset + r.center().y() - d->viewportHeight() / 2);
    }
}

int ConversationView::focusedIndex() const {
    return d->focused && d->panel ? d->panel->indexOf(d->focused) : -1;
}

void ConversationView::setFocusedIndex(int index) {
    if (index < 0 || index >= d->count())
        return;
    // Into view, nearest edge first.
    const QRect r = viewportRect(index);
    if (r.top() < 0)
        changeView(d->offset + r.top() - EndPadding);
    else if (r.bottom() > d->viewportHeight())
        changeView(d->offset + std::min(r.top() - EndPadding, r.bottom() - d->viewportHeight() + EndPadding));
    d->focusOn(index);
}

// The outline of the message the keyboard is on shows only while the view has the focus.
void ConversationView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ConversationView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ConversationView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        event->modifiers() == Qt::NoModifier && !d->items.empty()) {
        // Between messages (bubbles) and the lines that act («Остановить»), not label lines.
        const bool down = event->key() == Qt::Key_Down;
        int i = focusedIndex();
        if (i < 0)
            i = down ? std::max(0, d->indexAt(d->offset - EndPadding)) - 1 : d->count();
        for (i += down ? 1 : -1; i >= 0 && i < d->count(); i += down ? 1 : -1)
            if (d->item(i).el->kind == Element::Kind::Border || d->item(i).el->onClick)
                break;
        if (i >= 0 && i < d->count())
            setFocusedIndex(i);
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (const int i = focusedIndex(); i >= 0 && d->item(i).el->onClick) {
            std::function<void()>(d->item(i).el->onClick)(); // a copy: the call may remove the element
            return;
        }
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(),
                               viewport()->mapToGlobal(QPoint(12, 12)));
        contextMenuEvent(&menu);
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        changeView(0);
        return;
    }
    if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        changeView(scrollableHeight());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
