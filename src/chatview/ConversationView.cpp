/*
 * Shows a panel's elements in a scroll area, laying out texts near the visible part first and
 * leaving the rest to background work. Panel signals reach the handlers of Impl, whose layout
 * holds heights, offset and the count of stale items, and whose texts do the measuring. After a
 * change settle() measures around the view while keeping its place, then writes the scroll bar;
 * settleSoon() merges several requests into one later pass. paintEvent measures what it is about
 * to draw and leaves the scroll bar for afterwards. Layout positions become viewport ones by
 * adding the paddings and subtracting the offset.
 */
#include "chatview/ConversationView.h"
#include "chatview/CodeHighlighter.h"

#include "chatview/ConversationAccessible.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationViewImpl.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/PlainText.h"
#include "chatview/ViewScrollBar.h"
#include "platform/ThemeColors.h"

#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>

namespace {

// The narrowest width elements are laid out at, so a view not laid out yet does not break
// every text into one character per line.
constexpr int MinPanelWidth = 64;
// A wheel notch scrolls three steps.
constexpr int ScrollStep = 40;

// ItemLayout has a padding constant of its own; the build stops if the two ever differ, as offsets
// are converted with both.
static_assert(ConversationView::EndPadding == ItemLayout::EndPadding);

} // namespace

// Members are built in the order the class declares them, not the order written here, and the
// later ones take references to the earlier ones. The viewport's height is asked for at each call,
// so a resize need not be passed on to the layout.
ConversationView::Impl::Impl(ConversationView* view)
    : q(view), painter(view->font()), layout(painter, [view] { return view->viewport()->height(); }),
      texts(painter, layout),
      background(view, layout, texts, [this](bool repaint) { applyScrollBar(repaint); }),
      input(*view, layout, texts) {
    // accessibleIds is keyed by the element's address, so an element listed there counts as held:
    // made again at another address, it would no longer be found.
    texts.heldElsewhere = [this](const Element& e) { return accessibleIds.count(&e) > 0; };
    texts.measureNow = [view](int i) { view->elementRect(i); };
}

// The painter gets the colours as plain values, so this has to run again after a palette change
// and whenever the painter is replaced.
void ConversationView::Impl::followPalette() {
    painter.setHighlight(q->palette().color(QPalette::Highlight).rgba(),
                         q->palette().color(QPalette::HighlightedText).rgba());
}

// Returns whether the measured span touches the visible elements, which tells a caller whether the
// pixels on screen are out of date.
bool ConversationView::Impl::settle(bool repaint) {
    // Clearing the flag also cancels a queued settle, which checks it first; the repaint that one
    // was asked for is taken over here.
    dirty = false;
    repaint = repaint || repaintSoon;
    repaintSoon = false;
    if (accessibleChanged) {
        accessibleChanged = false;
        if (QAccessible::isActive()) {
            QAccessibleEvent ev(q, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&ev);
        }
    }
    const int vh = std::max(1, layout.viewportHeight());
    const QDeadlineTimer deadline = background.syncDeadline();
    // An empty span: lo lies past the last element, so a pass that measures nothing returns false.
    int lo = count(), hi = -1;
    layout.keepingPlace([&](auto placed) {
        // Real heights bring other elements into the range, for instance when texts turn out
        // shorter than guessed, so the range is worked out again until a round measures nothing,
        // 16 rounds at most.
        for (int round = 0; round < 16 && layout.stale > 0; ++round) {
            // placed() gives the offset at which the kept place now stands. With a viewport of 600
            // and `at` 1000, elements from 400 to 2200 are measured, and those from 1000 to 1600
            // count as shown.
            const int at = placed() - EndPadding;
            const int first = layout.indexAt(at - vh), last = layout.indexAt(at + 2 * vh);
            const int shownFirst = layout.indexAt(at), shownLast = layout.indexAt(at + vh);
            bool any = false;
            for (int i = first; i >= 0 && i <= last; ++i) {
                if (layout.isStale(layout[i]) &&
                    texts.measure(i, i >= shownFirst && i <= shownLast, deadline, false)) {
                    lo = std::min(lo, i);
                    hi = std::max(hi, i);
                    any = true;
                }
            }
            if (!any)
                break;
        }
        layout.offset = placed();
    });
    applyScrollBar(repaint);
    startBackground();
    // Both spans must overlap: measured 3 to 5 against shown 6 to 9 gives false. The span may
    // include elements between that were not measured, which at worst costs a repaint.
    return lo <= layout.indexAt(layout.offset - EndPadding + vh) &&
           hi >= layout.indexAt(layout.offset - EndPadding);
}

