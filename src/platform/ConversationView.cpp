// Placeholder: the virtualized view is built with the message view.
#include "platform/ConversationView.h"

#include "platform/ConversationPanel.h"

// The panel is borrowed: null until setPanel, and the destructor deletes this struct but not the
// panel.
struct ConversationView::Impl {
    ConversationPanel* panel = nullptr;
};

ConversationView::ConversationView(QWidget* parent) : QAbstractScrollArea(parent), d(new Impl) {}
ConversationView::~ConversationView() { delete d; }
// Replaces the pointer without touching the former panel; null is accepted and panel() then
// returns it.
void ConversationView::setPanel(ConversationPanel* panel) { d->panel = panel; }
ConversationPanel* ConversationView::panel() const { return d->panel; }
void ConversationView::updateLayout() {}
double ConversationView::scrollableHeight() const { return 0; }
double ConversationView::verticalOffset() const { return 0; }
void ConversationView::changeView(double) {}
void ConversationView::paintEvent(QPaintEvent*) {}
void ConversationView::resizeEvent(QResizeEvent* e) { QAbstractScrollArea::resizeEvent(e); }
void ConversationView::scrollContentsBy(int, int) {}
