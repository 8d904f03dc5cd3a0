#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v);

// Runs the event loop until pred() holds or the time runs out; returns pred().
bool spinUntil(const std::function<bool()>& pred, int timeoutMs);
// Runs the event loop for about ms milliseconds.
void settle(int ms);

// Resident and peak resident size of this process in bytes (/proc/self/status).
qint64 residentBytes();
qint64 peakResidentBytes();
// Of the resident size: the pages mapped from files (libraries, mapped files) and the rest.
qint64 residentFileBytes();
qint64 residentAnonBytes();
// The proportional set size (shared pages divided among their users), from smaps_rollup.
qint64 proportionalBytes();

// The one-minute load average (/proc/loadavg), or -1: other work on the machine shows in it.
double loadAverage1();

QByteArray readAll(const QString& path);
// Writes bytes, flushes and fsyncs; throws std::runtime_error on failure.
void writeDurably(const QString& path, const QByteArray& bytes);
// The safe replace without any serialising: bytes to a temporary file beside path, fsync,
// rename over path, fsync of the folder; throws std::runtime_error on failure.
void replaceDurably(const QString& path, const QByteArray& bytes);

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program to its end (killed after timeoutMs).
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs,
                         const QStringList& extraEnv = {});

} // namespace bench
