// Start-up of the real application: process start to the first painted window and to the
// chats painted (the list holding every chat of the file painted, and the conversation), as
// the outside probe counts them, with no history and with the largest chat file, offscreen and,
// when the script started one, on an X server (Xvfb).
#include "BenchUtil.h"
#include "Benches.h"
#include "store/ChatFileCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// The first two times count from just before the process is launched; the gap is a duration of its
// own. startMedian returns the same type with medians in the first two fields and the worst run in
// the third.
struct Started {
    double firstPaintMs = 0;
    double chatsPaintedMs = 0;
    double maxGapMs = 0; // the longest UI-thread stall from the first paint to the chats painted
};

// Reads the number after "name " up to the end of its line, so "quillet-max-gap-ns 5200000" gives
// 5200000. A missing name gives -1, which startOnce takes as no report; text that is not a number
// gives 0.
qint64 field(const QByteArray& out, const QByteArray& name) {
    const qsizetype at = out.indexOf(name + ' ');
    if (at < 0)
        return -1;
    return out.mid(at + name.size() + 1).split('\n').value(0).trimmed().toLongLong();
}

// How many chats the list holds once the file is read: the chats painted mean all of them.
int chatsIn(const QString& chatFile) {
    if (chatFile.isEmpty())
        return 0;
    // Decodes the whole file, which is slow for a large one; startOnce therefore keeps the count
    // and does this before its clock starts.
    const auto decoded = ChatFileCodec::decodeFile(bench::readAll(chatFile));
    if (decoded.error)
        throw std::runtime_error("the chat file does not read: " + decoded.error->toStdString());
    return int(decoded.chats.size());
}

// display: empty for offscreen, else the X display to show the window on.
Started startOnce(const BenchConfig& cfg, const QString& chatFile, const QString& display) {
    // Each start gets its own directories, removed when the function returns, so nothing an
    // earlier start wrote there can affect this one. The folders must exist before the chat file
    // is copied in.
    QTemporaryDir tmp;
    const QString data = tmp.filePath(QStringLiteral("data")),
                  config = tmp.filePath(QStringLiteral("config"));
    const QString runtime = tmp.filePath(QStringLiteral("run"));
    QDir().mkpath(data + QStringLiteral("/Quillet"));
    QDir().mkpath(config);
    QDir().mkpath(runtime);
    // Owner-only access is what the XDG rules ask of a runtime directory.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!chatFile.isEmpty() && !QFile::copy(chatFile, data + QStringLiteral("/Quillet/chats.json")))
        throw std::runtime_error("cannot copy the chat file");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    // Loads the probe library into the application's process; the times read below come from what
    // is printed there.
    env.insert(QStringLiteral("LD_PRELOAD"), cfg.probeLib);
    env.insert(QStringLiteral("QUILLET_FIRST_PAINT_PROBE"), QStringLiteral("1"));
    static QString counted;
    static int chatCount = 0;
    // Keeps the count of the last file seen, so the repeated starts of startMedian decode it once.
    // A change of file, including to none, counts anew.
    if (counted != chatFile) {
        chatCount = chatsIn(chatFile);
        counted = chatFile;
    }
    // With no chats the variable is not set here, so the probe gets no number to wait for.
    if (chatCount > 0)
        env.insert(QStringLiteral("QUILLET_FIRST_PAINT_PROBE_CHATS"), QString::number(chatCount));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), tmp.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), runtime);
    // Nothing may leave the machine.
    env.insert(QStringLiteral("QUILLET_OPENAI_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("QUILLET_SEARCH_HOST"), QStringLiteral("127.0.0.1:9"));

    QProcess p;
    p.setProcessEnvironment(env);
    // Taken before start, so the figures include creating the process and loading its libraries.
    const auto t0 = bench::Clock::now();
    p.start(cfg.quilletBinary, {});
    if (!p.waitForStarted(10000))
        throw std::runtime_error("the application did not start");
    // The bench sends no request to quit: a run counts as done when the application exits by
    // itself. After a time-out the process is killed and waited for, so that it is gone before its
    // directories are removed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        throw std::runtime_error("the application painted no chats within 60 s");
    }
    const QByteArray outText = p.readAllStandardOutput();
    const qint64 first = field(outText, "quillet-first-paint-ns");
    const qint64 chats = field(outText, "quillet-chats-painted-ns");
    const qint64 gap = field(outText, "quillet-max-gap-ns");
    if (first < 0 || chats < 0 || gap < 0)
        throw std::runtime_error("no paint reported: " + p.readAllStandardError().toStdString());
    // The probe reports points in time, so the launch time is subtracted, and both must come from
    // the same clock. A launch at 5,000,000,000 ns and a paint at 5,120,000,000 ns give 120 ms.
    // The gap is already a length and is just converted.
    const qint64 startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    return {double(first - startNs) / 1e6, double(chats - startNs) / 1e6, double(gap) / 1e6};
}

