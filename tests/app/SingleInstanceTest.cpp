/*
 * Starts the program's single-instance object on throw-away folders and talks to it over its local
 * socket: where the socket is put, which folders are refused, which bytes count as a launch, and
 * how idle or surplus connections end. The fixture first makes fresh folders and points
 * XDG_RUNTIME_DIR and TMPDIR at them, and an instance is built after that. A test client then
 * writes raw bytes to serverName(), and the outcome is read from the reply, the closing of the
 * connection and the launched signal.
 */
#include "app/SingleInstance.h"
#include "FileModes.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

// Sets or clears an environment variable for a scope.
class ScopedEnv {
public:
    // The initialisers read the old state before the body changes it. m_had is kept beside m_old
    // so that a variable that was set but empty is not restored as unset. A value of nullopt
    // removes the variable for the scope.
    ScopedEnv(const char* name, const std::optional<QString>& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value)
            qputenv(name, QFile::encodeName(*value));
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Kept as a pointer and read again in the destructor, so the name must outlive the object; the
    // callers here pass literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// An id that is not the tester's. Giving a folder away with chown takes root's rights on Linux, so
// the cases that use it need them.
const uid_t OtherUser = 12345;

// lstat does not follow a link, so a link to a private folder fails S_ISDIR. The mask 07777 takes
// in the sticky and set-id bits too: 01700 fails as 0755 does.
bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// A client of the running instance, keeping everything it is sent.
struct Client {
    std::unique_ptr<QLocalSocket> socket = std::make_unique<QLocalSocket>();
    // The read handler holds its own reference to this buffer and does not capture the Client.
    std::shared_ptr<QByteArray> reply = std::make_shared<QByteArray>();

    explicit Client(const QString& name) {
        // Connected before connectToServer, so bytes that come early are not missed. The raw
        // socket pointer is enough, because the connection ends with the socket.
        QObject::connect(socket.get(), &QLocalSocket::readyRead, socket.get(),
                         [s = socket.get(), r = reply] { *r += s->readAll(); });
        socket->connectToServer(name);
    }
    bool connected() const { return socket->state() == QLocalSocket::ConnectedState; }
    // Also true of a socket that has not connected yet, which is why exchange waits for
    // connected() first.
    bool closed() const { return socket->state() == QLocalSocket::UnconnectedState; }
};

// Base64 has neither spaces nor line feeds, so the arguments cannot end the line early. For
// example "--a" becomes "launch LS1h" and a line feed; empty arguments leave the space after the
// word.
QByteArray launchLine(const QByteArray& arguments) {
    return "launch " + arguments.toBase64() + "\n";
}

// Each case on its own data folder, runtime folder and shared temporary folder, so the
// folders one case leaves behind do not decide the next.
class SingleInstanceTest : public ::testing::Test {
public: // for the cases' set-up functions
    QTemporaryDir tmp;
    int round = 0;
    QString root, data, run, shared;
    // Declared after tmp, so the variables are restored before the folder is deleted. tmp itself
    // is made before TMPDIR is changed and so does not lie in the shared folder.
    std::unique_ptr<ScopedEnv> runtimeEnv, tmpEnv;

    void SetUp() override { nextRound(); }

    // SetUp takes round 1, so a test that calls this in a loop runs its first case in folder 2.
    void nextRound() {
        // The old values go back before new ones are read; otherwise the next ScopedEnv would
        // remember this round's folder as the original.
        runtimeEnv.reset();
        tmpEnv.reset();
        root = tmp.filePath(QString::number(++round));
        data = root + QStringLiteral("/data");
        run = root + QStringLiteral("/run");
        shared = root + QStringLiteral("/shared");
        for (const QString& dir : {data, run, shared})
            QDir().mkpath(dir);
        // The modes of a proper runtime folder and of a system's /tmp: the first for its owner
        // alone, the second writable by all with the sticky bit. Set by hand because mkpath leaves
        // them to the umask.
        setFileMode(run, 0700);
        setFileMode(shared, 01777);
        runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run);
        tmpEnv = std::make_unique<ScopedEnv>("TMPDIR", shared);
    }
    void setRuntime(const std::optional<QString>& value) {
        // Reset first: make_unique would otherwise set the new value before the old object's
        // destructor put the earlier one back over it.
        runtimeEnv.reset();
        runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", value);
    }
    // The names in the shared folder that a folder of this user's might be given there.
    QStringList predictableNames() const {
        // With user id 1000 the first name is quillet-1000, the fallback the first test expects.
        // The second is the one Qt falls back to for a runtime folder. A user without a passwd
        // entry gets just the first.
        const passwd* pw = ::getpwuid(::geteuid());
        QStringList names{QStringLiteral("quillet-%1").arg(::geteuid())};
        if (pw)
            names << QStringLiteral("runtime-") + QString::fromLocal8Bit(pw->pw_name);
        return names;
    }

