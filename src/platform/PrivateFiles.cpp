/*
 * Creates folders and files step by step, with the Unix branch setting modes itself and the other
 * branch leaving the work to Qt. ensureFile runs makePath on the parent folder first, then claims
 * the file name in a single exclusive call.
 */
#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PrivateFiles {

#ifdef Q_OS_UNIX

namespace {

bool isFolder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool makePath(const QString& dir) {
    const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    QString prefix;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        const QByteArray path = QFile::encodeName(prefix);
        // "/a/b" is tried as "/a", then "/a/b". An error other than EEXIST, such as a read-only
        // parent, is tolerated if the folder is there.
        if (::mkdir(path.constData(), 0700) == 0) {
            // mkdir's mode passes through the umask, which may take the owner's bits too.
            if (::chmod(path.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST && !isFolder(path)) {
            return false;
        }
    }
    // EEXIST is also reported for a plain file, so the last component still needs this check.
    return isFolder(QFile::encodeName(clean));
}

bool ensureFile(const QString& path) {
    if (!makePath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL leaves an existing file unopened, with its contents and mode unchanged.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

#else

bool makePath(const QString& dir) {
    return QDir().mkpath(dir);
}

bool ensureFile(const QString& path) {
    if (!makePath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (file.exists())
        return true;
    // If another process takes the name after the check above, NewOnly fails and the second
    // exists() still reports success.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
           file.exists();
}

#endif

} // namespace PrivateFiles