// Makes cfg.runs + 1 starts and discards the first. cfg.runs must be at least 1, since the worst
// gap is read from a list that may not be empty.
Started startMedian(const BenchConfig& cfg, const QString& chatFile, const QString& display) {
    startOnce(cfg, chatFile, display); // warms the page cache and the font cache
    std::vector<double> first, chats, gaps;
    for (int i = 0; i < cfg.runs; ++i) {
        const Started s = startOnce(cfg, chatFile, display);
        first.push_back(s.firstPaintMs);
        chats.push_back(s.chatsPaintedMs);
        gaps.push_back(s.maxGapMs);
    }
    // A stall target holds for every run, so the worst run is its figure.
    return {bench::median(first), bench::median(chats), *std::max_element(gaps.begin(), gaps.end())};
}

// Measures the start without history first, because its figures are the baseline of the rows for
// each file. Called once per display, with `where` naming it in the labels.
void rows(const BenchConfig& cfg, Results& out, const QString& display, const QString& where) {
    const Started empty = startMedian(cfg, QString{}, display);
    out.add({QStringLiteral("Start-up to first painted window, no history, ") + where,
             empty.firstPaintMs,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 150 ms"),
             empty.firstPaintMs <= 150,
             {}});
    out.add({QStringLiteral("Start-up to the chats painted, no history, ") + where,
             empty.chatsPaintedMs,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 200 ms"),
             empty.chatsPaintedMs <= 200,
             {}});
    QStringList files{cfg.file(QStringLiteral("chats-%1mb.json").arg(cfg.sizes().last()))};
    // The gigabyte file is opt-in: making it takes minutes.
    if (qEnvironmentVariableIsSet("QUILLET_BENCH_1GB") && !cfg.quick)
        files << cfg.file(QStringLiteral("chats-1000mb.json"));
    // Each file is labelled with its size on disk rather than the number in its name.
    for (const QString& file : files) {
        const double mb = double(QFileInfo(file).size()) / (1024 * 1024);
        const QString sz = QString::number(mb, 'f', 0) + QStringLiteral(" MB history, ") + where;
        const Started full = startMedian(cfg, file, display);
        // Above 500 MB the target for the chats painted rises from 200 to 600 ms, and the stall
        // row further down loses its target. The first-paint target stays at 150 ms for any size.
        const bool giga = mb > 500;
        const double chatsTarget = giga ? 600 : 200;
        out.add({QStringLiteral("Start-up to first painted window, ") + sz,
                 full.firstPaintMs,
                 QStringLiteral("ms"),
                 QStringLiteral("no history"),
                 empty.firstPaintMs,
                 QStringLiteral("≤ 150 ms"),
                 full.firstPaintMs <= 150,
                 {}});
        out.add({QStringLiteral("Start-up to the chats painted (list and the first chat's end), ") + sz,
                 full.chatsPaintedMs,
                 QStringLiteral("ms"),
                 QStringLiteral("no history"),
                 empty.chatsPaintedMs,
                 QStringLiteral("≤ %1 ms").arg(chatsTarget),
                 full.chatsPaintedMs <= chatsTarget,
                 {}});
        // Has to stay between the row above and the stall row below, since explainLast attaches
        // its text to the row added last.
        if (full.chatsPaintedMs > chatsTarget) {
            // What the file's bytes alone cost on these cores, from the page cache as at start-up.
            std::vector<double> reads;
            // The median of three reads keeps one slow read from setting the figure quoted in the
            // explanation.
            for (int i = 0; i < 3; ++i) {
                const auto t0 = bench::Clock::now();
                if (bench::readAll(file).isEmpty())
                    throw std::runtime_error("empty chat file");
                reads.push_back(bench::msSince(t0));
            }
            const double read = bench::median(reads);
            out.explainLast(
                QStringLiteral("reading the file's bytes alone takes %1 ms here in one thread, and the "
                               "start with no history %2 ms")
                    .arg(read, 0, 'f', 0)
                    .arg(empty.chatsPaintedMs, 0, 'f', 0),
                QStringLiteral("painting the list's first screen and the first chat once their bytes are "
                               "checked, the rest of the file read and checked behind them"));
        }
        // For a file above 500 MB `met` has no value, so the row is informational: the table shows
        // a dash and unmet does not count it. For others, one run above 16 ms is enough to miss.
        out.add({QStringLiteral("Longest UI-thread stall, first paint to the chats painted (painting frame "
                                "included), ") +
                     sz,
                 full.maxGapMs, QStringLiteral("ms"), QStringLiteral("no history"), empty.maxGapMs,
                 giga ? QString() : QStringLiteral("≤ 16 ms"),
                 giga ? std::nullopt : std::optional<bool>(full.maxGapMs <= 16),
                 QStringLiteral("worst of %1 runs").arg(cfg.runs)});
    }
}

} // namespace

// The offscreen rows are always measured. The Xvfb rows need a display named in the environment;
// without one a note goes to stderr and the table lacks them, which is not an error.
void benchStartup(const BenchConfig& cfg, Results& out) {
    rows(cfg, out, QString{}, QStringLiteral("offscreen"));
    const QString display = qEnvironmentVariable("QUILLET_BENCH_XVFB_DISPLAY");
    if (!display.isEmpty())
        rows(cfg, out, display, QStringLiteral("Xvfb"));
    else
        std::fprintf(stderr, "bench: no X server (Xvfb) was started: the Xvfb start-up rows are skipped\n");
}
