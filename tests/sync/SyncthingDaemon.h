#pragma once

#include "platform/Json.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

// Syncthing for the tests of several machines: daemons with homes of their own that talk to
// nothing but loopback, paired through their REST API.
namespace Syncthing {

// A member of an answer that may be no object at all (a daemon not up yet).
template <typename T> T val(const Json& j, const char* key, T fallback) {
    if (!j.is_object() || !j.contains(key))
        return fallback;
    try {
        return j.at(key).get<T>();
    } catch (...) {
        return fallback;
    }
}

// One daemon with its own home, configured before its start to talk to nothing but loopback.
class Daemon {
public:
    explicit Daemon(const QString& home);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Empty on success, else why it could not start.
    QString start(const QString& exe);

    // Null when the call failed or its answer is no JSON.
    Json rest(const QByteArray& verb, const QString& path, const Json& body = Json());
    Json get(const QString& path) { return rest("GET", path); }

    QString id() const { return m_id; }
    quint16 listenPort() const { return m_listen; }

private:
    QString m_home;
    quint16 m_gui, m_listen;
    QString m_key, m_id;
    QProcess m_proc;
    QNetworkAccessManager m_net;
};

// Makes `peer` known to `me` at its loopback address and shares `folder` at `path` with it;
// empty on success, else the call that failed.
QString share(Daemon& me, Daemon& peer, const QString& peerName, const QString& folder, const QString& path);
// `me` holds a connection to `peer`.
bool connected(Daemon& me, Daemon& peer);
// Both daemons have scanned the folder, are idle with nothing needed, and see the other at 100 %.
bool inStep(Daemon& a, Daemon& b, const QString& folder);

} // namespace Syncthing
