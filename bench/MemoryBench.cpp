// Resident memory after the largest chat file is loaded, in a fresh process each time.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"

#include "app/MainPage.h"
#include "chatview/ConversationView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScrollBar>
#include <cstdio>
#include <stdexcept>

namespace {

// Prints labels and values in turn on one line. residentOf picks the values by position (1, 3, 7,
// 9 and 11), so a new field may only go at the end.
void printResident(BenchPage& bp) {
    std::printf("resident %lld peak %lld chats %d pss %lld file %lld anon %lld\n",
                (long long)bench::residentBytes(), (long long)bench::peakResidentBytes(),
                bp.page().chatCount(), (long long)bench::proportionalBytes(),
                (long long)bench::residentFileBytes(), (long long)bench::residentAnonBytes());
    std::fflush(stdout);
}

} // namespace

int childResident(const QString& file) {
    // "-" stands for no file and gives the empty page, whose memory the other results are compared
    // with.
    BenchPage bp(file == QLatin1String("-") ? QString{} : file);
    bp.create();
    if (!bp.waitLoaded())
        return 2;
    // Lets the load's worker and the first paints finish.
    bench::settle(300);
    printResident(bp);
    return 0;
}

// Prints the same line as childResident, but after each part of the chat has been passed, so
// whatever the view keeps from painting is included.
int childResidentScrolled(const QString& file) {
    BenchPage bp(file);
    bp.create();
    if (!bp.waitLoaded())
        return 2;
    bench::settle(300);
    // From the end to the top in 1,000 steps, each painted, as a reader dragging the bar does.
    ConversationView* view = bp.page().ChatScroll;
    QScrollBar* bar = view->verticalScrollBar();
    for (int step = 1000; step >= 0; --step) {
        // The maximum is read anew at each step, since the height of the content can change as
        // messages are measured. At a maximum of 50,000 the steps are 50 px apart.
        view->changeView(double(bar->maximum()) * step / 1000);
        // repaint() paints at once, while several update() calls could be merged into one paint
        // and leave places out.
        view->viewport()->repaint();
        // Lets timers and queued results run between two steps, as they would in a running
        // program.
        QCoreApplication::processEvents();
    }
    // The measuring around the last place shown ends.
    for (int i = 0; i < 600 && view->isMeasuringInBackground(); ++i)
        bench::settle(50);
    printResident(bp);
    return 0;
}

namespace {

// Medians in binary megabytes, as residentOf converts them from the bytes printed by the child.
struct Resident {
    double rss = 0, peak = 0, pss = 0, file = 0, anon = 0;
};

// Starts up to three fresh processes, so memory kept from an earlier load cannot change the next
// result. Each median is taken for itself, so the figures of one Resident may come from different
// runs and need not add up exactly.
Resident residentOf(const BenchConfig& cfg, const QString& file,
                    const QString& mode = QStringLiteral("--resident")) {
    std::vector<double> rss, peak, pss, mapped, anon;
    for (int i = 0; i < std::min(cfg.runs, 3); ++i) {
        const auto r = bench::runProcess(cfg.selfPath, {mode, file}, 600000);
        const QList<QByteArray> f = r.out.trimmed().split(' ');
        // Six labels and six values make twelve fields; a shorter line would be read past its end
        // below.
        if (r.exitCode != 0 || f.size() < 12)
            throw std::runtime_error("the resident-size run failed: " + r.err.toStdString());
        rss.push_back(f[1].toDouble() / (1024 * 1024));
        peak.push_back(f[3].toDouble() / (1024 * 1024));
        pss.push_back(f[7].toDouble() / (1024 * 1024));
        mapped.push_back(f[9].toDouble() / (1024 * 1024));
        anon.push_back(f[11].toDouble() / (1024 * 1024));
    }
    return {bench::median(rss), bench::median(peak), bench::median(pss), bench::median(mapped),
            bench::median(anon)};
}

} // namespace

