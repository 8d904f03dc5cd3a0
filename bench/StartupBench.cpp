// Start-up of the real application offscreen: process start to the first painted window,
// with no history and with the largest chat file.
#include "BenchUtil.h"
#include "Benches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

namespace {

double startOnce(const BenchConfig& cfg, const QString& chatFile) {
    QTemporaryDir tmp;
    const QString data = tmp.filePath(QStringLiteral("data")),
                  config = tmp.filePath(QStringLiteral("config"));
    const QString runtime = tmp.filePath(QStringLiteral("run"));
    QDir().mkpath(data + QStringLiteral("/Quillet"));
    QDir().mkpath(config);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!chatFile.isEmpty() && !QFile::copy(chatFile, data + QStringLiteral("/Quillet/chats.json")))
        throw std::runtime_error("cannot copy the chat file");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), cfg.probeLib);
    env.insert(QStringLiteral("QUILLET_FIRST_PAINT_PROBE"), QStringLiteral("1"));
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
    const auto t0 = bench::Clock::now();
    p.start(cfg.quilletBinary, {});
    if (!p.waitForStarted(10000))
        throw std::runtime_error("the application did not start");
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        throw std::runtime_error("the application painted no window within 30 s");
    }
    const QByteArray outText = p.readAllStandardOutput();
    const qsizetype at = outText.indexOf("quillet-first-paint-ns ");
    if (at < 0)
        throw std::runtime_error("no first paint reported: " + p.readAllStandardError().toStdString());
    const qint64 ns = outText.mid(at + 23).split('\n').value(0).trimmed().toLongLong();
    const qint64 startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    return double(ns - startNs) / 1e6;
}

double startMedian(const BenchConfig& cfg, const QString& chatFile) {
    startOnce(cfg, chatFile); // warms the page cache and the font cache
    std::vector<double> v;
    for (int i = 0; i < cfg.runs; ++i)
        v.push_back(startOnce(cfg, chatFile));
    return bench::median(v);
}

} // namespace

void benchStartup(const BenchConfig& cfg, Results& out) {
    const double empty = startMedian(cfg, QString{});
    out.add({QStringLiteral("Start-up to first painted window, no history"),
             empty,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 300 ms"),
             empty <= 300,
             {}});
    const QString big = cfg.file(QStringLiteral("chats-%1mb.json").arg(cfg.sizes().last()));
    const double mb = double(QFileInfo(big).size()) / (1024 * 1024);
    const double full = startMedian(cfg, big);
    out.add({QStringLiteral("Start-up to first painted window, %1 MB history").arg(mb, 0, 'f', 0),
             full,
             QStringLiteral("ms"),
             QStringLiteral("no history"),
             empty,
             QStringLiteral("≤ 300 ms"),
             full <= 300,
             {}});
}
