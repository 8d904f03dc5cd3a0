// SwitchChat to long chats (2,000, 20,000 and 100,000 messages) until painted and the background
// measuring after it; scrolling the 2,000 from end to start, beside a naive widget-per-bubble
// view; a text size step on it until every height is measured again; RefreshChatsList with
// thousands of chats after one is put back or deleted.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "NaiveView.h"
#include "PaintWatch.h"
#include "Results.h"
#include "chatview/ConversationView.h"
#include "view/TextSize.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>
#include <QTimer>
#include <stdexcept>

namespace {

struct ViewRun {
    double switchMs = 0;
    double worstFrameMs = 0;
    int frames = 0;
};

template <typename Show> ViewRun runView(QAbstractScrollArea& area, QWidget* window, Show show) {
    PaintWatch watch(window);
    show(1);
    watch.waitPainted();
    ViewRun r;
    const auto t0 = bench::Clock::now();
    show(0);
    if (!watch.waitPainted())
        throw std::runtime_error("the switched view was not painted");
    r.switchMs = bench::msSince(t0);
    r.worstFrameMs = scrollToStart(area, watch, &r.frames);
    return r;
}

} // namespace

namespace {

// How long the view goes on measuring in the background once the switched chat is painted,
// the view left alone (capped, so a view that never stops does not hang the run).
constexpr int BackgroundCapMs = 60000;

double backgroundAfterSwitch(ConversationView& view) {
    const auto t0 = bench::Clock::now();
    while (view.isMeasuringInBackground() && bench::msSince(t0) < BackgroundCapMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return bench::msSince(t0);
}

// Paints of the window and the process's CPU time over 10 s after SwitchChat to the chat, the
// view left alone; then the CPU share of a second once the background measuring has ended.
void benchIdleAfterSwitch(MainPage& page, Results& out, const QString& count) {
    page.SwitchChat(1);
    backgroundAfterSwitch(*page.ChatScroll);
    bench::settle(200);
    PaintWatch watch(page.window());
    const double cpu0 = processCpuMs();
    const auto t0 = bench::Clock::now();
    page.SwitchChat(0);
    double measuredAt = -1;
    // Waits in the event loop, so the wait itself costs no CPU beyond a look every 50 ms.
    const auto runFor = [](int ms, const std::function<void()>& look) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, look);
        poll.start(50);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(10000, [&] {
        if (measuredAt < 0 && !page.ChatScroll->isMeasuringInBackground())
            measuredAt = bench::msSince(t0);
    });
    const double cpu = processCpuMs() - cpu0;
    const int paints = watch.paints();
    // Idle: from 1 s after measuring ended, a second of nothing but the event loop.
    if (measuredAt < 0)
        backgroundAfterSwitch(*page.ChatScroll);
    runFor(1000, [] {});
    const double idle0 = processCpuMs();
    const auto i0 = bench::Clock::now();
    runFor(1000, [] {});
    const double idleShare = 100 * (processCpuMs() - idle0) / bench::msSince(i0);
    const int idlePaints = watch.paints() - paints;
    out.add({QStringLiteral("Paints of the window over 10 s after SwitchChat to %1 messages").arg(count),
             double(paints),
             QString(),
             {},
             0,
             QString(),
             std::nullopt,
             QStringLiteral("%1 ms of CPU meanwhile; measuring ended after %2 ms")
                 .arg(cpu, 0, 'f', 0)
                 .arg(measuredAt, 0, 'f', 0)});
    const bool idleMet = idleShare < 1 && idlePaints == 0;
    out.add({QStringLiteral("CPU once measuring has ended after SwitchChat to %1 messages").arg(count),
             idleShare,
             QStringLiteral("%"),
             {},
             0,
             QStringLiteral("< 1 % of a core, no paint"),
             idleMet,
             QStringLiteral("the second from 1 s after its end; %1 paints").arg(idlePaints)});
    if (!idleMet && idlePaints > 0)
        out.explainLast(QStringLiteral("%1 paints in that second").arg(idlePaints));
}

// SwitchChat to the long chat until painted, then the background work after it.
void benchSwitch(const BenchConfig& cfg, Results& out, const QString& name, bool withScroll) {
    BenchPage bp(cfg.file(name));
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    if (page.chatCount() < 2)
        throw std::runtime_error("the switch file did not load");
    const size_t n = page.chatAt(0)->Messages.size();
    bench::settle(200);

    std::vector<double> ours, oursFrames, background, naive, naiveFrames;
    int frames = 0;
    double extentChange = 0;
    const int runs = n > 20000 ? std::min(cfg.runs, 3) : cfg.runs;
    for (int i = 0; i < runs; ++i) {
        PaintWatch watch(page.window());
        page.SwitchChat(1);
        watch.waitPainted();
        backgroundAfterSwitch(*page.ChatScroll);
        const auto t0 = bench::Clock::now();
        page.SwitchChat(0);
        if (!watch.waitPainted())
            throw std::runtime_error("the switched view was not painted");
        ours.push_back(bench::msSince(t0));
        const double guessed = page.ChatScroll->scrollableHeight();
        background.push_back(backgroundAfterSwitch(*page.ChatScroll));
        extentChange = std::abs(page.ChatScroll->scrollableHeight() - guessed) / std::max(1.0, guessed);
        if (withScroll) {
            oursFrames.push_back(scrollToStart(*page.ChatScroll, watch, &frames));
            backgroundAfterSwitch(*page.ChatScroll);
        }
    }
    const double sw = bench::median(ours), bg = bench::median(background);
    if (n >= 100000)
        benchIdleAfterSwitch(page, out, QString::number(n));
    // A text size step (up, then down in the next run): the longest UI-thread stall from the
    // key until every message is measured at the new size, the view painted meanwhile.
    std::vector<double> stepStalls, stepTotals;
    if (withScroll) {
        page.SwitchChat(0);
        PaintWatch stepWatch(page.window());
        stepWatch.waitPainted();
        bench::settle(200);
        for (int i = 0; i < cfg.runs; ++i) {
            Heartbeat hb;
            hb.start();
            const auto t0 = bench::Clock::now();
            page.textSize->step(i % 2 == 0 ? 1 : -1);
            if (!stepWatch.waitPainted())
                throw std::runtime_error("the view was not painted after the step");
            if (!bench::spinUntil([&] { return page.ChatScroll->staleCount() == 0; }, 60000))
                throw std::runtime_error("the heights were not measured again");
            stepTotals.push_back(bench::msSince(t0));
            hb.stop();
            stepStalls.push_back(hb.maxGapMs());
            bench::settle(100);
        }
        page.textSize->reset();
    }
    const QString count = QString::number(n);
    const QString bgNote =
        QStringLiteral("then %1 ms of background measuring, the view left alone").arg(bg, 0, 'f', 0);
    if (!withScroll) {
        out.add({QStringLiteral("SwitchChat to %1 messages until painted").arg(count),
                 sw,
                 QStringLiteral("ms"),
                 {},
                 0,
                 QStringLiteral("≤ 16 ms"),
                 sw <= 16,
                 bgNote});
    } else {
        // The naive view gets the same viewport, the same messages and the same steps.
        NaiveView nv;
        nv.resize(page.ChatScroll->size());
        nv.show();
        bench::settle(100);
        const int naiveRuns = cfg.quick ? 1 : std::min(cfg.runs, 3);
        int naiveFrameCount = 0;
        for (int i = 0; i < naiveRuns; ++i) {
            const ViewRun r = runView(nv, &nv, [&](int idx) { nv.showChat(page.chatAt(idx)->Messages); });
            naive.push_back(r.switchMs);
            naiveFrames.push_back(r.worstFrameMs);
            naiveFrameCount = r.frames;
        }
        const double nsw = bench::median(naive);
        const double fr = bench::median(oursFrames), nfr = bench::median(naiveFrames);
        out.add({QStringLiteral("SwitchChat to %1 messages until painted").arg(count), sw,
                 QStringLiteral("ms"), QStringLiteral("naive QLabel per bubble"), nsw,
                 QStringLiteral("≤ 16 ms and ≤ 0.10× naive"), sw <= 16 && sw <= 0.1 * nsw, bgNote});
        out.add({QStringLiteral("Worst scroll frame, end → start of %1 messages").arg(count), fr,
                 QStringLiteral("ms"), QStringLiteral("naive QLabel per bubble"), nfr,
                 QStringLiteral("≤ 16 ms"), fr <= 16,
                 QStringLiteral("%1 frames of %2 px; naive %3 frames")
                     .arg(frames)
                     .arg(ScrollStep)
                     .arg(naiveFrameCount)});
        const double step = bench::median(stepStalls);
        out.add({QStringLiteral("Text size step on %1 messages: longest frame").arg(count), step,
                 QStringLiteral("ms"), QString(), 0, QStringLiteral("≤ 16 ms"), step <= 16,
                 QStringLiteral("all measured again in %1 ms").arg(bench::median(stepTotals), 0, 'f', 0)});
    }
    // Bounded: a chat that is not scrolled is not measured whole, however long it is.
    out.add({QStringLiteral("Background measuring after SwitchChat to %1 messages").arg(count),
             bg,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 2000 ms"),
             bg <= 2000,
             QStringLiteral("until the view stops measuring, nothing scrolled; the extent then %1% off "
                            "the one painted first")
                 .arg(100 * extentChange, 0, 'f', 1)});
}

} // namespace

