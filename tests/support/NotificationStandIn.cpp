#include "NotificationStandIn.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// A session bus of this test program's own, so its stand-in meets no other test program's
// notifications (ctest runs them side by side on the one session bus) and no other stand-in.
class PrivateSessionBus : public ::testing::Environment {
public:
    void SetUp() override {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start();
        ASSERT_TRUE(m_daemon.waitForStarted(10000)) << "no dbus-daemon";
        QByteArray address;
        while (!address.contains('\n') && m_daemon.waitForReadyRead(10000))
            address += m_daemon.readAllStandardOutput();
        address = address.trimmed();
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
        // Read when the program first uses the session bus, which is after this.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    QProcess m_daemon;
};

} // namespace

void NotificationStandIn::useOwnSessionBus() {
    ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);
}