void benchMemory(const BenchConfig& cfg, Results& out) {
    // Measured once and used for both files, as the page's own share does not depend on them.
    const Resident empty = residentOf(cfg, QStringLiteral("-"));
    const double emptyRss = empty.rss, emptyPeak = empty.peak;
    // Both shapes of history: many chats, and one chat of many messages.
    const QString files[] = {cfg.file(QStringLiteral("chats-%1mb.json").arg(cfg.sizes().last())),
                             cfg.file(QStringLiteral("one-chat-100000.json"))};
    for (const QString& file : files) {
        // Decides the label of the rows and whether the run with scrolling is made.
        const bool oneChat = file.endsWith(QLatin1String("one-chat-100000.json"));
        const double mb = double(QFileInfo(file).size()) / (1024 * 1024);
        const Resident res = residentOf(cfg, file);
        const double rss = res.rss, peak = res.peak;
        const QString sz = QString::number(mb, 'f', 0) + QStringLiteral(" MB") +
                           (oneChat ? QStringLiteral(" (one chat of 100,000 messages)") : QString());
        // On the small file of a quick run the page's own memory dwarfs the file, so the target
        // is judged on the full run only.
        std::optional<bool> met, peakMet;
        if (!cfg.quick) {
            // For a file of 100 MB the limits are 150 MB after the load and 200 MB at the peak.
            met = rss <= 1.5 * mb;
            peakMet = peak <= 2 * mb;
        }
        out.add({QStringLiteral("Resident memory after loading ") + sz, rss, QStringLiteral("MB"),
                 QStringLiteral("file size"), mb, QStringLiteral("≤ 1.50× file"), met,
                 QStringLiteral("empty page %1 MB; PSS %2 MB; mapped from files %3 MB, the rest %4 MB")
                     .arg(emptyRss, 0, 'f', 0)
                     .arg(res.pss, 0, 'f', 0)
                     .arg(res.file, 0, 'f', 0)
                     .arg(res.anon, 0, 'f', 0)});
        // Must stay directly behind the row it belongs to, because explainLast adds to the last
        // one. With a 100 MB file, 170 MB resident and 60 MB for the empty page, it reports 0.60×
        // the file, 10 MB beyond the file's own size and 20 MB to save. The middle figure is
        // negative if the chats take less than their file.
        if (met && !*met)
            out.explainLast(QStringLiteral("the empty page alone holds %1 MB (%2× the file); the chats "
                                           "%3 MB beyond the file's own %4 MB")
                                .arg(emptyRss, 0, 'f', 0)
                                .arg(emptyRss / mb, 0, 'f', 2)
                                .arg(rss - emptyRss - mb, 0, 'f', 0)
                                .arg(mb, 0, 'f', 0),
                            QStringLiteral("%1 MB less: a smaller empty page or chats kept in less "
                                           "than their file's bytes")
                                .arg(rss - 1.5 * mb, 0, 'f', 0));
        out.add({QStringLiteral("Peak resident memory during the load of ") + sz, peak, QStringLiteral("MB"),
                 QStringLiteral("file size"), mb, QStringLiteral("≤ 2.00× file"), peakMet,
                 QStringLiteral("empty page's peak %1 MB").arg(emptyPeak, 0, 'f', 0)});
        if (oneChat) {
            // A separate set of processes, so the figures after loading are not raised by the
            // scrolling.
            const Resident scrolled = residentOf(cfg, file, QStringLiteral("--resident-scrolled"));
            out.add({QStringLiteral("Resident memory after scrolling through ") + sz, scrolled.rss,
                     QStringLiteral("MB"), QStringLiteral("file size"), mb, QStringLiteral("≤ 1.50× file"),
                     cfg.quick ? std::nullopt : std::optional<bool>(scrolled.rss <= 1.5 * mb),
                     QStringLiteral("from the end to the top in 1,000 painted steps; PSS %1 MB; mapped "
                                    "from files %2 MB, the rest %3 MB")
                         .arg(scrolled.pss, 0, 'f', 0)
                         .arg(scrolled.file, 0, 'f', 0)
                         .arg(scrolled.anon, 0, 'f', 0)});
        }
        // Subtracts the empty page's median from that of the loaded one: 170 MB less 60 MB leaves
        // 110 MB for the chats. It is given for information and has no target.
        out.add({QStringLiteral("Resident memory for the chats alone, ") + sz,
                 rss - emptyRss,
                 QStringLiteral("MB"),
                 QStringLiteral("file size"),
                 mb,
                 {},
                 std::nullopt,
                 QStringLiteral("less the empty page")});
    }
}