    // Sends bytes as a client and waits until the instance has closed the connection.
    void exchange(SingleInstance& instance, const QByteArray& bytes, QByteArray& reply) {
        // The reply goes out through a parameter because ASSERT needs a function that returns
        // void. A failed ASSERT leaves this function alone, and the caller goes on with its reply
        // unchanged.
        Client c(instance.serverName());
        ASSERT_TRUE(waitUntil([&] { return c.connected(); }));
        c.socket->write(bytes);
        // Waiting for the close, not for bytes, makes an empty reply a result that can be checked.
        ASSERT_TRUE(waitUntil([&] { return c.closed(); }, 15000)) << "the instance kept the connection";
        reply = *c.reply;
    }
};

// A runtime folder is used if it is a real folder of the user's with mode 0700. In the other cases
// the socket goes to quillet-<uid> in the shared folder, which the instance has to make itself, as
// nextRound makes only its parent.
TEST_F(SingleInstanceTest, TheSocketLivesInAFolderOfTheUsersAlone) {
    struct Case {
        const char* name;
        std::function<void(SingleInstanceTest&)> prepare;
        bool inRuntime;
    };
    const Case cases[] = {
        {"a runtime folder of the user's alone", [](SingleInstanceTest&) {}, true},
        {"no runtime folder given", [](SingleInstanceTest& t) { t.setRuntime(std::nullopt); }, false},
        {"a runtime folder that is not there",
         [](SingleInstanceTest& t) { t.setRuntime(t.root + QStringLiteral("/none")); }, false},
        {"a runtime folder of another user",
         [](SingleInstanceTest& t) { ASSERT_EQ(::chown(QFile::encodeName(t.run), OtherUser, 0), 0); }, false},
        {"a runtime folder open to others", [](SingleInstanceTest& t) { setFileMode(t.run, 0755); }, false},
        {"a runtime folder that is a link",
         [](SingleInstanceTest& t) {
             // The target would pass by itself, so the link is the one thing wrong here.
             const QString link = t.root + QStringLiteral("/link");
             ASSERT_TRUE(QFile::link(t.run, link));
             t.setRuntime(link);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextRound();
        c.prepare(*this);
        SingleInstance instance(data);
        ASSERT_TRUE(instance.acquire());
        ASSERT_TRUE(instance.isListening());
        const QString folder = QFileInfo(instance.serverName()).path();
        EXPECT_EQ(folder, c.inRuntime ? run : shared + QStringLiteral("/quillet-%1").arg(::geteuid()));
        EXPECT_TRUE(isPrivateFolder(folder));
        // The whole round's folder is searched, so a second socket left anywhere in it fails the
        // case.
        EXPECT_EQ(socketsUnder(root), QStringList{instance.serverName()});

        QSignalSpy launched(&instance, &SingleInstance::launched);
        QByteArray reply;
        exchange(instance, launchLine("--новый чат"), reply);
        EXPECT_EQ(reply, QByteArray("ok\n"));
        ASSERT_EQ(launched.size(), 1);
        EXPECT_EQ(launched.at(0).at(0).toString(), QStringLiteral("--новый чат"));
    }
}

// With no runtime folder the instance has to turn to the shared one, where both predictable names
// are already taken by something unfit.
TEST_F(SingleInstanceTest, AFolderOfAPredictableNameThatFailsTheChecksIsNeverUsed) {
    struct Case {
        const char* name;
        std::function<bool(const QString&, const QString&)> take; // (path, a private folder)
    };
    const Case cases[] = {
        {"another user's folder, open to all",
         [](const QString& path, const QString&) {
             return QDir().mkdir(path) && setFileMode(path, 0777) &&
                    ::chown(QFile::encodeName(path), OtherUser, 0) == 0;
         }},
        {"the user's folder, open to others",
         [](const QString& path, const QString&) { return QDir().mkdir(path) && setFileMode(path, 0755); }},
        {"a link to a folder of the user's alone",
         [](const QString& path, const QString& target) { return QFile::link(target, path); }},
        {"a file",
         [](const QString& path, const QString&) {
             QFile f(path);
             return f.open(QIODevice::WriteOnly);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextRound();
        setRuntime(std::nullopt);
        for (const QString& name : predictableNames())
            ASSERT_TRUE(c.take(QDir(shared).filePath(name), run)) << name.toStdString();

        SingleInstance instance(data);
        // The program runs all the same, and listens nowhere.
        ASSERT_TRUE(instance.acquire());
        EXPECT_FALSE(instance.isListening());
        EXPECT_TRUE(instance.serverName().isEmpty()) << instance.serverName().toStdString();
        EXPECT_EQ(socketsUnder(root), QStringList());
        // A later start has no one to hand over to.
        SingleInstance later(data);
        // The first instance still holds the same data folder, so a second is refused even though
        // no socket exists.
        EXPECT_FALSE(later.acquire());
        EXPECT_FALSE(later.handOver(QStringLiteral("--x"), 3000));
    }
}

TEST_F(SingleInstanceTest, TheRunningInstanceReadsOnlyTheLaunchItExpects) {
    SingleInstance instance(data);
    ASSERT_TRUE(instance.acquire());
    ASSERT_TRUE(instance.isListening());
    // Base64 turns 40960 bytes into 54616; with "launch " and the line feed the line is 54624,
    // under 65536. The 51200 bytes below become 68268, and a line of 68276.
    const QByteArray big(40 * 1024, 'w');  // its line is under 64 KiB
    const QByteArray huge(50 * 1024, 'w'); // its line is over
    struct Case {
        const char* name;
        QByteArray sent;
        // nullopt means dropped with no reply and no signal, which differs from an empty value: a
        // launch with empty arguments.
        std::optional<QByteArray> launched;
    };
    const Case cases[] = {
        {"a launch", launchLine("--a b"), QByteArray("--a b")},
        {"a launch without arguments", launchLine(""), QByteArray("")},
        {"a launch under the size bound", launchLine(big), big},
        {"only the first of two launches", launchLine("first") + launchLine("second"), QByteArray("first")},
        {"another word", "launchX" + QByteArray("--a").toBase64() + "\n", std::nullopt},
        {"not a launch", "hello\n", std::nullopt},
        {"not base64", "launch !!!!\n", std::nullopt},
        {"not UTF-8", launchLine("\xff\xfe"), std::nullopt},
        {"a launch over the size bound", launchLine(huge), std::nullopt},
        {"no line feed within the bound", QByteArray(70 * 1024, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case, so the count starts at zero.
        QSignalSpy launched(&instance, &SingleInstance::launched);
        QByteArray reply;
        exchange(instance, c.sent, reply);
        if (c.launched) {
            EXPECT_EQ(reply, QByteArray("ok\n"));
            ASSERT_EQ(launched.size(), 1);
            EXPECT_EQ(launched.at(0).at(0).toString(), QString::fromUtf8(*c.launched));
        } else {
            EXPECT_EQ(reply, QByteArray());
            EXPECT_EQ(launched.size(), 0);
        }
    }
}

TEST_F(SingleInstanceTest, AConnectionWithoutACompleteMessageIsDroppedInTime) {
    SingleInstance instance(data);
    ASSERT_TRUE(instance.acquire());
    QSignalSpy launched(&instance, &SingleInstance::launched);
    Client silent(instance.serverName());
    Client partial(instance.serverName());
    ASSERT_TRUE(waitUntil([&] { return silent.connected() && partial.connected(); }));
    // All but the line feed. The argument is well formed, so a launch signal here would mean that
    // the end of the line was not waited for.
    partial.socket->write("launch " + QByteArray("--a").toBase64());
    // Dropped after 2 s; the wait allows far more.
    EXPECT_TRUE(waitUntil([&] { return silent.closed() && partial.closed(); }, 20000));
    EXPECT_EQ(launched.size(), 0);
    // A launch that comes whole is still taken.
    QByteArray reply;
    exchange(instance, launchLine("--b"), reply);
    EXPECT_EQ(reply, QByteArray("ok\n"));
    EXPECT_EQ(launched.size(), 1);
}

TEST_F(SingleInstanceTest, TheRunningInstanceHoldsABoundedNumberOfConnections) {
    SingleInstance instance(data);
    // A long time for a message, so only the bound on connections closes one here.
    instance.setLimits({16, 600000, 64 * 1024});
    ASSERT_TRUE(instance.acquire());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 16; ++i)
        idle.push_back(std::make_unique<Client>(instance.serverName()));
    // All 16 must be in before the next client starts, or the one turned away might be one of
    // them.
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->connected(); }); }));
    Client extra(instance.serverName());
    EXPECT_TRUE(waitUntil([&] { return extra.closed(); }, 15000)) << "a 17th connection was held";
    EXPECT_TRUE(std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->connected(); }));

    // One goes, and a launch gets through again.
    idle.front()->socket->disconnectFromServer();
    QSignalSpy launched(&instance, &SingleInstance::launched);
    // The instance may not have noticed the disconnect yet. An attempt that comes too early is
    // closed without "ok", gives false, and the next poll tries with a new client.
    EXPECT_TRUE(waitUntil(
        [&] {
            QByteArray reply;
            Client c(instance.serverName());
            if (!waitUntil([&] { return c.connected(); }))
                return false;
            c.socket->write(launchLine("--c"));
            waitUntil([&] { return c.closed(); });
            return *c.reply == "ok\n";
        },
        15000));
    // Exactly one, however many attempts it took: those turned away must not have signalled a
    // launch.
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.at(0).at(0).toString(), QStringLiteral("--c"));
}

} // namespace