// `dirty` doubles as the sign that a call is queued, so a further request only adds its wish for a
// repaint.
void ConversationView::Impl::settleSoon(bool repaint) {
    repaintSoon = repaintSoon || repaint;
    if (dirty)
        return;
    dirty = true;
    // With the view as context, Qt drops the call if the view is destroyed before it runs.
    QMetaObject::invokeMethod(
        q,
        [this] {
            // A direct settle() has done the work in the meantime.
            if (!dirty)
                return;
            const bool full = repaintSoon;
            // A full settle has asked for its repaint in applyScrollBar; otherwise one is needed
            // only when a visible element changed.
            if (settle(full) && !full)
                q->viewport()->update();
        },
        Qt::QueuedConnection);
}

// The topmost visible element and its distance from the offset: a top of 950 at offset 1000 gives
// -50.
ConversationView::Impl::Shown ConversationView::Impl::shownNow() {
    if (layout.empty())
        return {};
    const int i = layout.indexAt(layout.offset - EndPadding);
    return {i, layout.top(i) - layout.offset};
}

// Tells whether a change above the view left the picture as it was. changedEnd is exclusive: two
// elements inserted at 4 while element 10 was on top pass if element 12 is now on top at the same
// y.
bool ConversationView::Impl::shownKept(const Shown& before, int changedEnd, int shift) {
    if (before.index < 0 || changedEnd > before.index)
        return false;
    const Shown now = shownNow();
    return now.index == before.index + shift && now.y == before.y;
}

void ConversationView::Impl::applyScrollBar(bool repaint) {
    QScrollBar* sb = q->verticalScrollBar();
    const int max = layout.scrollable();
    // Content that became shorter pulls the offset back into range.
    layout.offset = std::clamp(layout.offset, 0, max);
    // Setting the range or the value can call scrollContentsBy at once; the flag keeps that from
    // being taken for a scroll by the user, which would stop the animation.
    settingValue = true;
    sb->setRange(0, max);
    sb->setPageStep(std::max(1, layout.viewportHeight()));
    sb->setSingleStep(ScrollStep);
    sb->setValue(layout.offset);
    settingValue = false;
    if (repaint && !inPaint)
        q->viewport()->update();
}

// The scroll bar's width is taken off even while it is hidden, so its coming and going does not
// change the text width and force a new layout.
int ConversationView::Impl::computeWidth() const {
    const int extent = q->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, q->verticalScrollBar());
    return std::max(MinPanelWidth, q->contentsRect().width() - extent - 2 * SidePadding);
}

// Measures nothing itself: callers follow with settle(), which works at the new width.
void ConversationView::Impl::setWidth(int w) {
    texts.releaseLayouts();
    layout.setWidth(w);
    background.restart();
}

// For changes that alter heights at an unchanged width: font, text scale and Markdown rendering.
// As with setWidth, callers settle afterwards.
void ConversationView::Impl::forgetMeasurements() {
    texts.forgetSpare();
    texts.releaseLayouts();
    layout.forgetMeasurements();
}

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
    return d->texts.markdown(index);
}

ConversationView::ConversationView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl(this)) {
    // A static's initialiser runs once, so the factory is installed once however many views are
    // created.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&ConversationAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new ViewScrollBar(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true); // the pointer shows where a line can be clicked
    viewport()->setAttribute(
        Qt::WA_OpaquePaintEvent); // every paint fills its area, so scrolls can move pixels
    d->layout.width = d->computeWidth();
    d->followPalette();
    d->anim.setDuration(AnimationMs);
    d->anim.setEasingCurve(QEasingCurve::OutCubic);
    d->anim.setStartValue(0.0);
    d->anim.setEndValue(1.0);
    // The animated value is progress from 0 to 1, and the end is read anew at each tick because
    // heights may change on the way. From 400 to an end at 1000, halfway is 700; if the end has
    // grown to 1100, it is 750.
    connect(&d->anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const int target = d->animToEnd ? d->layout.scrollable() : d->animTarget;
        d->layout.offset = d->animFrom + int(std::lround((target - d->animFrom) * v.toDouble()));
        d->applyScrollBar();
    });
    connect(&d->anim, &QVariantAnimation::finished, this, [this] {
        d->layout.pinned = d->animToEnd && d->layout.offset >= d->layout.scrollable();
        d->settle();
    });
    // Code shown plain is coloured once its tokens are known: only the colours change.
    connect(&CodeHighlighter::shared(), &CodeHighlighter::highlighted, viewport(),
            qOverload<>(&QWidget::update));
}

