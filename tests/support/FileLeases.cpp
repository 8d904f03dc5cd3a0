#include "FileLeases.h"

#include <QFile>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QList<QByteArray> linesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
}

} // namespace

bool leaseHeld(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // "1: LEASE  ACTIVE    READ 1234 fe:00:5678 0 EOF": the device and inode, then the owner.
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
    const QByteArray pid = ' ' + QByteArray::number(::getpid()) + ' ';
    for (const QByteArray& line : linesOf(QStringLiteral("/proc/locks")))
        if (line.contains("LEASE") && line.contains(inode) && line.contains(pid))
            return true;
    return false;
}

bool mapsDeletedFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path) + " (deleted)";
    for (const QByteArray& line : linesOf(QStringLiteral("/proc/self/maps")))
        if (line.endsWith(name))
            return true;
    return false;
}

qint64 residentOfMappedFile(const QString& path) {
    const QByteArray name = ' ' + QFile::encodeName(path);
    qint64 out = -1;
    bool inside = false;
    for (const QByteArray& line : linesOf(QStringLiteral("/proc/self/smaps"))) {
        // A mapping's own line starts with its range in lower-case hex; its fields with a name.
        if (!line.isEmpty() && QByteArray("0123456789abcdef").contains(line[0])) {
            inside = line.endsWith(name) || line.endsWith(name + " (deleted)");
        } else if (inside && line.startsWith("Rss:")) {
            out = std::max<qint64>(out, 0) + line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return out;
}
