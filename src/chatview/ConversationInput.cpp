/*
 * Turns the conversation's mouse, keyboard and context menu events into selection, focus, copying
 * and the elements' own actions. A press goes to the first target that claims it: an image, a
 * chip, a copy button, a link in the text, a line that acts as a whole, and last the text, where
 * it starts a selection. Apart from copying, which happens at once, the press only remembers its
 * target, and the release acts if it lands on that target again. Selection ends are an element
 * index with a text position, while the focus and pressed targets are held by pointer. Hit tests
 * share one conversion: content y is viewport y plus the layout's offset minus EndPadding.
 */
#include "chatview/ConversationInput.h"

#include "chatview/ElementImage.h"

#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "chatview/ItemTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

namespace {

constexpr int SidePadding = ConversationView::SidePadding;
constexpr int EndPadding = ConversationView::EndPadding;
// A drag past the top or the bottom scrolls by this much per move.
constexpr int DragStep = 40;

} // namespace

// Keeps references to all three, so they must outlive this object.
ConversationInput::ConversationInput(ConversationView& view, ItemLayout& layout, ItemTexts& texts)
    : q(view), m_layout(layout), m_texts(texts) {}

// The selection names elements by index and would mark other ones if kept across a change of the
// list. Ending the drag as well stops the next mouse move from setting a focus end without an
// anchor.
void ConversationInput::reset() {
    sel.clear();
    focused.reset();
    m_selecting = false;
}

// Steps from a label line to the bubble directly below it: with a Text element at 4 and a Border
// element at 5, both 4 and 5 give 5. Any other index comes back unchanged, -1 included, so the
// result of a missed hit test can be passed in.
int ConversationInput::messageOf(int i) {
    if (i >= 0 && i + 1 < m_layout.count() && m_texts.item(i).el->kind == Element::Kind::Text &&
        m_texts.item(i + 1).el->kind == Element::Kind::Border)
        return i + 1;
    return i;
}

// The index must be valid. The element is stored instead of its index, so the focus stays on it
// when others are added or removed before it.
void ConversationInput::focusOn(int i) {
    focused = m_texts.item(i).el;
    q.viewport()->update();
    // The child's interface is asked for only while an accessibility client is active, which
    // spares that work otherwise.
    if (QAccessible::isActive()) {
        QAccessibleEvent ev(q.accessibleChild(i), QAccessible::Focus);
        QAccessible::updateAccessibility(&ev);
    }
}

int ConversationInput::focusedIndex() const {
    return focused && m_texts.panel() ? m_texts.panel()->indexOf(focused) : -1;
}

void ConversationInput::setFocusedIndex(int index) {
    if (index < 0 || index >= m_layout.count())
        return;
    // Into view, nearest edge first.
    const QRect r = q.viewportRect(index);
    const int vh = m_layout.viewportHeight();
    // For an element below the view the smaller of two offsets wins. With a viewport of 500, one
    // at 600 to 700 needs about 200 more, which aligns its bottom; one at 300 to 1300 gets about
    // 300, not 800, so an element taller than the view shows its beginning and not its end.
    if (r.top() < 0)
        q.changeView(m_layout.offset + r.top() - EndPadding);
    else if (r.bottom() > vh)
        q.changeView(m_layout.offset + std::min(r.top() - EndPadding, r.bottom() - vh + EndPadding));
    // Comes after the scroll, so the accessibility event is sent once the view has been told to
    // move.
    focusOn(index);
}

int ConversationInput::lengthOf(int i) {
    return m_texts.text(i).length();
}

QString ConversationInput::textOf(int i, int from, int to) {
    return m_texts.text(i).textBetween(from, to);
}

// Where the element's text begins in viewport coordinates: an element at content y 900 with an
// offset of 700 has its slot 200 plus EndPadding below the viewport's top, and the painter adds
// the text's place within the slot. Subtracting this from a viewport point gives the point that
// the laid out text expects.
QPoint ConversationInput::textOriginOf(int i) {
    const Item& it = m_texts.item(i);
    return QPoint(SidePadding, EndPadding + m_layout.top(i) - m_layout.offset) +
           ElementPainter::textOrigin(*it.el, it.geo());
}

// The selection end nearest to what the text makes of this point; an empty layout gives a default
// end. It picks the element by height alone, unlike elementAt() in the hit tests, so a drag beside
// a bubble still selects.
ConversationSelection::End ConversationInput::endAt(QPoint viewportPoint) {
    ConversationSelection::End end;
    if (m_layout.empty())
        return end;
    const int i = m_layout.indexAt(m_layout.offset - EndPadding + viewportPoint.y());
    // Called for its effect, as the result is dropped: it has to come before textOriginOf(), which
    // reads the element's geometry.
    q.elementRect(i); // measured at this width
    end.index = i;
    end.pos = m_texts.text(i).endAt(QPointF(viewportPoint - textOriginOf(i)));
    return end;
}