// The connections are cut by hand because QObject's own disconnecting happens after this body,
// when the handlers would already find `d` deleted.
ConversationView::~ConversationView() {
    for (const auto& c : d->connections)
        disconnect(c);
    d->forgetAllAccessible();
    delete d;
}

// A null panel is allowed and leaves the view without elements; rebuild() runs in either case.
void ConversationView::setPanel(ConversationPanel* panel) {
    for (const auto& c : d->connections)
        disconnect(c);
    d->connections.clear();
    d->texts.setPanel(panel);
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
                        // At this signal the panel is already being destructed, so the pointer is
                        // dropped before onCleared() can look at it.
                        d->texts.setPanel(nullptr);
                        d->onCleared();
                    }),
        };
    }
    d->rebuild();
}

ConversationPanel* ConversationView::panel() const {
    return d->texts.panel();
}

void ConversationView::updateLayout() {
    // The end's screenful first, so a scroll to the end lands exactly.
    const int vh = std::max(1, d->layout.viewportHeight());
    const QDeadlineTimer deadline = d->background.syncDeadline();
    int covered = 0;
    // Goes up from the last element until the heights fill the viewport: for 600, heights of 250,
    // 250 and 300 take three elements. Each height is read after measuring, so it is not the
    // earlier guess.
    for (int i = d->count() - 1; i >= 0 && covered < vh; --i) {
        if (d->layout.isStale(d->layout[i]))
            d->texts.measure(i, true, deadline, false);
        covered += d->layout[i].height;
    }
    d->settle();
}

