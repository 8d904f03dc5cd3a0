#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One running process per data folder, so two processes never write the same chat file. The
// first start holds a lock file in the data folder and listens on a per-user local socket; a
// later start finds the lock taken, hands its launch over through the socket and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process runs the application: it took the lock (or the lock cannot be
    // taken at all, so nothing else can hold it) and now listens for later starts.
    bool acquire();

    // Passes a launch to the running process; true once that process has confirmed it.
    bool handOver(const QString& arguments, int timeoutMs = 10000);

    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later start of the program asked this process to launch again.
    void launched(const QString& arguments);

private:
    void onConnection();
    void onReadyRead(QLocalSocket* socket);

    QString m_serverName;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};
