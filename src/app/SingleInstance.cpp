#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kLaunch = "launch ";
const QByteArray kTaken = "ok\n";

#ifdef Q_OS_UNIX

// A folder this user alone can enter: a folder itself (not a link to one), the user's, mode 0700.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// The runtime folder when it is the user's alone; otherwise a folder of ours in the shared
// temporary folder. Its name is predictable, so it is made in one step with its mode and then
// checked: a folder someone else made there first (or a link) is never used. Empty when there
// is no such folder.
QString socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return runtime;
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("quillet-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(own);
    if (::mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken the owner's bits; the folder is opened without following a
        // link, so it is the one just made.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::fchmod(fd, 0700);
            ::close(fd);
        }
    }
    return isPrivateFolder(own) ? own : QString();
}

#endif

// The data folder's name among others in the runtime folder.
QString instanceName(const QString& dataDir) {
    const QByteArray id =
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("quillet-") + QString::fromLatin1(id);
}

// The lock lives beside the socket, in a folder of this machine's user: a lock in the data
// folder would travel with it to another machine by a sync engine, and stop Quillet there.
QString lockPath(const QString& dataDir) {
#ifdef Q_OS_UNIX
    const QString folder = socketFolder();
    if (!folder.isEmpty())
        return QDir(folder).filePath(instanceName(dataDir) + QStringLiteral(".lock"));
#endif
    return QDir(dataDir).filePath(QStringLiteral("quillet.lock"));
}

QString socketName(const QString& dataDir) {
    const QString name = instanceName(dataDir);
#ifdef Q_OS_UNIX
    // Never a name in a folder that others can write to: they could take or spoof it.
    const QString folder = socketFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(name + QStringLiteral(".sock"));
#else
    return name;
#endif
}

// The launch line's arguments, or nothing when the line is not exactly a launch.
std::optional<QString> readLaunch(const QByteArray& line) {
    if (!line.startsWith(kLaunch))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(line.mid(kLaunch.size()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString arguments = utf8(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return arguments;
}

void drop(QLocalSocket* socket) {
    socket->abort();
    socket->deleteLater();
}

} // namespace

SingleInstance::SingleInstance(const QString& dataDir, QObject* parent)
    : QObject(parent), m_serverName(socketName(dataDir)), m_lock(lockPath(dataDir)) {
    // A lock is stale only when its process is gone, never because it is old.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
#ifdef Q_OS_UNIX
    // QLockFile creates its file 0666 less the umask; this one is the user's alone (0600). Any
    // file another thread makes meanwhile only comes out stricter.
    const mode_t umask = ::umask(077);
    const bool locked = m_lock.tryLock(0);
    ::umask(umask);
#else
    const bool locked = m_lock.tryLock(0);
#endif
    if (!locked && m_lock.error() == QLockFile::LockFailedError)
        return false;
    // Without a folder of the user's own there is no socket: the program runs unreachable.
    if (m_serverName.isEmpty())
        return true;
    // The lock is ours, so a socket left under the name is from a process that is gone.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!m_server->listen(m_serverName)) {
        delete m_server;
        m_server = nullptr;
    }
    return true;
}

bool SingleInstance::isListening() const {
    return m_server && m_server->isListening();
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_open >= m_limits.connections) {
            drop(socket);
            continue;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The whole message within the time, however slowly it comes; never more than it may hold.
        QTimer::singleShot(m_limits.timeoutMs, socket, [socket] { drop(socket); });
        socket->setReadBufferSize(m_limits.messageBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    const QByteArray head = socket->peek(m_limits.messageBytes);
    const qsizetype end = head.indexOf('\n');
    if (end < 0) {
        if (head.size() >= m_limits.messageBytes)
            drop(socket);
        return;
    }
    // One message per connection; nothing after it is read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const std::optional<QString> arguments = readLaunch(socket->read(end + 1).chopped(1));
    if (!arguments) {
        drop(socket);
        return;
    }
    socket->write(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT launched(*arguments);
}

bool SingleInstance::handOver(const QString& arguments, int timeoutMs) {
    if (m_serverName.isEmpty())
        return false;
    const QByteArray message = kLaunch + arguments.toUtf8().toBase64() + '\n';
    QDeadlineTimer deadline(timeoutMs);
    auto remaining = [&] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    // The running process may hold the lock a moment before it listens, or be busy with other
    // connections and close this one: try until the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(remaining())) {
            socket.write(message);
            if (socket.waitForBytesWritten(remaining())) {
                QByteArray reply;
                while (reply.size() < kTaken.size() && !reply.contains('\n')) {
                    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining()))
                        break;
                    reply += socket.read(kTaken.size() - reply.size());
                }
                if (reply == kTaken)
                    return true;
            }
        }
        QThread::msleep(100);
    }
    return false;
}
