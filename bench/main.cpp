// The benchmark: runs every measurement on the generated chat files and prints one table.
#include "Benches.h"
#include "platform/LowDelaySockets.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <cstdio>
#include <exception>
#include <functional>

// Runs as one of two kinds of process. With a child option it takes one measurement on the named
// file and returns that function's result as the exit code. Otherwise it fills one BenchConfig,
// passes it to the chosen groups in turn, and lets them all add rows to the same Results. Progress
// goes to stderr and the finished report to stdout, with a copy in the file given by --out. A
// group that throws a standard exception is noted as failed and the next one still runs.
QStringList BenchConfig::sizes() const {
    return quick ? QStringList{QStringLiteral("1")}
                 : QStringList{QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("100")};
}

namespace {

// Searched for byte for byte in an existing output file, so changing it drops the notes kept under
// the old marker at the next --out.
const QByteArray NotesMarker = QByteArrayLiteral("<!-- notes -->");

// The 1, 5 and 15 minute load averages: other work on the machine shows in every figure.
QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    // The first three space-separated fields are kept: "0.52 0.58 0.59 1/467 12345" gives "0.52
    // 0.58 0.59".
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Uses stderr so that redirected stdout holds nothing but the report.
void say(const QString& s) {
    std::fprintf(stderr, "%s\n", qPrintable(s));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    installLowDelaySockets();
    // Qt reads this variable while QApplication is constructed, so it has to be set before that. A
    // platform the caller chose is kept; offscreen needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Moves the writable standard paths to test locations, away from the user's own settings and
    // data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillet"));

    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOption({QStringLiteral("data"), QStringLiteral("Folder of the generated chat files."),
                   QStringLiteral("dir")});
    cli.addOption({QStringLiteral("runs"), QStringLiteral("Runs per figure (median)."), QStringLiteral("n"),
                   QStringLiteral("5")});
    cli.addOption(
        {QStringLiteral("out"), QStringLiteral("Write the table (Markdown) here."), QStringLiteral("file")});
    cli.addOption({QStringLiteral("quick"), QStringLiteral("Smoke run: the 1 MB file and short scenarios.")});
    cli.addOption({QStringLiteral("only"),
                   QStringLiteral("Comma-separated groups: files,view,list,startup,memory,wire,long,search."),
                   QStringLiteral("groups")});
    cli.addOption({QStringLiteral("resident"),
                   QStringLiteral("Child run: resident size after loading a file."), QStringLiteral("file")});
    cli.addOption({QStringLiteral("resident-scrolled"),
                   QStringLiteral("Child run: resident size after loading a file and scrolling its chat."),
                   QStringLiteral("file")});
    cli.addOption({QStringLiteral("import-peak"),
                   QStringLiteral("Child run: peak resident size of importing a file."),
                   QStringLiteral("file")});
    // Ends the process itself on --help or an unknown option.
    cli.process(app);
    // The child runs are handled before --data is checked, so a child needs only its own file.
    if (cli.isSet(QStringLiteral("resident")))
        return childResident(cli.value(QStringLiteral("resident")));
    if (cli.isSet(QStringLiteral("resident-scrolled")))
        return childResidentScrolled(cli.value(QStringLiteral("resident-scrolled")));
    if (cli.isSet(QStringLiteral("import-peak")))
        return childImportPeak(cli.value(QStringLiteral("import-peak")));

    BenchConfig cfg;
    cfg.dataDir = cli.value(QStringLiteral("data"));
    // Text that is no number reads as 0, so "abc", "0" and "-3" all become one run.
    cfg.runs = std::max(1, cli.value(QStringLiteral("runs")).toInt());
    cfg.quick = cli.isSet(QStringLiteral("quick"));
    cfg.selfPath = QCoreApplication::applicationFilePath();
    cfg.pyScript = QStringLiteral(QUILLET_BENCH_SOURCE "/py_baseline.py");
    cfg.quilletBinary = QStringLiteral(QUILLET_BINARY);
    cfg.probeLib = QStringLiteral(QUILLET_PROBE);
    if (cfg.dataDir.isEmpty()) {
        say(QStringLiteral("--data is required"));
        // 2 means wrong usage; 1 is left for a failed group.
        return 2;
    }
    // Without SkipEmptyParts an absent --only would give a list of one empty name, and no group
    // would match it.
    const QStringList only = cli.value(QStringLiteral("only")).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Read before the first group, so the benchmark's own work is not in this figure.
    const QString loadBefore = loadAverage();
    const QString startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    Results results;
    QStringList failures;
    // Groups run in this order, whatever the order of names in --only.
    const std::pair<const char*, std::function<void(const BenchConfig&, Results&)>> groups[] = {
        {"files", benchFiles},
        {"view", benchView},
        {"list", benchChatList},
        {"startup", benchStartup},
        {"memory", benchMemory},
        {"wire", benchWire},
        {"long", benchLongText},
        {"search", benchSearch},
        {"markdown", benchMarkdown},
        {"stream", benchStream},
        {"find", benchFind},
        {"import", benchImport},
        {"attachments", benchAttachments},
        {"sync", benchSync},
        {"save", benchSave},
    };
    for (const auto& [name, run] : groups) {
        // "save" is a part of "files", on its own only when asked for.
        const bool asked = only.isEmpty() ? qstrcmp(name, "save") != 0 : only.contains(QLatin1String(name));
        if (!asked)
            continue;
        say(QStringLiteral("bench: %1 ...").arg(QLatin1String(name)));
        try {
            run(cfg, results);
        } catch (const std::exception& e) {
            failures += QStringLiteral("%1: %2").arg(QLatin1String(name), QString::fromUtf8(e.what()));
            say(QStringLiteral("bench: %1 failed: %2").arg(QLatin1String(name), QString::fromUtf8(e.what())));
        }
    }

    // Each arg call fills the lowest placeholders left, so the calls must follow the numbering.
    // The closing load average is read here, after the last group.
    QString text =
        QStringLiteral("Run %1 on %2, %3 cores; median of %4 runs%5; load average %6 at the start, "
                       "%7 at the end.\n\n")
            .arg(startedAt, QSysInfo::prettyProductName())
            .arg(QThread::idealThreadCount())
            .arg(cfg.runs)
            .arg(cfg.quick ? QStringLiteral(", quick run") : QString(), loadBefore, loadAverage());
    text += results.markdown();
    for (const QString& f : failures)
        text += QStringLiteral("\nFAILED %1\n").arg(f);
    // Rows without a target count in neither number: one met, one missed and one without a target
    // give "1 of 2". A missed target leaves the exit code alone.
    text += QStringLiteral("\n%1 of %2 targets met.\n")
                .arg(std::count_if(results.rows().begin(), results.rows().end(),
                                   [](const ResultRow& r) { return r.met && *r.met; }))
                .arg(std::count_if(results.rows().begin(), results.rows().end(),
                                   [](const ResultRow& r) { return r.met.has_value(); }));
    std::printf("%s", text.toUtf8().constData());
    if (cli.isSet(QStringLiteral("out"))) {
        QFile f(cli.value(QStringLiteral("out")));
        // What a person wrote below the marker about an earlier run stays.
        QByteArray notes;
        // The old content must be read before the truncating open below erases it. A file that
        // does not exist yet, or has no marker, leaves the notes empty.
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray old = f.readAll();
            if (const qsizetype at = old.indexOf(NotesMarker); at >= 0)
                notes = "\n" + old.mid(at);
            // A QFile that is still open cannot be opened again in another mode.
            f.close();
        }
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray("# Benchmark results\n\n") + text.toUtf8() + notes);
    }
    return failures.isEmpty() ? 0 : 1;
}
