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
    // What the running process allows a later start (or anyone else who can reach the socket).
    struct Limits {
        int connections = 16;            // open at once; more are closed at once
        int timeoutMs = 2000;            // for the whole message, from the connection on
        qint64 messageBytes = 64 * 1024; // the launch line, its line feed included
    };

    explicit SingleInstance(const QString& dataDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    void setLimits(const Limits& limits) { m_limits = limits; }

    // True when this process runs the application: it took the lock (or the lock cannot be
    // taken at all, so nothing else can hold it). It then listens for later starts when it can;
    // when it cannot, it runs all the same, unreachable.
    bool acquire();
    bool isListening() const;

    // Passes a launch to the running process; true once that process has confirmed it.
    bool handOver(const QString& arguments, int timeoutMs = 10000);

    // The socket's path; empty when no folder of this user alone could be found for it.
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
    Limits m_limits;
    int m_open = 0;
};
