/*
 * Runs real syncthing processes and drives them over HTTP on loopback. Daemon::start generates a
 * home, rewrites its config.xml with ports picked in the constructor, reads the API key and device
 * id out of that same text, then launches the process and polls until it answers. The free
 * functions share, connected and inStep go through Daemon::rest, which needs that key, so start
 * has to succeed on both daemons first. Failures come back as values: a text from start and share,
 * null from rest, false from the two checks.
 */
#include "SyncthingDaemon.h"

#include "TestSupport.h"

#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>

namespace Syncthing {

namespace {

// Port 0 lets the system choose an unused port. The socket closes on return, which leaves the
// number free for the daemon to bind later.
quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

Daemon::Daemon(const QString& home) : m_home(home), m_gui(freePort()), m_listen(freePort()) {}

Daemon::~Daemon() {
    // A polite stop gets 10 seconds before the kill; the last wait lets the process end before
    // m_proc is destroyed.
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(10000))
            m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

QString Daemon::start(const QString& exe) {
    QProcess gen;
    gen.start(exe, {QStringLiteral("generate"), QStringLiteral("--home=") + m_home,
                    QStringLiteral("--no-default-folder"), QStringLiteral("--skip-port-probing")});
    if (!gen.waitForFinished(60000) || gen.exitCode() != 0)
        return QStringLiteral("syncthing generate failed: ") + QString::fromUtf8(gen.readAllStandardError());
    QFile f(m_home + QStringLiteral("/config.xml"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("no config.xml");
    QString xml = QString::fromUtf8(f.readAll());
    f.close();
    // Rewrites every element of that name that has no attributes and holds plain text, so
    // natEnabled goes from true to false in place. A tag the file lacks is not added.
    const auto set = [&xml](const QString& tag, const QString& value) {
        xml.replace(QRegularExpression(QStringLiteral("<%1>[^<]*</%1>").arg(tag)),
                    QStringLiteral("<%1>%2</%1>").arg(tag, value));
    };
    set(QStringLiteral("listenAddress"), QStringLiteral("tcp://127.0.0.1:%1").arg(m_listen));
    set(QStringLiteral("globalAnnounceEnabled"), QStringLiteral("false"));
    set(QStringLiteral("globalAnnounceServer"), QString());
    set(QStringLiteral("localAnnounceEnabled"), QStringLiteral("false"));
    set(QStringLiteral("relaysEnabled"), QStringLiteral("false"));
    set(QStringLiteral("natEnabled"), QStringLiteral("false"));
    set(QStringLiteral("urAccepted"), QStringLiteral("-1"));
    set(QStringLiteral("crashReportingEnabled"), QStringLiteral("false"));
    set(QStringLiteral("autoUpgradeIntervalH"), QStringLiteral("0"));
    set(QStringLiteral("startBrowser"), QStringLiteral("false"));
    // Matching only the loopback form with a port changes the GUI address and spares other address
    // elements, such as a device's "dynamic", which set would overwrite too.
    xml.replace(QRegularExpression(QStringLiteral("<address>127\\.0\\.0\\.1:\\d+</address>")),
                QStringLiteral("<address>127.0.0.1:%1</address>").arg(m_gui));
    const auto key = QRegularExpression(QStringLiteral("<apikey>([^<]+)</apikey>")).match(xml);
    // The first device element is taken as this daemon's own, so this must be read before any peer
    // is added.
    const auto id = QRegularExpression(QStringLiteral("<device id=\"([A-Z0-9-]+)\"")).match(xml);
    if (!key.hasMatch() || !id.hasMatch())
        return QStringLiteral("no API key or device id in config.xml");
    m_key = key.captured(1);
    m_id = id.captured(1);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("config.xml not writable");
    f.write(xml.toUtf8());
    f.close();
    // The process gets exactly this environment, so it starts from the system's and adds to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
    env.insert(QStringLiteral("STNORESTART"), QStringLiteral("1"));
    m_proc.setProcessEnvironment(env);
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(exe,
                 {QStringLiteral("serve"), QStringLiteral("--home=") + m_home, QStringLiteral("--no-browser"),
                  QStringLiteral("--no-restart"), QStringLiteral("--no-upgrade")});
    if (!m_proc.waitForStarted(10000))
        return QStringLiteral("syncthing did not start");
    // While the daemon is still coming up, get returns null and val falls back to "", so polling
    // goes on.
    if (!waitUntil(
            [&] { return val<std::string>(get(QStringLiteral("/rest/system/ping")), "ping", "") == "pong"; },
            60000))
        return QStringLiteral("syncthing's REST API did not answer: ") +
               QString::fromUtf8(m_proc.readAll().right(2000));
    return {};
}

Json Daemon::rest(const QByteArray& verb, const QString& path, const Json& body) {
    // The path is filled in last, so a percent escape in it is not taken for a placeholder.
    QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_gui).arg(path)));
    req.setRawHeader("X-API-Key", m_key.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply =
        m_net.sendCustomRequest(req, verb, body.is_null() ? QByteArray() : json::dump(body));
    waitUntil([&] { return reply->isFinished(); }, 120000);
    const QByteArray bytes = reply->readAll();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    if (!ok)
        return Json();
    try {
        // A success without a body becomes an empty object, so callers can tell it from the null
        // of a failure.
        return bytes.isEmpty() ? Json::object() : json::parse(bytes);
    } catch (...) {
        return Json();
    }
}

// Configures only `me`; a working pair needs a second call with the roles swapped. The device goes
// in first because the folder's device list refers to it.
QString share(Daemon& me, Daemon& peer, const QString& peerName, const QString& folder, const QString& path) {
    if (me.rest("POST", QStringLiteral("/rest/config/devices"),
                {{"deviceID", peer.id().toStdString()},
                 {"name", peerName.toStdString()},
                 {"addresses",
                  Json::array({QStringLiteral("tcp://127.0.0.1:%1").arg(peer.listenPort()).toStdString()})}})
            .is_null())
        return QStringLiteral("adding the peer failed");
    if (me.rest("POST", QStringLiteral("/rest/config/folders"),
                {{"id", folder.toStdString()},
                 {"label", "Quillet"},
                 {"path", path.toStdString()},
                 {"type", "sendreceive"},
                 {"rescanIntervalS", 3600},
                 {"fsWatcherEnabled", true},
                 {"fsWatcherDelayS", 1},
                 {"devices", Json::array({{{"deviceID", me.id().toStdString()}},
                                          {{"deviceID", peer.id().toStdString()}}})}})
            .is_null())
        return QStringLiteral("sharing the folder failed");
    return {};
}

bool connected(Daemon& me, Daemon& peer) {
    const Json c = me.get(QStringLiteral("/rest/system/connections"));
    const Json all = c.is_object() && c.contains("connections") ? c.at("connections") : Json();
    const std::string id = peer.id().toStdString();
    return all.is_object() && all.contains(id) && val<bool>(all.at(id), "connected", false);
}

// The fallbacks count against being in step: a missing needTotalItems reads as 1 and a missing
// completion as 0.0, so a failed call gives false.
bool inStep(Daemon& a, Daemon& b, const QString& folder) {
    Daemon* const both[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        Daemon& d = *both[i];
        d.rest("POST", QStringLiteral("/rest/db/scan?folder=") + folder);
        const Json status = d.get(QStringLiteral("/rest/db/status?folder=") + folder);
        if (val<std::string>(status, "state", "") != "idle" || val<int>(status, "needTotalItems", 1) != 0)
            return false;
        // Each daemon is asked about the other: with i = 0, a reports on b, and with i = 1, b
        // reports on a.
        const Json done =
            d.get(QStringLiteral("/rest/db/completion?folder=%1&device=%2").arg(folder, both[1 - i]->id()));
        if (val<double>(done, "completion", 0.0) < 100.0 || val<int>(done, "needItems", 1) != 0)
            return false;
    }
    return true;
}

} // namespace Syncthing
