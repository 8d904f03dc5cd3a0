// Find in a chat of 2,000 Markdown messages: a keystroke in the find bar until the marks are
// painted, and the longest stall of the UI thread while the word is typed.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "PaintWatch.h"
#include "view/FindBar.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <stdexcept>

namespace {

// Sets the find text and waits until the count is shown and painted; returns the time taken.
double keystroke(MainPage& page, PaintWatch& watch, const QString& text) {
    // The count is set when the find is done; emptied first, so that a count like the one
    // before is seen too.
    page.findBar->setCount(QString());
    const auto t0 = bench::Clock::now();
    page.findBar->field()->setText(text);
    while (page.findBar->countLabel()->text().isEmpty() && bench::msSince(t0) < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (page.findBar->countLabel()->text().isEmpty())
        throw std::runtime_error("the find never finished");
    if (!watch.waitPainted())
        throw std::runtime_error("the marks were not painted");
    return bench::msSince(t0);
}

} // namespace

void benchFind(const BenchConfig& cfg, Results& out) {
    BenchPage bp(cfg.file(QStringLiteral("markdown-2000.json")));
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    if (page.chatCount() == 0)
        throw std::runtime_error("the Markdown file did not load");
    page.SwitchChat(0);
    const size_t n = page.chatAt(0)->Messages.size();
    bench::settle(200);
    PaintWatch watch(page.window());
    page.OpenFind();
    watch.waitPainted();
    // Typed a letter at a time. Opening the bar starts working out the shown text of every
    // message once; the first keystroke comes before that is done, the others only scan.
    const QString word = QStringLiteral("сервер");
    std::vector<double> times, stalls;
    double first = 0;
    for (int run = 0; run < std::max(cfg.runs, 3); ++run) {
        page.findBar->field()->clear();
        bench::settle(20);
        Heartbeat beat;
        beat.start();
        for (int i = 1; i <= word.size(); ++i) {
            const double ms = keystroke(page, watch, word.left(i));
            if (run == 0 && i == 1)
                first = ms;
            else
                times.push_back(ms);
        }
        beat.stop();
        stalls.push_back(beat.maxGapMs());
    }
    const double ms = bench::median(times);
    out.add({QStringLiteral("Find in a %1-message chat: a keystroke until the highlights are painted").arg(n),
             ms,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 100 ms"),
             ms <= 100,
             QStringLiteral("«%1» typed a letter at a time, %2 keystrokes; the first, 20 ms after the bar "
                            "opens while the shown texts are still being worked out, %3 ms; «%4»")
                 .arg(word)
                 .arg(times.size())
                 .arg(first, 0, 'f', 0)
                 .arg(page.findBar->countLabel()->text())});
    out.add(worstStallRow(
        QStringLiteral("Longest UI-thread stall, find in a %1-message chat while typing").arg(n), stalls,
        QStringLiteral("runs")));
}