void benchView(const BenchConfig& cfg, Results& out) {
    benchSwitch(cfg, out, QStringLiteral("switch-2000.json"), true);
    if (cfg.quick)
        return;
    benchSwitch(cfg, out, QStringLiteral("switch-20000.json"), false);
    benchSwitch(cfg, out, QStringLiteral("switch-100000.json"), false);
}

void benchChatList(const BenchConfig& cfg, Results& out) {
    BenchPage bp(cfg.file(QStringLiteral("list-5000.json")));
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    const size_t chats = size_t(page.chatCount());
    if (chats < 1000)
        throw std::runtime_error("the chat list file did not load");
    // The list must be on screen for its paint to count.
    if (!page.ChatsList->isVisible())
        page.ChatsBtn_Click();
    bench::settle(100);
    if (!page.ChatsList->isVisible())
        throw std::runtime_error("the chat list is not shown");
    PaintWatch watch(page.window(), page.ChatsList->viewport());
    std::vector<double> calls, painted;
    // Each refresh follows a change, as in use: a chat put back at the top, then deleted again.
    auto extra = std::make_shared<Chat>();
    extra->Title = QStringLiteral("вставленный чат");
    for (int i = 0; i < std::max(cfg.runs, 11); ++i) {
        if (i % 2 == 0)
            page.allChats.insert(page.allChats.begin(), extra);
        else
            page.allChats.erase(page.allChats.begin());
        const auto t0 = bench::Clock::now();
        page.RefreshChatsList();
        calls.push_back(bench::msSince(t0));
        // The list lays its items out when it paints next; that is part of the refresh.
        if (!watch.waitPainted())
            throw std::runtime_error("the refreshed list was not painted");
        painted.push_back(bench::msSince(t0));
        bench::settle(20);
    }
    const double ms = bench::median(painted);
    out.add(
        {QStringLiteral(
             "RefreshChatsList with %1 chats after a chat is put back or deleted, until the list is painted")
             .arg(chats),
         ms,
         QStringLiteral("ms"),
         {},
         0,
         QStringLiteral("≤ 5 ms"),
         ms <= 5,
         QStringLiteral("the call alone %1 ms").arg(bench::median(calls), 0, 'f', 2)});
}
