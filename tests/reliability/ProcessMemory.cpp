#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>

namespace {
// A "Vm…:  1234 kB" line of /proc/self/status, in bytes.
qint64 statusBytes(const QByteArray& field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}
} // namespace

namespace ProcessMemory {

qint64 residentBytes() {
    return statusBytes("VmRSS");
}

Sampler::Sampler() {
    // "5" resets VmHWM to the current resident size (Linux 4.0 and later).
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 Sampler::peakBytes() const {
    return statusBytes("VmHWM");
}

} // namespace ProcessMemory
