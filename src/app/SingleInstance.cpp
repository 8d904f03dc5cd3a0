#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {

const QByteArray kLaunch = "launch ";
const QByteArray kTaken = "ok\n";
constexpr qint64 kMaxLine = 64 * 1024;

QString socketName(const QString& dataDir) {
    const QByteArray id =
        QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    const QString name = QStringLiteral("quillet-") + QString::fromLatin1(id);
#ifdef Q_OS_UNIX
    // The runtime folder belongs to the user alone, so no one else can take or spoof the name.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(name + QStringLiteral(".sock"));
#endif
    return name;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataDir, QObject* parent)
    : QObject(parent), m_serverName(socketName(dataDir)),
      m_lock(QDir(dataDir).filePath(QStringLiteral("quillet.lock"))) {
    // A lock is stale only when its process is gone, never because it is old.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
    if (!m_lock.tryLock(0) && m_lock.error() == QLockFile::LockFailedError)
        return false;
    // The lock is ours, so a socket left under the name is from a process that is gone.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    m_server->listen(m_serverName);
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxLine).trimmed();
    if (!line.startsWith(kLaunch.trimmed())) {
        socket->abort();
        return;
    }
    const QString arguments = QString::fromUtf8(QByteArray::fromBase64(line.mid(kLaunch.size())));
    socket->write(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT launched(arguments);
}

bool SingleInstance::handOver(const QString& arguments, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // The running process may hold the lock a moment before it listens: try until the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(kLaunch + arguments.toUtf8().toBase64() + '\n');
            if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
            QByteArray reply;
            while (!reply.contains('\n') &&
                   socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                reply += socket.readAll();
            reply += socket.readAll();
            return reply.startsWith(kTaken);
        }
        QThread::msleep(100);
    }
    return false;
}
