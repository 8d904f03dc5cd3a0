/*
 * Shared helpers for the benchmarks: waiting on the event loop, reading process and machine
 * figures from /proc, durable file writes and child processes. Waits go through spinUntil, so the
 * UI thread keeps handling events meanwhile. The /proc readers report failure as -1, while the
 * file helpers throw.
 */
#include "BenchUtil.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace bench {

// Takes a copy because it sorts. An even count averages the middle two: {4, 1, 3, 2} gives (2 + 3)
// / 2 = 2.5; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool spinUntil(const std::function<bool()>& pred, int timeoutMs) {
    // The timer only wakes the blocking wait so the deadline is seen.
    QTimer wake;
    wake.start(2);
    const auto t0 = Clock::now();
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling any event, and one met during a late last pass still counts.
    while (!pred()) {
        if (msSince(t0) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void settle(int ms) {
    const auto t0 = Clock::now();
    // The extra second keeps the deadline behind the condition, so the wait ends by elapsed time.
    spinUntil([&] { return msSince(t0) >= ms; }, ms + 1000);
}

static qint64 statusField(const char* name) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon stops a name from matching a longer field that begins with it. A line "VmRSS:
    // 12345 kB" is cut to "12345 kB", and its first word times 1024 gives 12641280 bytes.
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

qint64 residentBytes() {
    return statusField("VmRSS");
}
qint64 peakResidentBytes() {
    return statusField("VmHWM");
}
qint64 residentFileBytes() {
    return statusField("RssFile");
}
qint64 residentAnonBytes() {
    return statusField("RssAnon");
}
qint64 proportionalBytes() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon is part of the match because the file also has fields such as Pss_Anon; 4 is the
    // length of "Pss:".
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

double loadAverage1() {
    QFile f(QStringLiteral("/proc/loadavg"));
    bool ok = false;
    // ok stays false when the file cannot be opened or its first word is no number, and both cases
    // end as -1.
    const double v = f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble(&ok) : 0;
    return ok ? v : -1;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeDurably(const QString& path, const QByteArray& bytes) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // write may accept only part of the bytes, so the loop moves on by what was taken until
        // nothing is left.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("write failed: " + path.toStdString());
        }
        p += n;
        left -= n;
    }
    // The result is kept so that the descriptor is closed before a failure throws.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw std::runtime_error("fsync failed: " + path.toStdString());
}

void replaceDurably(const QString& path, const QByteArray& bytes) {
    // Beside the target, hence on the same file system, which rename needs to swap the file in one
    // step.
    const QString tmp = path + QStringLiteral(".tmp");
    // The data must be on disk before the rename; otherwise a crash could leave path naming a file
    // with incomplete contents.
    writeDurably(tmp, bytes);
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("rename failed: " + path.toStdString());
    // The rename changes the folder's entry, which syncing the file does not cover, so the folder
    // is synced too.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open the folder of " + path.toStdString());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw std::runtime_error("folder fsync failed: " + path.toStdString());
}

// An exitCode of -1 covers a program that did not start, ran out of time or crashed; after a
// timeout the output gathered so far is still returned.
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QStringList& extraEnv) {
    QProcess p;
    if (!extraEnv.isEmpty()) {
        // setEnvironment replaces the whole environment, so the inherited variables are put in
        // first.
        QStringList env = QProcess::systemEnvironment();
        env += extraEnv;
        p.setEnvironment(env);
    }
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to end, so that its remaining output can be read.
        p.waitForFinished(5000);
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace bench