// The bounds of the word, or of the paragraph, around a position, both within the same element.
// The end's index must be valid.
std::pair<int, int> ConversationInput::unitAt(ConversationSelection::End e, bool paragraph) {
    const LaidOutText& text = m_texts.text(e.index);
    return paragraph ? text.paragraphAt(e.pos) : text.wordAt(e.pos);
}

// Joins the selected parts from top to bottom, whichever way the selection was drawn. The
// separator depends on the part before it: a label «A», its bubble «b» and the next label «C» give
// «A», a line feed, «b», a blank line, «C».
QString ConversationInput::selectedText() {
    if (sel.isEmpty())
        return {};
    const auto [lo, hi] = sel.ordered();
    QString out;
    int prev = -1;
    for (int i = lo.index; i <= hi.index && i < m_layout.count(); ++i) {
        int from = 0, to = 0;
        // An element with nothing selected is passed over and leaves prev alone, so it adds no
        // separator either.
        if (!sel.rangeIn(i, lengthOf(i), &from, &to))
            continue;
        if (prev >= 0)
            out += m_texts.item(prev).el->kind == Element::Kind::Text ? QStringLiteral("\n")
                                                                      : QStringLiteral("\n\n");
        out += textOf(i, from, to);
        prev = i;
    }
    return out;
}