// Lays out and paints an element into an image that is thrown away, so that its glyphs are ready
// when the view paints it. The element need not be in the panel, and the layout made here is not
// kept.
void ConversationView::warmUp(const Element& element) {
    const int width = d->layout.width > 0 ? d->layout.width : d->computeWidth();
    if (width <= 0)
        return;
    const bool markdown = d->painter.renderMarkdown() && ElementPainter::mayRenderMarkdown(element.textBlock);
    std::unique_ptr<QTextLayout> layout;
    std::unique_ptr<MarkdownDocument> doc;
    // Only the output for the form in use is passed: a Markdown document or a plain layout.
    const ElementGeometry g =
        d->painter.measure(element, width, markdown ? nullptr : &layout, markdown ? &doc : nullptr);
    std::unique_ptr<LaidOutText> text;
    if (doc)
        text = std::move(doc);
    else
        text = d->painter.plainText(element.textBlock, g.textWidth, std::move(layout));
    // The glyphs are cached for the format and scale the window paints in.
    const qreal ratio = devicePixelRatioF();
    // The size is in device pixels. At least one row is needed for a valid image, and the limit of
    // 400 bounds the cost of a long text.
    QImage image(QSize(width + 2 * SidePadding, std::clamp(g.slotHeight, 1, 400)) * ratio,
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    d->painter.paint(p, element, g, QPoint(SidePadding, 0), *text,
                     QRect(QPoint(0, 0), image.deviceIndependentSize().toSize()));
}

double ConversationView::scrollableHeight() const {
    return d->layout.scrollable();
}

double ConversationView::verticalOffset() const {
    return d->layout.offset;
}

void ConversationView::changeView(double verticalOffset, bool animate) {
    // The range must be up to date before the target is clamped to it.
    if (d->dirty)
        d->settle();
    const int max = d->layout.scrollable();
    const int target = std::clamp(int(std::lround(verticalOffset)), 0, max);
    d->anim.stop();
    // A target at or past the end means the end itself, which the animation then follows if it
    // moves.
    d->animToEnd = target >= max;
    // Only a visible view and a distance of at most one viewport are animated: at a height of 600,
    // a move of 500 glides and one of 2000 jumps.
    if (animate && isVisible() && target != d->layout.offset &&
        std::abs(target - d->layout.offset) <= d->layout.viewportHeight()) {
        // Not pinned on the way; the finished handler pins the view again if it arrives at the
        // end.
        d->layout.pinned = false;
        d->animFrom = d->layout.offset;
        d->animTarget = target;
        d->anim.start();
        return;
    }
    d->layout.offset = target;
    d->layout.pinned = d->animToEnd;
    d->settle();
}

bool ConversationView::isAnimating() const {
    return d->anim.state() == QAbstractAnimation::Running;
}

// The box is in layout coordinates, without paddings or offset. A stale element is measured first,
// with the visible place kept, so asking about a distant one does not move the picture. One call
// may run out of time on a long text and leave it stale.
QRect ConversationView::elementRect(int index) {
    if (index < 0 || index >= d->count())
        return {};
    if (d->layout.isStale(d->item(index))) {
        d->layout.keepingPlace([&](auto placed) {
            d->texts.measure(index, false, d->background.syncDeadline(), true);
            d->layout.offset = placed();
        });
        d->applyScrollBar();
    }
    return d->item(index).x().now.geo.box.translated(0, d->layout.top(index));
}

QRect ConversationView::viewportRect(int index) {
    const QRect r = elementRect(index);
    return r.isNull() ? r : r.translated(SidePadding, EndPadding - d->layout.offset);
}

int ConversationView::panelWidth() const {
    return d->layout.width;
}

int ConversationView::elementAt(QPoint viewportPoint) {
    if (d->layout.empty())
        return -1;
    const int i = d->layout.indexAt(d->layout.offset - EndPadding + viewportPoint.y());
    // indexAt goes by height alone; the rectangle rules out the margins beside the element and the
    // gaps around it.
    return viewportRect(i).contains(viewportPoint) ? i : -1;
}

QAccessibleInterface* ConversationView::accessibleChild(int index) {
    if (index < 0 || index >= d->count())
        return nullptr;
    const ElementPtr& e = d->item(index).el;
    const auto it = d->accessibleIds.find(e.get());
    if (it != d->accessibleIds.end())
        return QAccessible::accessibleInterface(it->second);
    // Each element gets one interface. Once registered it belongs to Qt's accessibility cache, so
    // only the id is kept for later calls.
    QAccessibleInterface* iface = ConversationAccessible::forElement(this, e);
    d->accessibleIds.emplace(e.get(), QAccessible::registerAccessibleInterface(iface));
    return iface;
}

bool ConversationView::isMeasured(int index) const {
    return index >= 0 && index < d->count() && !d->layout.isStale(d->layout[index]);
}

int ConversationView::staleCount() const {
    return d->layout.stale;
}

bool ConversationView::isPlacePending() const {
    return d->dirty;
}

bool ConversationView::isMeasuringInBackground() const {
    return d->background.isActive();
}

int ConversationView::heldLayoutCount() const {
    return d->texts.heldCount();
}

bool ConversationView::isCollapsed(int index) {
    return !showAllRect(index).isNull();
}

QRect ConversationView::showAllRect(int index) {
    if (index < 0 || index >= d->count() || !d->item(index).isLong || d->item(index).expanded)
        return {};
    // Only a text laid out in full knows whether it goes on past what is shown.
    while (d->layout.isStale(d->item(index)))
        elementRect(index);
    // A text marked long may still fit in what is shown; it then has no link and does not count as
    // collapsed.
    const QRect link = d->item(index).x().now.geo.link;
    return link.isNull() ? link
                         : link.translated(SidePadding, EndPadding + d->layout.top(index) - d->layout.offset);
}

void ConversationView::showAll(int index) {
    if (index < 0 || index >= d->count())
        return;
    Item& it = d->item(index);
    if (!it.isLong || it.expanded)
        return;
    it.expanded = true;
    d->layout.pinned = false; // the view stays on what is read, not on the end
    // What is laid out at this width goes on from where it stopped; other widths start anew.
    it.x().before = Measured{};
    if (it.x().now.width == d->layout.width) {
        // The count has to match what isStale() reports. Setting the width to -1 below makes this
        // item stale, and without the increment settle() could stop with it unmeasured.
        ++d->layout.stale;
        it.x().pending = std::move(it.x().now.flow);
        it.x().pendingWidth = d->layout.width;
        it.x().now.width = -1;
    }
    if (it.x().pending && it.x().pendingWidth == d->layout.width) {
        it.x().pending->showUpTo(ItemTexts::shownChars(it));
        // The part laid out so far gets its geometry at once, so the element can grow now;
        // startBackground() below sees to the rest.
        d->layout.keepingPlace([&](auto placed) {
            it.x().now.geo = d->painter.measureLong(*it.el, d->layout.width, *it.x().pending, QString());
            d->layout.setHeight(index, it.x().now.geo.slotHeight);
            d->layout.offset = placed();
        });
    }
    d->applyScrollBar();
    d->startBackground();
}

void ConversationView::paintEvent(QPaintEvent* event) {
    // While set, applyScrollBar() asks for no repaint, which would otherwise schedule another
    // frame from within this one.
    d->inPaint = true;
    if (d->dirty)
        d->settle();
    QPainter p(viewport());
    const QRect area = event->rect();
    p.fillRect(area, QColor::fromRgba(ThemeColors::current().view));
    // An empty range: with no elements the outline test below fails and the span comes to 0.
    int first = -1, last = -2;
    if (!d->layout.empty()) {
        const int y0 = d->layout.offset - EndPadding + area.top();
        const int y1 = d->layout.offset - EndPadding + area.bottom();
        const QDeadlineTimer deadline = d->background.syncDeadline();
        // The padding above the first element gives negative positions, which are taken as the
        // top.
        first = d->layout.indexAt(std::max(0, y0));
        for (int i = first; i < d->count(); ++i) {
            if (d->layout.isStale(d->item(i))) {
                // A text laid out past the painted area already is left to go on later.
                const LaidOutText* part = d->texts.partial(i);
                // With y1 at 900, an element at 100 whose box starts 10 below and whose finished
                // part is 1000 high reaches 1110, so it can be painted as it is.
                if (!part || d->layout.top(i) + d->item(i).geo().box.top() + part->height() <= y1)
                    d->texts.measure(i, true, deadline, true);
                d->dirty = true; // heights changed: the scroll bar follows after this frame
            }
            const int y = d->layout.top(i);
            if (y > y1)
                break;
            last = i;
            Item& it = d->item(i);
            const LaidOutText& text = d->texts.text(i);
            // Both stay -1 for an element outside the selection.
            int from = -1, to = -1;
            d->input.sel.rangeIn(i, text.length(), &from, &to);
            d->painter.paint(p, *it.el, it.x().now.geo,
                             QPoint(SidePadding, EndPadding + y - d->layout.offset), text, area, from, to,
                             d->marksOf(it), d->texts.linkOf(it));
            d->texts.markHeld(i);
        }
    }
    // The message the keyboard is on is outlined while the view has the focus.
    const int focusedAt = focusedIndex();
    // The range test also keeps viewportRect() from measuring an element out of view during a
    // paint.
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
    // With elements 20 to 23 visible the margin is 8, so layouts from 12 to 31 are kept.
    d->texts.releaseLayouts(first - margin, last + margin, true);
    d->inPaint = false;
    if (d->dirty) {
        // The loop set the flag without queuing anything; left set, it would make settleSoon()
        // return at once.
        d->dirty = false;
        d->settleSoon();
    }
}

void ConversationView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int w = d->computeWidth();
    if (w != d->layout.width)
        d->setWidth(w);
    // Needed even at an unchanged width, since the scroll range and page step depend on the
    // height.
    d->settle();
}

