// The import of another client's conversations export: its reading beside Python's json.load
// of the same file, and the peak memory of a process that only imports it.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "platform/ContentDialog.h"
#include "store/ChatImport.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>
#include <cstdio>
#include <stdexcept>

namespace {

// Takes the first visible ContentDialog among the top-level windows, or null if there is none.
// pageImport polls it until the import's question appears.
ContentDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ContentDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

struct PageImport {
    // The UI thread's longest gap: from the menu's choice until the dialog shows, and from
    // «Добавить» until the save has ended.
    double stallAsking = 0;
    double stallAdding = 0;
    double shown = 0; // until the dialog says what was found
    double added = 0; // from «Добавить» until the chats are in the list and saved
};

// The import as the user makes it, on a page with an empty history.
PageImport pageImport(const QString& file, size_t chats) {
    BenchPage bp{QString()};
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the page did not load");
    // Answers the file choice at once, so the measured times hold no wait for a user.
    page.chooseFile = [file](const MainPage::FileChoice&) { return file; };
    // The page may hold chats before the import, so the wait further down compares the growth of
    // the list and not its length.
    const int before = page.chatCount();
    bench::settle(200);
    PageImport out;
    Heartbeat hb;
    // Started before the call, so work that ImportChatsAsync does before it first returns counts
    // as a gap too.
    hb.start();
    auto t0 = bench::Clock::now();
    page.ImportChatsAsync();
    ContentDialog* dialog = nullptr;
    // The condition also stores the dialog it found, which is clicked later.
    if (!bench::spinUntil([&] { return (dialog = openDialog()) != nullptr; }, 300000))
        throw std::runtime_error("the import asked nothing");
    // Read before the settling below, so that the fixed wait counts towards the stall only and not
    // towards this time.
    out.shown = bench::msSince(t0);
    // The dialog's first frame is part of its showing.
    bench::settle(100);
    hb.stop();
    out.stallAsking = hb.maxGapMs();
    // start() clears the largest gap, so the second stage is not charged with a stall of the
    // first.
    hb.start();
    t0 = bench::Clock::now();
    dialog->primaryButton()->click();
    // The growth must equal the number of chats exactly. If the page adds fewer or more, the wait
    // runs out and the bench fails.
    if (!bench::spinUntil([&] { return size_t(page.chatCount() - before) == chats; }, 300000))
        throw std::runtime_error("the import added nothing");
    bool saved = false;
    // The pointers are parameters and not captures: a coroutine copies its parameters into its
    // frame, while captures would die with the temporary lambda at the end of this statement. The
    // flag reports completion to the loop below.
    [](MainPage* p, bool* d) -> QCoro::Task<> {
        co_await p->FlushSavesAsync();
        *d = true;
    }(&page, &saved);
    if (!bench::spinUntil([&] { return saved; }, 300000))
        throw std::runtime_error("the import's save did not finish");
    out.added = bench::msSince(t0);
    // So is the frame that paints the grown list.
    bench::settle(100);
    hb.stop();
    out.stallAdding = hb.maxGapMs();
    return out;
}

} // namespace

// Runs in a process of its own, started by benchImport with --import-peak. A peak never falls
// while a process lives, so a second import in the same process could not be measured apart from
// the first.
int childImportPeak(const QString& file) {
    const qint64 before = bench::peakResidentBytes();
    const ChatImport::Found found = ChatImport::readFile(file);
    // A file that yields no chats counts as a failure too; the parent throws on the non-zero exit
    // code.
    if (found.error || found.chats.empty())
        return 2;
    // benchImport splits this line at spaces and reads fields 1 and 3, so the order of words and
    // numbers must stay in step with it.
    std::printf("before %lld peak %lld chats %zu\n", (long long)before, (long long)bench::peakResidentBytes(),
                found.chats.size());
    std::fflush(stdout);
    return 0;
}

