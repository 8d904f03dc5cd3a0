/*
 * Helpers the tests share: they load the test certificate and key, run the event loop until a
 * condition holds, send key events, prepare folders and environment for a started program, and
 * block writes to a path. Waiting has to run the loop, since timers, sockets and queued calls on
 * that thread make no progress otherwise.
 */
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTest>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

static QByteArray readData(const char* name) {
    QFile f(QStringLiteral(QUILLET_TEST_DATA "/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QSslCertificate testCertificate() {
    return QSslCertificate(readData("test-cert.pem"), QSsl::Pem);
}
QSslKey testPrivateKey() {
    return QSslKey(readData("test-key.pem"), QSsl::Rsa, QSsl::Pem);
}

// The condition is tested before any event runs, so one that already holds returns at once. It is
// tested again after the deadline, so a change made in the last turn still counts. The time is
// checked only between turns, so a slow handler can overrun it.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns immediately when nothing is pending; this pause keeps the loop
        // from spinning.
        QTest::qWait(1);
    }
    return true;
}

void typeText(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        const int key = c == u' ' ? Qt::Key_Space : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        // Sent directly to the widget and handled before the call returns, so neither focus nor a
        // turn of the event loop is needed.
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}

QProcessEnvironment programEnvironment(const QString& root) {
    const QDir dir(root);
    for (const char* sub : {"data", "config", "run"})
        dir.mkpath(QString::fromLatin1(sub));
    // XDG_RUNTIME_DIR is required to be accessible to its owner alone, mode 0700.
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool setImmutableFlag(const QString& path, bool on) {
#ifdef __linux__
    // Read-only access is enough for the flag calls, and an immutable file could not be opened for
    // writing to clear the flag. O_NONBLOCK keeps the open from hanging on a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so the file's others survive.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#else
    Q_UNUSED(path);
    Q_UNUSED(on);
    return false;
#endif
}

bool setWriteProtected(const QString& path, bool refuse) {
#ifdef __linux__
    // Root writes through any mode; the immutable flag stops it (where the file system has one).
    if (geteuid() == 0)
        return setImmutableFlag(path, refuse);
#endif
    // A folder stays searchable, so what is in it can still be read.
    QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (QFileInfo(path).isDir())
        readable |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    // Replaces the whole mode: a file at 0644 becomes 0400 when refused and 0600 when released,
    // not 0644 again. A folder goes to 0500 and 0700.
    return QFile::setPermissions(path, refuse ? readable
                                              : readable | QFileDevice::WriteOwner | QFileDevice::WriteUser);
}

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