// Also fills the selection clipboard on platforms that have one (middle click paste on X11). An
// empty selection leaves what is there, so a plain click doesn't wipe it.
void ConversationInput::selectionChanged() {
    q.viewport()->update();
    if (!sel.isEmpty() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void ConversationInput::selectAll() {
    if (m_layout.empty())
        return;
    sel.anchor = {0, 0};
    sel.focus = {m_layout.count() - 1, lengthOf(m_layout.count() - 1)};
    selectionChanged();
}

void ConversationInput::copySelection() {
    if (!sel.isEmpty())
        QGuiApplication::clipboard()->setText(selectedText());
}

void ConversationInput::setSelectionIn(int index, int from, int to) {
    if (index < 0 || index >= m_layout.count())
        return;
    // Each offset is clamped by itself: for a text of 10 characters, -3 and 50 become 0 and 10.
    // They may come in reverse order, as anchor and focus need not be sorted.
    const int n = lengthOf(index);
    sel.anchor = {index, std::clamp(from, 0, n)};
    sel.focus = {index, std::clamp(to, 0, n)};
    selectionChanged();
}

// Builds the menu for an element, or for none when the index is out of range; the actions on the
// whole selection stay in either case. The menu's parent is the view, and the caller decides when
// it is deleted.
QMenu* ConversationInput::makeContextMenu(int index) {
    auto* menu = new QMenu(&q);
    QAction* copy = menu->addAction(QStringLiteral("Копировать"), &q, &ConversationView::copySelection);
    copy->setEnabled(!sel.isEmpty());
    const ElementPtr el = index >= 0 && index < m_layout.count() ? m_texts.item(index).el : nullptr;
    // The lambda holds the element itself, so the right message is copied even if the list changes
    // while the menu is open.
    QAction* message = menu->addAction(QStringLiteral("Копировать сообщение"), &q, [el] {
        // The message as stored: an answer's Markdown source.
        if (el)
            QGuiApplication::clipboard()->setText(el->textBlock.text);
    });
    message->setEnabled(el && el->kind == Element::Kind::Border);
    menu->addAction(QStringLiteral("Выделить всё"), &q, &ConversationView::selectAll);
    if (el && el->message.isMessage() && q.addMessageActions) {
        menu->addSeparator();
        q.addMessageActions(menu, el);
    }
    menu->addSeparator();
    QAction* look = menu->addAction(QStringLiteral("Оформление Markdown"));
    look->setCheckable(true);
    look->setChecked(q.renderMarkdown());
    // Connected after setChecked(), so that showing the present state doesn't count as the user
    // toggling it.
    QObject::connect(look, &QAction::toggled, &q, &ConversationView::setRenderMarkdown);
    return menu;
}

void ConversationInput::contextMenu(QContextMenuEvent* event) {
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    // With the mouse, a click on a label line stands for its bubble; from the keyboard it is the
    // focused element, or -1 without one.
    const int index = mouse ? messageOf(q.elementAt(event->pos())) : focusedIndex();
    QMenu* menu = makeContextMenu(index);
    // popup() returns at once, so the menu has to delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // From the keyboard it opens on the message's part in view.
    const QRect at = index >= 0 ? q.viewportRect(index) & q.viewport()->rect() : QRect();
    // The point lies 12 pixels into the visible part, or halfway if that is smaller: a strip 10
    // high gives 5, which still falls on the message. Without a visible part the event's own
    // position is used.
    menu->popup(mouse || at.isEmpty()
                    ? event->globalPos()
                    : q.viewport()->mapToGlobal(at.topLeft() + QPoint(std::min(12, at.width() / 2),
                                                                      std::min(12, at.height() / 2))));
}

// Finds the element whose own link line, the one a click answers with showAll(), is under the
// point; links within the text are hitAt()'s matter. Returns -1 for none.
int ConversationInput::linkAt(QPoint viewportPoint) {
    if (m_layout.empty())
        return -1;
    const int i = m_layout.indexAt(m_layout.offset - EndPadding + viewportPoint.y());
    const Item& it = m_texts.item(i);
    // A stale item's link rectangle may not match what will be laid out, so it is not hit until
    // measured again.
    if (m_layout.isStale(it) || it.geo().link.isNull())
        return -1;
    const QRect link = it.geo().link.translated(SidePadding, EndPadding + m_layout.top(i) - m_layout.offset);
    return link.contains(viewportPoint) ? i : -1;
}

// Accepts -1, so results of elementAt() and focusedIndex() can be passed unchecked.
bool ConversationInput::acts(int index) {
    return index >= 0 && m_texts.item(index).el->onClick;
}

// What in an element's text reacts to the mouse. A copy button goes before a link, which is looked
// for only when there is no button, so at most one of the two is found.
ConversationInput::Hit ConversationInput::hitAt(QPoint viewportPoint) {
    Hit hit;
    const int i = q.elementAt(viewportPoint);
    if (i < 0)
        return hit;
    hit.index = i;
    const QPointF at = QPointF(viewportPoint - textOriginOf(i));
    const LaidOutText& text = m_texts.text(i);
    hit.copy = text.copyAt(at);
    if (hit.copy < 0)
        hit.link = text.linkAt(at);
    return hit;
}

// The painter's rectangles are relative to the element's slot and in the order of its images, so
// the k-th rectangle answers for the k-th image.
std::shared_ptr<ElementImage> ConversationInput::imageAt(QPoint viewportPoint) {
    const int i = q.elementAt(viewportPoint);
    if (i < 0 || m_texts.item(i).el->images.empty())
        return nullptr;
    const Item& it = m_texts.item(i);
    const QPoint slot(SidePadding, EndPadding + m_layout.top(i) - m_layout.offset);
    const std::vector<QRect> rects = ElementPainter::imageRects(*it.el, it.geo());
    for (size_t k = 0; k < rects.size(); ++k)
        if (rects[k].translated(slot).contains(viewportPoint))
            return it.el->images[k];
    return nullptr;
}

// Names a chip by its element and its number there; the pair can be compared as a whole on
// release. A miss gives a null element and -1.
std::pair<ElementPtr, int> ConversationInput::chipAt(QPoint viewportPoint) {
    const int i = q.elementAt(viewportPoint);
    if (i < 0 || m_texts.item(i).el->chips.empty())
        return {nullptr, -1};
    const Item& it = m_texts.item(i);
    const QPoint slot(SidePadding, EndPadding + m_layout.top(i) - m_layout.offset);
    const std::vector<QRect> rects = ElementPainter::chipRects(*it.el, it.geo());
    for (size_t k = 0; k < rects.size(); ++k)
        if (rects[k].translated(slot).contains(viewportPoint))
            return {it.el, int(k)};
    return {nullptr, -1};
}

bool ConversationInput::mousePress(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Remembered for isPressAgain(), which uses it to recognize this same press arriving a second
    // time.
    m_lastPressStamp = event->timestamp();
    m_pressedAddress.clear();
    m_pressedImage = event->button() == Qt::LeftButton ? imageAt(at) : nullptr;
    if (m_pressedImage)
        return true;
    m_pressedChip = event->button() == Qt::LeftButton ? chipAt(at) : std::pair<ElementPtr, int>{nullptr, -1};
    if (m_pressedChip.first)
        return true;
    if (event->button() == Qt::LeftButton) {
        const Hit hit = hitAt(at);
        // Copying is done on the press itself, and nothing is left for the release to do.
        if (hit.copy >= 0) {
            QGuiApplication::clipboard()->setText(m_texts.text(hit.index).copyText(hit.copy));
            return true;
        }
        if (!hit.link.isEmpty()) {
            m_pressedAddress = hit.link;
            return true;
        }
    }
    int i = event->button() == Qt::LeftButton ? linkAt(at) : -1;
    // An element with an action of its own («Остановить», «Повторить») is pressed as a whole.
    if (const int a = q.elementAt(at); i < 0 && event->button() == Qt::LeftButton && acts(a))
        i = a;
    // Held by pointer, so the release still recognizes the element if it has moved from index 7 to
    // 8 in between.
    m_pressedLink = i >= 0 ? m_texts.item(i).el : nullptr;
    if (i >= 0)
        return true;
    // Other buttons go back to the caller as unhandled. From here on the press is on text, and
    // only now do the keyboard focus and the selection change.
    if (event->button() != Qt::LeftButton || m_layout.empty())
        return false;
    q.setFocus(Qt::MouseFocusReason);
    // A click on a message puts the keyboard on it, so Up, Down and the menu key go on from it.
    if (const int m = messageOf(q.elementAt(at)); m >= 0 && m_texts.item(m).el != focused)
        focusOn(m);
    // Counts as a repeat only if it comes both soon enough after the previous text press and close
    // enough to it.
    const bool again = m_lastPress.isValid() && m_lastPress.elapsed() < QApplication::doubleClickInterval() &&
                       (at - m_lastPressAt).manhattanLength() < QApplication::startDragDistance();
    // Runs 1, 2, 3 and round again: after a triple click, 3 % 3 + 1 gives 1, so a fourth quick
    // press just places the caret.
    m_clicks = again ? m_clicks % 3 + 1 : 1;
    m_lastPress.start();
    m_lastPressAt = at;
    const ConversationSelection::End end = endAt(at);
    if (m_clicks > 1) {
        // The second press takes the word and the third the paragraph.
        const auto [from, to] = unitAt(end, m_clicks == 3);
        sel.anchor = {end.index, from};
        sel.focus = {end.index, to};
    } else if (event->modifiers() & Qt::ShiftModifier && sel.anchor.index >= 0) {
        // Shift moves the focus end and keeps the anchor, so the selection grows or shrinks from
        // where it began; with no anchor yet the press starts a new one.
        sel.focus = end;
    } else {
        sel.anchor = sel.focus = end;
    }
    // A drag follows only a single press. Otherwise the slightest move after a double click would
    // replace the word's end with the point under the mouse.
    m_selecting = m_clicks == 1;
    selectionChanged();
    return true;
}

// The window system delivers the second press of a double click as a double click only, which
// the scroll area would drop; in text it is a press like the others, and the view counts
// clicks itself. What acts when clicked (a link, «Копировать», a line such as «Остановить»)
// acts once: a second action could hit what the first put in its place.
bool ConversationInput::isPressAgain(QMouseEvent* event) {
    // A stamp of 0 carries no time, so two events that both have it are not taken for the same
    // press.
    if (event->timestamp() != 0 && event->timestamp() == m_lastPressStamp)
        return false; // the same press, already delivered as one
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const Hit hit = hitAt(at);
        const int a = q.elementAt(at);
        if (hit.copy >= 0 || !hit.link.isEmpty() || linkAt(at) >= 0 || acts(a))
            return false;
    }
    return true;
}

// Each remembered target is taken out with std::exchange before its action runs, so the action
// can't find it still set. A release that belongs to a remembered target is reported as handled
// even when nothing is run, as when the mouse was dragged off it.
bool ConversationInput::mouseRelease(QMouseEvent* event) {
    if (const auto chip = std::exchange(m_pressedChip, {nullptr, -1}); chip.first) {
        if (event->button() == Qt::LeftButton && chipAt(event->position().toPoint()) == chip &&
            chip.first->chips[size_t(chip.second)].onOpen)
            std::function<void()>(chip.first->chips[size_t(chip.second)].onOpen)(); // may replace the element
        return true;
    }
    if (const std::shared_ptr<ElementImage> image = std::exchange(m_pressedImage, nullptr)) {
        if (event->button() == Qt::LeftButton && imageAt(event->position().toPoint()) == image &&
            image->onOpen)
            std::function<void(const ElementImage&)>(image->onOpen)(*image);
        return true;
    }
    // The moves of a drag only repaint, so this is where the final text reaches the selection
    // clipboard. A press on text remembered no address and no element, so the tests below all fail
    // and the result is false.
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
        selectionChanged();
    }
    const QString address = std::exchange(m_pressedAddress, QString());
    if (!address.isEmpty() && event->button() == Qt::LeftButton) {
        const QUrl url(address);
        // Only web and mail addresses open; file:, javascript:, data: and the like never do.
        if (hitAt(event->position().toPoint()).link == address && MarkdownDocument::isOpenable(url))
            QDesktopServices::openUrl(url);
        return true;
    }
    const ElementPtr pressed = std::exchange(m_pressedLink, nullptr);
    if (!pressed || event->button() != Qt::LeftButton)
        return false;
    // The link line is tried first; an element's own action runs only when the release isn't on
    // that line of the pressed element.
    const int i = linkAt(event->position().toPoint());
    if (i >= 0 && m_texts.item(i).el == pressed)
        q.showAll(i);
    else if (const int a = q.elementAt(event->position().toPoint());
             a >= 0 && pressed->onClick && m_texts.item(a).el == pressed)
        std::function<void()>(pressed->onClick)(); // a copy: the call may remove the element
    return true;
}

