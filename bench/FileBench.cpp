// Load, save and the UI-thread stall during both, beside Python and the raw file floor.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "PaintWatch.h"
#include "store/ChatFileStore.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <stdexcept>

namespace {

void awaitSave(MainPage& page) {
    bool done = false;
    [](MainPage* p, bool* d) -> QCoro::Task<> {
        co_await p->SaveChatsAsync();
        *d = true;
    }(&page, &done);
    if (!bench::spinUntil([&] { return done; }, 300000))
        throw std::runtime_error("a save did not finish");
}

double python(const BenchConfig& cfg, const QStringList& args) {
    const auto r = bench::runProcess(QStringLiteral("python3"), QStringList{cfg.pyScript} + args, 1800000);
    bool ok = false;
    const double ms = r.out.trimmed().toDouble(&ok);
    if (r.exitCode != 0 || !ok)
        throw std::runtime_error("python baseline failed: " + r.err.toStdString());
    return ms;
}

// Runs the page's own load of its chat file again, into an emptied model, and waits for it.
void awaitLoad(MainPage& page) {
    bool done = false;
    [](MainPage* p, bool* d) -> QCoro::Task<> {
        co_await p->LoadChatsAsync();
        *d = true;
    }(&page, &done);
    if (!bench::spinUntil([&] { return done; }, 300000))
        throw std::runtime_error("a load did not finish");
}

// The store's own read and parse of the chat file into chats, on a worker as the page runs it.
double modelLoadMs(const QString& dataDir) {
    const ChatFileStore store(dataDir);
    const auto t0 = bench::Clock::now();
    QFuture<ChatFileStore::Loaded> reading = QtConcurrent::run([store] { return store.load(); });
    // The watcher's signal wakes the event loop the moment the worker is done.
    QFutureWatcher<ChatFileStore::Loaded> watcher;
    watcher.setFuture(reading);
    if (!bench::spinUntil([&] { return reading.isFinished(); }, 300000))
        throw std::runtime_error("the store's load did not finish");
    const double ms = bench::msSince(t0);
    const ChatFileStore::Loaded loaded = reading.result();
    if (loaded.content.error || loaded.content.chats.size() < 2)
        throw std::runtime_error("the store's load failed");
    return ms;
}

// The longest gap of the heartbeat while nothing runs: what the machine itself adds.
double idleGapMs(int ms) {
    Heartbeat hb;
    hb.start();
    bench::settle(ms);
    hb.stop();
    return hb.maxGapMs();
}

} // namespace