// Measures the bare read against Python first, then the import through the page, then the memory
// in child processes. A failure in one stage throws, and the later ones do not run.
void benchImport(const BenchConfig& cfg, Results& out) {
    const QString file = cfg.file(cfg.quick ? QStringLiteral("conversations-2mb.json")
                                            : QStringLiteral("conversations-200mb.json"));
    if (!QFileInfo(file).isFile())
        throw std::runtime_error("no file " + file.toStdString());
    const double mb = double(QFileInfo(file).size()) / (1024 * 1024);
    const QString sz = QStringLiteral("%1 MB").arg(mb, 0, 'f', 0);

    std::vector<double> ms;
    size_t chats = 0;
    for (int i = 0; i < cfg.runs; ++i) {
        const auto t0 = bench::Clock::now();
        const ChatImport::Found found = ChatImport::readFile(file);
        // Taken while the result is still alive, so freeing the chats is not part of the time.
        ms.push_back(bench::msSince(t0));
        if (found.error)
            throw std::runtime_error("the import failed: " + found.error->toStdString());
        // The last run's count names the row and tells pageImport how many chats to wait for.
        chats = found.chats.size();
    }
    const auto py =
        bench::runProcess(QStringLiteral("python3"),
                          {cfg.pyScript, QStringLiteral("load"), file, QString::number(cfg.runs)}, 1800000);
    bool ok = false;
    const double pyMs = py.out.trimmed().toDouble(&ok);
    if (py.exitCode != 0 || !ok)
        throw std::runtime_error("python baseline failed: " + py.err.toStdString());
    out.add({QStringLiteral("Import of a %1 conversations export (%2 chats), read on a worker")
                 .arg(sz)
                 .arg(chats),
             bench::median(ms), QStringLiteral("ms"), QStringLiteral("python json.load"), pyMs, QString(),
             std::nullopt, QStringLiteral("read, parsed and made into chats")});

    const PageImport byPage = pageImport(file, chats);
    out.add({QStringLiteral("Import of a %1 conversations export by the page, until it says what it found")
                 .arg(sz),
             byPage.shown, QStringLiteral("ms"), QString(), 0, QString(), std::nullopt, QString()});
    out.add({QStringLiteral(
                 "Import of a %1 conversations export by the page, from «Добавить» to the end of its save")
                 .arg(sz),
             byPage.added, QStringLiteral("ms"), QString(), 0, QString(), std::nullopt, QString()});
    // A heartbeat with no import running shows the gaps that the timer and the system cause by
    // themselves. It stands beside the stalls for comparison; the target is judged on the stall
    // alone.
    Heartbeat idle;
    idle.start();
    bench::settle(2000);
    idle.stop();
    const std::pair<const char*, double> stalls[] = {
        {"until the dialog shows what was found", byPage.stallAsking},
        {"from «Добавить» to the end of its save", byPage.stallAdding}};
    for (const auto& [when, stall] : stalls)
        out.add({QStringLiteral("Longest UI-thread stall, import of %1 by the page, %2")
                     .arg(sz, QString::fromUtf8(when)),
                 stall, QStringLiteral("ms"), QStringLiteral("idle heartbeat"), idle.maxGapMs(),
                 QStringLiteral("≤ 16 ms"), stall <= 16, QStringLiteral("the frames that follow included")});

    std::vector<double> peaks;
    double base = 0;
    for (int i = 0; i < std::min(cfg.runs, 3); ++i) {
        const auto r = bench::runProcess(cfg.selfPath, {QStringLiteral("--import-peak"), file}, 600000);
        // "before 1000 peak 5000 chats 7" splits into six fields, with the baseline in f[1] and
        // the peak in f[3].
        const QList<QByteArray> f = r.out.trimmed().split(' ');
        if (r.exitCode != 0 || f.size() < 4)
            throw std::runtime_error("the import's memory run failed: " + r.err.toStdString());
        base = f[1].toDouble() / (1024 * 1024);
        peaks.push_back(f[3].toDouble() / (1024 * 1024));
    }
    // What the import adds to the process: the bare program's own heap is not the read's.
    const double peak = bench::median(peaks);
    // For a 200 MB file, a peak of 400 MB over a base of 60 MB gives 340 MB, which meets the limit
    // of 400 MB.
    out.add({QStringLiteral("Peak resident memory added by the import of ") + sz, peak - base,
             QStringLiteral("MB"), QStringLiteral("file size"), mb, QStringLiteral("≤ 2.00× file"),
             peak - base <= 2 * mb,
             QStringLiteral("the process's peak %1 MB, %2 MB before it")
                 .arg(peak, 0, 'f', 0)
                 .arg(base, 0, 'f', 0)});
}
