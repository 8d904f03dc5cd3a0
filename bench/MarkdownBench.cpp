// A chat of 2,000 messages whose answers are Markdown (headings, lists, tables, code): SwitchChat
// until painted, the worst scroll frame from end to start, and a drag selection over 200
// messages with the view scrolling along; then one answer of 1 MB (LongMarkdownBench.cpp).
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "PaintWatch.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <stdexcept>

namespace {

constexpr int DragMessages = 200;

// Delivers the event directly to the viewport, without the system's queue: its handler has
// finished when this returns, though the paint it asks for may still be due.
void send(QWidget* vp, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), vp->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &e);
}

// Presses near the top and holds the pointer below the view: each move scrolls a step and
// extends the selection, one frame each, until 200 messages are covered.
double worstDragFrame(ConversationView& view, PaintWatch& watch, int* frames) {
    QWidget* vp = view.viewport();
    view.changeView(0);
    // The result is ignored here, as a view that is already at the top may have nothing to paint.
    watch.waitPainted();
    const QPoint start(40, 20);
    // A point that hits no message counts as the first one, so a negative index cannot add to the
    // number covered.
    const int first = std::max(0, view.elementAt(start));
    send(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
    watch.waitPainted();
    // Lies 20 px under the view's lower edge with the button still held, which is what makes the
    // view scroll along.
    const QPoint below(60, vp->height() + 20);
    double worst = 0;
    *frames = 0;
    int messages = 0;
    while (messages < DragMessages) {
        const auto t0 = bench::Clock::now();
        send(vp, QEvent::MouseMove, below, Qt::LeftButton);
        if (!watch.waitPainted())
            throw std::runtime_error("a drag frame was not painted");
        worst = std::max(worst, bench::msSince(t0));
        ++*frames;
        const int last = view.elementAt(QPoint(40, vp->height() - 4));
        // The maximum keeps the count from falling when the point near the lower edge hits no
        // message. With a first index of 0 the loop ends once message 200 is reached.
        messages = std::max(messages, last - first);
        // At the end the view cannot scroll on and the count would stop growing, so this ends what
        // would be an endless loop. The file must hold clearly more than 200 messages.
        if (view.verticalOffset() >= view.scrollableHeight())
            throw std::runtime_error("the chat ended before 200 messages were selected");
    }
    // Ends the drag, so the next run does not start with the button still held.
    send(vp, QEvent::MouseButtonRelease, below, Qt::NoButton);
    return worst;
}

} // namespace

void benchMarkdown(const BenchConfig& cfg, Results& out) {
    BenchPage bp(cfg.file(QStringLiteral("markdown-2000.json")));
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    // The measured switch goes from chat 1 to chat 0, so both must exist.
    if (page.chatCount() < 2)
        throw std::runtime_error("the Markdown file did not load");
    const size_t n = page.chatAt(0)->Messages.size();
    bench::settle(200);
    ConversationView& view = *page.ChatScroll;
    PaintWatch watch(page.window());
    std::vector<double> switches, scrolls, drags;
    int scrollFrames = 0, dragFrames = 0;
    for (int i = 0; i < cfg.runs; ++i) {
        // Leaves chat 0 first, outside the measured time, so that the switch back is a real one in
        // each run, the first included.
        page.SwitchChat(1);
        watch.waitPainted();
        const auto t0 = bench::Clock::now();
        page.SwitchChat(0);
        if (!watch.waitPainted())
            throw std::runtime_error("the switched view was not painted");
        switches.push_back(bench::msSince(t0));
        // The order matters: this ends at the start of the chat, and the drag then works its way
        // down from there.
        scrolls.push_back(scrollToStart(view, watch, &scrollFrames));
        drags.push_back(worstDragFrame(view, watch, &dragFrames));
    }
    const QString count = QString::number(n);
    const double sw = bench::median(switches), sc = bench::median(scrolls), dr = bench::median(drags);
    // The medians are taken over the runs: of the switch times here, and of each run's single
    // worst frame in the next two rows.
    out.add({QStringLiteral("SwitchChat to %1 Markdown messages until painted").arg(count),
             sw,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 50 ms"),
             sw <= 50,
             {}});
    out.add({QStringLiteral("Worst scroll frame, end → start of %1 Markdown messages").arg(count),
             sc,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 16 ms"),
             sc <= 16,
             QStringLiteral("%1 frames of %2 px").arg(scrollFrames).arg(ScrollStep)});
    out.add({QStringLiteral("Worst frame of a drag selection over %1 Markdown messages").arg(DragMessages),
             dr,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 16 ms"),
             dr <= 16,
             QStringLiteral("%1 frames, the view scrolling along").arg(dragFrames)});
    benchLongMarkdown(cfg, out);
}
