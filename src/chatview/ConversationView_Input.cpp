// The view's events and members that its input control serves: the mouse, the keyboard, the
// focus, the selection and the context menu.
#include "chatview/ConversationViewImpl.h"

#include <QMenu>

// Hands the view's mouse, key and context menu events and its selection and focus calls to the
// input control, which holds the state they share. Where a handler there returns a bool, false
// means the event was not used, and it goes on to QAbstractScrollArea.
void ConversationView::mousePressEvent(QMouseEvent* event) {
    if (!d->input.mousePress(event))
        QAbstractScrollArea::mousePressEvent(event);
}

void ConversationView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A press that does not count as a further one ends here: the base class is not called.
    if (d->input.isPressAgain(event))
        mousePressEvent(event);
}

void ConversationView::mouseReleaseEvent(QMouseEvent* event) {
    if (!d->input.mouseRelease(event))
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void ConversationView::mouseMoveEvent(QMouseEvent* event) {
    if (!d->input.mouseMove(event))
        QAbstractScrollArea::mouseMoveEvent(event);
}

void ConversationView::keyPressEvent(QKeyEvent* event) {
    // Keys the control leaves go to the scroll area, whose own handling scrolls by arrows and
    // pages.
    if (!d->input.keyPress(event))
        QAbstractScrollArea::keyPressEvent(event);
}

void ConversationView::contextMenuEvent(QContextMenuEvent* event) {
    d->input.contextMenu(event);
}

// The outline of the message the keyboard is on shows only while the view has the focus.
void ConversationView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The outline is painted in the viewport, a widget of its own, so that is what needs the
    // update.
    viewport()->update();
}

void ConversationView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ConversationView::selectAll() {
    d->input.selectAll();
}

QString ConversationView::selectedText() {
    return d->input.selectedText();
}

void ConversationView::copySelection() {
    d->input.copySelection();
}

QMenu* ConversationView::makeContextMenu(int index) {
    return d->input.makeContextMenu(index);
}

QString ConversationView::elementText(int index) {
    // With 3 elements, index 3 or -1 gives an empty string.
    if (index < 0 || index >= d->count())
        return {};
    return d->input.textOf(index, 0, d->input.lengthOf(index));
}

bool ConversationView::selectionIn(int index, int* from, int* to) {
    // The bounds are tested first, so lengthOf never sees a bad index; from and to then stay
    // unwritten.
    return index >= 0 && index < d->count() &&
           d->input.sel.rangeIn(index, d->input.lengthOf(index), from, to);
}

void ConversationView::setSelectionIn(int index, int from, int to) {
    d->input.setSelectionIn(index, from, to);
}

int ConversationView::focusedIndex() const {
    return d->input.focusedIndex();
}

void ConversationView::setFocusedIndex(int index) {
    d->input.setFocusedIndex(index);
}
