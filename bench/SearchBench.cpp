// A keystroke in the search across chats on the largest history: until the list shows the
// result, and the longest stall of the UI thread meanwhile.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "store/ChatListModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <stdexcept>

namespace {

// Sets the search text and waits until the list shows the result; returns the time taken.
double keystroke(MainPage& page, const QString& text) {
    bool shown = false;
    const QMetaObject::Connection c =
        QObject::connect(page.chatListModel(), &QAbstractItemModel::layoutChanged, [&] { shown = true; });
    const auto t0 = bench::Clock::now();
    page.ChatSearchBox->setText(text);
    while (!shown && bench::msSince(t0) < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = bench::msSince(t0);
    QObject::disconnect(c);
    if (!shown)
        throw std::runtime_error("the search result was never shown");
    return ms;
}

} // namespace

void benchSearch(const BenchConfig& cfg, Results& out) {
    const QString file = cfg.file(QStringLiteral("chats-%1mb.json").arg(cfg.sizes().last()));
    BenchPage bp(file);
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    bench::settle(100);
    // A word in no message: every keystroke scans the whole history. The first search folds
    // the text once and keeps it; the keystrokes after it only scan.
    // A search stops reading a chat at its first match, so the word starts with letters that
    // no generated text holds.
    const QString word = QStringLiteral("ъъъщэюяфыва");
    const double first = keystroke(page, word.left(3));
    std::vector<double> times, stalls;
    for (int i = 0; i < std::max(cfg.runs, 5); ++i) {
        Heartbeat beat;
        beat.start();
        times.push_back(keystroke(page, word.left(4 + i % (word.size() - 4))));
        beat.stop();
        stalls.push_back(beat.maxGapMs());
        bench::settle(20);
    }
    const double ms = bench::median(times);
    const double mb = double(QFileInfo(file).size()) / (1 << 20);
    out.add({QStringLiteral("Search across chats, %1 MB: a keystroke until the list shows the result")
                 .arg(mb, 0, 'f', 0),
             ms,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 100 ms"),
             ms <= 100,
             QStringLiteral("the first keystroke, which folds the text once, %1 ms").arg(first, 0, 'f', 0)});
    out.add(
        worstStallRow(QStringLiteral("Longest UI-thread stall, search across chats %1 MB").arg(mb, 0, 'f', 0),
                      stalls, QStringLiteral("keystrokes")));
}
