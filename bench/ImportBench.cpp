// The import of another client's conversations export: its reading beside Python's json.load
// of the same file, and the peak memory of a process that only imports it.
#include "BenchUtil.h"
#include "Benches.h"
#include "store/ChatImport.h"

#include <QFileInfo>
#include <cstdio>
#include <stdexcept>

int childImportPeak(const QString& file) {
    const qint64 before = bench::peakResidentBytes();
    const ChatImport::Found found = ChatImport::readFile(file);
    if (found.error || found.chats.empty())
        return 2;
    std::printf("before %lld peak %lld chats %zu\n", (long long)before, (long long)bench::peakResidentBytes(),
                found.chats.size());
    std::fflush(stdout);
    return 0;
}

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
        ms.push_back(bench::msSince(t0));
        if (found.error)
            throw std::runtime_error("the import failed: " + found.error->toStdString());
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

    std::vector<double> peaks;
    double base = 0;
    for (int i = 0; i < std::min(cfg.runs, 3); ++i) {
        const auto r = bench::runProcess(cfg.selfPath, {QStringLiteral("--import-peak"), file}, 600000);
        const QList<QByteArray> f = r.out.trimmed().split(' ');
        if (r.exitCode != 0 || f.size() < 4)
            throw std::runtime_error("the import's memory run failed: " + r.err.toStdString());
        base = f[1].toDouble() / (1024 * 1024);
        peaks.push_back(f[3].toDouble() / (1024 * 1024));
    }
    const double peak = bench::median(peaks);
    out.add({QStringLiteral("Peak resident memory during the import of ") + sz, peak, QStringLiteral("MB"),
             QStringLiteral("file size"), mb, QStringLiteral("≤ 2.00× file"), peak <= 2 * mb,
             QStringLiteral("the process's peak before it: %1 MB").arg(base, 0, 'f', 0)});
}