bool ConversationInput::mouseMove(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        // Past the top or the bottom the view scrolls along.
        if (at.y() < 0)
            q.changeView(m_layout.offset - DragStep);
        else if (at.y() > m_layout.viewportHeight())
            q.changeView(m_layout.offset + DragStep);
        // endAt() reads the layout's offset, so it has to follow the scrolling above.
        sel.focus = endAt(at);
        // Only repaints: calling selectionChanged() here would rebuild and copy the whole selected
        // text on every move.
        q.viewport()->update();
        return true;
    }
    // With a button held the hit stays empty, so a link's tooltip isn't shown in the middle of a
    // press.
    const Hit hit = event->buttons() == Qt::NoButton ? hitAt(at) : Hit{};
    QWidget* viewport = q.viewport();
    if (!hit.link.isEmpty()) {
        viewport->setCursor(Qt::PointingHandCursor);
        viewport->setToolTip(hit.link);
        QToolTip::showText(event->globalPosition().toPoint(), hit.link, viewport);
    } else {
        // Touches the tooltip only if a link had set one, not on each move over plain text.
        if (!viewport->toolTip().isEmpty()) {
            viewport->setToolTip(QString());
            QToolTip::hideText();
        }
        const int a = q.elementAt(at);
        if (hit.copy >= 0 || linkAt(at) >= 0 || acts(a))
            viewport->setCursor(Qt::PointingHandCursor);
        else
            viewport->unsetCursor();
    }
    return false;
}