namespace {

// withLoads: the load rows and the baselines beside the save; without them only the saves and
// their floors are timed (the "save" group).
void runFiles(const BenchConfig& cfg, Results& out, bool withLoads) {
    const QStringList sizes = cfg.sizes();
    for (const QString& size : sizes) {
        const QString file = cfg.file(QStringLiteral("chats-%1mb.json").arg(size));
        const double mb = double(QFileInfo(file).size()) / (1024 * 1024);
        const QString sz = QString::number(mb, 'f', mb < 10 ? 1 : 0) + QStringLiteral(" MB");
        const bool largest = size == sizes.last();

        std::vector<double> models, loads, painted, loadStalls, saves, saveStalls;
        auto bp = std::make_unique<BenchPage>(file);
        MainPage& page = bp->create();
        if (!bp->waitLoaded())
            throw std::runtime_error("the first load did not finish");
        PaintWatch paints(&page);
        Heartbeat hb;
        for (int i = 0; withLoads && i < cfg.runs; ++i) {
            // The model read before is dropped untimed; the load then runs as at start-up:
            // read, parse, fill the model, show the first chat and the list.
            page.allChats.clear();
            page.currentChatIndex = -1;
            page.RefreshChatsList();
#if defined(__GLIBC__)
            // At start-up the heap holds no freed model; without this, the allocator merges
            // the dropped model's chunks at the UI thread's next large allocation, inside the
            // timed load.
            malloc_trim(0);
#endif
            bench::settle(50);
            hb.start();
            const auto t0 = bench::Clock::now();
            awaitLoad(page);
            loads.push_back(bench::msSince(t0));
            // The frame that paints the loaded list and chat is part of the load.
            if (!paints.waitPainted())
                throw std::runtime_error("the loaded chats were not painted");
            painted.push_back(bench::msSince(t0));
            hb.stop();
            loadStalls.push_back(hb.maxGapMs());
            if (page.chatCount() < 2 || !page.Current())
                throw std::runtime_error("the load did not read the chats");
            models.push_back(modelLoadMs(bp->dataDir()));
        }
        // The floors write the very bytes that the save writes, beside the page's folder on the
        // same file system, each right before a save: both meet the disk in the same state.
        awaitSave(bp->page());
        const QByteArray bytes = bench::readAll(bp->chatsPath());
        QTemporaryDir rawDir;
        const QString rawPath = rawDir.filePath(QStringLiteral("raw.json"));
        // Its own file: the replace floor, like the save, renames over the file it wrote before.
        const QString replacedPath = rawDir.filePath(QStringLiteral("replaced.json"));
        bench::replaceDurably(replacedPath, bytes);
        std::vector<double> reads, writes, replaces;
        std::vector<double> pairRatios;
        for (int i = 0; i < cfg.runs; ++i) {
            // The floor the save is held against comes right before it.
            auto t0 = bench::Clock::now();
            bench::writeDurably(rawPath, bytes);
            writes.push_back(bench::msSince(t0));
            t0 = bench::Clock::now();
            bench::replaceDurably(replacedPath, bytes);
            replaces.push_back(bench::msSince(t0));
            hb.start();
            t0 = bench::Clock::now();
            awaitSave(bp->page());
            saves.push_back(bench::msSince(t0));
            pairRatios.push_back(saves.back() / std::max(1e-3, replaces.back()));
            hb.stop();
            saveStalls.push_back(hb.maxGapMs());
        }
        bp.reset();
        for (int i = 0; withLoads && i < cfg.runs; ++i) {
            const auto t0 = bench::Clock::now();
            const QByteArray back = bench::readAll(file);
            reads.push_back(bench::msSince(t0));
            if (back.isEmpty())
                throw std::runtime_error("empty chat file");
        }
        const QString runs = QString::number(cfg.runs);
        const double pyLoad = withLoads ? python(cfg, {QStringLiteral("load"), file, runs}) : 0;
        const double pyDump = withLoads ? python(cfg, {QStringLiteral("save"), file, rawPath, runs}) : 0;
        const double pyDumps = withLoads ? python(cfg, {QStringLiteral("dumps"), file, rawPath, runs}) : 0;

        const double model = bench::median(models), load = bench::median(loads), save = bench::median(saves);
        const double rawRead = bench::median(reads), rawWrite = bench::median(writes);
        const double rawReplace = bench::median(replaces);
        const auto row = [&](QString what, double figure, QString baseName, double base, QString target,
                             std::optional<bool> met, QString note = {}) {
            out.add({std::move(what), figure, QStringLiteral("ms"), std::move(baseName), base,
                     std::move(target), met, std::move(note)});
        };
        const QString loadWhat =
            QStringLiteral("Load ") + sz + QStringLiteral(": read and parse into the model");
        if (withLoads) {
            row(loadWhat, model, QStringLiteral("python json.load"), pyLoad, QStringLiteral("≤ 0.50× python"),
                model <= 0.5 * pyLoad);
            row(loadWhat, model, QStringLiteral("raw read (floor)"), rawRead, {}, std::nullopt);
            row(QStringLiteral("Load ") + sz + QStringLiteral(" by the page, until the first chat is shown"),
                load, QStringLiteral("python json.load"), pyLoad, {}, std::nullopt);
            row(QStringLiteral("Load ") + sz +
                    QStringLiteral(" by the page, until the list and the chat are painted"),
                bench::median(painted), QStringLiteral("raw read (floor)"), rawRead, {}, std::nullopt);
        }
        const QString saveWhat =
            QStringLiteral("Save ") + sz + QStringLiteral(": snapshot, serialise, write, fsync, replace");
        // Each save over the floor timed right before it, so a disk that slows down between
        // runs moves both alike.
        const double pairRatio = bench::median(pairRatios);
        row(saveWhat, save, QStringLiteral("safe replace (floor): temp write+fsync, rename, folder fsync"),
            rawReplace, QStringLiteral("≤ 1.10× safe replace"), pairRatio <= 1.1,
            QStringLiteral("each save over the floor right before it: median %1×").arg(pairRatio, 0, 'f', 2));
        if (pairRatio > 1.1) {
            // What the run can tell: the excess against the floor's own spread from run to run
            // (the disk's), and the other work on the machine.
            const auto [least, most] = std::minmax_element(replaces.begin(), replaces.end());
            const double excess = save - rawReplace, spread = *most - *least;
            out.explainLast(
                QStringLiteral(
                    "%1 ms beyond the same bytes' replace (the snapshot, the encoding, the handing "
                    "over to the worker and back); the replace itself ranged %2-%3 ms over its %4 "
                    "runs, %5; load average %6")
                    .arg(excess, 0, 'f', 1)
                    .arg(*least, 0, 'f', 1)
                    .arg(*most, 0, 'f', 1)
                    .arg(replaces.size())
                    .arg(excess < spread ? QStringLiteral("wider than the excess, so this run cannot tell "
                                                          "the save's own cost from the disk's spread")
                                         : QStringLiteral("less than the excess"))
                    .arg(bench::loadAverage1(), 0, 'f', 1));
        }
        row(saveWhat, save, QStringLiteral("raw write+fsync"), rawWrite, {}, std::nullopt);
        if (withLoads) {
            row(saveWhat, save, QStringLiteral("python json.dump+flush+fsync"), pyDump, {}, std::nullopt);
            row(saveWhat, save, QStringLiteral("python json.dumps+write+fsync"), pyDumps, {}, std::nullopt);
        }
        if (largest) {
            // The target holds for every run, so the worst run is the figure.
            const double idle = idleGapMs(2000);
            const double worstSave = *std::max_element(saveStalls.begin(), saveStalls.end());
            if (withLoads) {
                const double worstLoad = *std::max_element(loadStalls.begin(), loadStalls.end());
                row(QStringLiteral("Longest UI-thread stall, load ") + sz +
                        QStringLiteral(", the frame painting the chats included"),
                    worstLoad, QStringLiteral("idle heartbeat"), idle, QStringLiteral("≤ 16 ms"),
                    worstLoad <= 16,
                    QStringLiteral("worst of %1 runs; median %2 ms")
                        .arg(loadStalls.size())
                        .arg(bench::median(loadStalls), 0, 'f', 1));
                if (worstLoad > 16)
                    out.explainLast(QStringLiteral("the idle event loop alone gaps %1 ms on these cores; the "
                                                   "load's worst gap is %2 ms above that")
                                        .arg(idle, 0, 'f', 1)
                                        .arg(worstLoad - idle, 0, 'f', 1));
            }
            row(QStringLiteral("Longest UI-thread stall, save ") + sz, worstSave,
                QStringLiteral("idle heartbeat"), idle, QStringLiteral("≤ 16 ms"), worstSave <= 16,
                QStringLiteral("worst of %1 runs; median %2 ms")
                    .arg(saveStalls.size())
                    .arg(bench::median(saveStalls), 0, 'f', 1));
        }
    }
}

} // namespace

void benchFiles(const BenchConfig& cfg, Results& out) {
    runFiles(cfg, out, true);
}

void benchSave(const BenchConfig& cfg, Results& out) {
    runFiles(cfg, out, false);
}