void ConversationView::scrollContentsBy(int, int) {
    if (d->settingValue)
        return;
    // A scroll by the user (wheel, keys, the scroll bar): it ends any animation.
    d->anim.stop();
    const int before = d->layout.offset;
    // Kept apart from the offset, which settle() may change while the picture stays put. The
    // pixels move by what the user asked: from 100 to 140 they shift by -40, upwards.
    const int asked = verticalScrollBar()->value();
    d->layout.offset = asked;
    // Scrolling to the end pins the view there again, and scrolling away unpins it.
    d->layout.pinned = d->layout.offset >= d->layout.scrollable();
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
        // A new painter starts without these settings, so they are carried over. It is assigned in
        // place because layout and texts were given references to it.
        const bool markdown = d->painter.renderMarkdown();
        const double scale = d->painter.textScale();
        d->painter = ElementPainter(font());
        d->painter.setRenderMarkdown(markdown);
        d->painter.setTextScale(scale);
        d->followPalette();
        d->forgetMeasurements();
        d->settle();
    } else if (event->type() == QEvent::PaletteChange) {
        // A change of theme: elements are painted in their kinds' colours in the theme in use;
        // only laid-out Markdown holds colours of its own and is laid out again.
        d->followPalette();
        d->texts.releaseColoured();
        viewport()->update();
    } else if (event->type() == QEvent::StyleChange) {
        // Another style may have a scroll bar of another width, which computeWidth() takes off.
        const int w = d->computeWidth();
        if (w != d->layout.width)
            d->setWidth(w);
        d->settle();
    }
}

void ConversationView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The panel may have been filled while the view was hidden; measuring still to be done is
    // started here.
    d->startBackground();
}