bool ConversationInput::keyPress(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        event->modifiers() == Qt::NoModifier && !m_layout.empty()) {
        // Between messages (bubbles) and the lines that act («Остановить»), not label lines.
        const bool down = event->key() == Qt::Key_Down;
        const int n = m_layout.count();
        int i = focusedIndex();
        // Without a focus the start lies one step outside, since the loop moves before it looks.
        // If the first element in view is 4, Down starts from 3 and looks at 4; with 10 elements
        // Up starts from 10 and looks at 9.
        if (i < 0)
            i = down ? std::max(0, m_layout.indexAt(m_layout.offset - EndPadding)) - 1 : n;
        for (i += down ? 1 : -1; i >= 0 && i < n; i += down ? 1 : -1)
            if (m_texts.item(i).el->kind == Element::Kind::Border || acts(i))
                break;
        // Past either end nothing was found and the focus stays put, yet the key still counts as
        // handled.
        if (i >= 0 && i < n)
            setFocusedIndex(i);
        return true;
    }
    // Enter on the number pad carries KeypadModifier, which is masked out so that it works like
    // Return.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (const int i = focusedIndex(); acts(i)) {
            std::function<void()>(m_texts.item(i).el->onClick)(); // a copy: the call may remove the element
            return true;
        }
        // A message with attachments: Enter opens its text files, or else its first image.
        if (const int i = focusedIndex(); i >= 0) {
            const ElementPtr e = m_texts.item(i).el;
            // Only the first chip is asked; if it has no onOpen, the first image gets its turn.
            if (!e->chips.empty() && e->chips.front().onOpen) {
                std::function<void()>(e->chips.front().onOpen)(); // may replace the element
                return true;
            }
            if (!e->images.empty() && e->images.front()->onOpen) {
                // This copy of the pointer keeps the image, and the function it holds, alive even
                // if opening it replaces the element.
                const std::shared_ptr<ElementImage> image = e->images.front();
                image->onOpen(*image);
                return true;
            }
        }
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // A keyboard event made by hand, so contextMenu() takes the focused element. The point
        // near the viewport's corner is its fallback when no part of that element is in view.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(),
                               q.viewport()->mapToGlobal(QPoint(12, 12)));
        contextMenu(&menu);
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
        q.changeView(0);
        return true;
    }
    if (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier) {
        q.changeView(q.scrollableHeight());
        return true;
    }
    return false;
}
