#include "FileModes.h"
#include "TestSupport.h"
#include "platform/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

// The built program itself, on fresh data and config folders.
class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QProcessEnvironment env;
    mode_t childUmask = 022;

    void SetUp() override {
        env = programEnvironment(tmp.path());
        // Nothing may leave the machine, even by mistake.
        env.insert(QStringLiteral("QUILLET_OPENAI_HOST"), QStringLiteral("127.0.0.1:9"));
        env.insert(QStringLiteral("QUILLET_SEARCH_HOST"), QStringLiteral("127.0.0.1:9"));
    }

    std::unique_ptr<QProcess> start() {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setChildProcessModifier([mask = childUmask] { ::umask(mask); });
        p->start(QStringLiteral(QUILLET_BINARY), {});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    static void stop(QProcess& p) {
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    QString chatsFile() const { return tmp.filePath(QStringLiteral("data/Quillet/chats.json")); }

    // The titles in the chat file, or nothing while it cannot be read.
    std::optional<std::vector<std::string>> titles() const {
        QFile f(chatsFile());
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        try {
            const Json doc = Json::parse(f.readAll().toStdString());
            std::vector<std::string> out;
            for (const Json& chat : doc)
                out.push_back(chat.at("title").get<std::string>());
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

TEST_F(ProgramTest, AFirstStartWritesOneChatAndASecondStartHandsOverAndExits) {
    auto first = start();
    // The key prompt is open (no key is stored); the chats load meanwhile.
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000)) << "no chats.json";
    EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    EXPECT_FALSE(QFile::exists(tmp.filePath(QStringLiteral("data/Quillet/chats.tmp"))));
    EXPECT_EQ(first->state(), QProcess::Running);

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(15000)) << "the second start did not exit";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    stop(*first);
}

TEST_F(ProgramTest, AStartAfterTheFirstIsGoneRunsOnItsOwn) {
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000));
    first->kill(); // leaves its lock and socket behind
    first->waitForFinished(5000);

    auto again = start();
    // It does not hand over to the dead process: it runs and keeps the window open.
    EXPECT_FALSE(again->waitForFinished(3000));
    EXPECT_EQ(again->state(), QProcess::Running);
    EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    stop(*again);
}

TEST_F(ProgramTest, AStartMakesItsFoldersAndFilesTheOwnersAloneWhateverTheUmask) {
    childUmask = 0;
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000));
    EXPECT_EQ(fileMode(tmp.filePath(QStringLiteral("data/Quillet"))), 0700);
    EXPECT_EQ(fileMode(tmp.filePath(QStringLiteral("config/Quillet"))), 0700);
    EXPECT_EQ(fileMode(chatsFile()), 0600);
    const QStringList locks = QDir(tmp.filePath(QStringLiteral("run"))).entryList({QStringLiteral("*.lock")});
    ASSERT_EQ(locks.size(), 1);
    EXPECT_EQ(fileMode(tmp.filePath(QStringLiteral("run/")) + locks.front()), 0600);
    stop(*first);
}

// A sync engine carries the data folder to another machine, with anything left in it: the lock
// of a Quillet running there must not stop the start here.
TEST_F(ProgramTest, ALockFromAnotherMachineInTheDataFolderDoesNotStopTheStart) {
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("data/Quillet"))));
    QFile foreign(tmp.filePath(QStringLiteral("data/Quillet/quillet.lock")));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("4242\nquillet\nanother-machine\n");
    foreign.close();
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000)) << "no chats.json";
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    stop(*first);
}

TEST_F(ProgramTest, WithoutARuntimeFolderTheStartsMeetInAFolderOfTheUsersOwn) {
    const QString shared = tmp.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(setFileMode(shared, 01777));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), shared);
    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000));
    const QString own = QDir(shared).filePath(QStringLiteral("quillet-%1").arg(::geteuid()));
    EXPECT_EQ(fileMode(own), 0700);
    const QStringList sockets = socketsUnder(tmp.path());
    ASSERT_EQ(sockets.size(), 1);
    EXPECT_EQ(QFileInfo(sockets.first()).path(), own);

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(15000)) << "the second start did not exit";
    EXPECT_EQ(second->exitCode(), 0) << "it handed over";
    EXPECT_EQ(first->state(), QProcess::Running);
    stop(*first);
}

TEST_F(ProgramTest, AnotherUsersFolderInTheSharedFolderIsNeverUsed) {
    const QString shared = tmp.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(setFileMode(shared, 01777));
    // Another user took every name a folder of ours could have there.
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    for (const QString& name : {QStringLiteral("quillet-%1").arg(::geteuid()),
                                QStringLiteral("runtime-") + QString::fromLocal8Bit(pw->pw_name)}) {
        const QString path = QDir(shared).filePath(name);
        ASSERT_TRUE(QDir().mkdir(path));
        ASSERT_TRUE(setFileMode(path, 0777));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 12345, 0), 0);
    }
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), shared);

    auto first = start();
    ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000));
    EXPECT_EQ(first->state(), QProcess::Running) << "it runs without a socket";
    EXPECT_EQ(socketsUnder(tmp.path()), QStringList());
    // A later start finds the lock taken and no one to hand over to; it does not start a second
    // writer of the chat file either.
    auto second = start();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_NE(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    stop(*first);
}

// A shutdown, a logout or Ctrl+C ends the started program the way closing its window does: it
// exits by itself, normally, instead of being cut off by the signal.
TEST_F(ProgramTest, TerminationSignalsEndTheProgramLikeClosingTheWindow) {
    const struct Case {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start writes chats.json once its window is up and its handlers are in place.
        QFile::remove(chatsFile());
        auto program = start();
        ASSERT_TRUE(waitUntil([&] { return titles().has_value(); }, 20000)) << "no chats.json";
        ASSERT_EQ(::kill(pid_t(program->processId()), c.signal), 0);
        ASSERT_TRUE(program->waitForFinished(15000)) << "still running after the signal";
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
        EXPECT_EQ(*titles(), std::vector<std::string>{"Чат 1"});
    }
}

// The terminal's questions are answered without a display and without opening the window.
TEST_F(ProgramTest, HelpAndVersionAnswerOnTheTerminalWithoutADisplay) {
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const struct Case {
        const char* argument;
        const char* starts;
    } cases[] = {
        {"--version", "Quillet "}, {"--help", "Использование: quillet"}, {"-h", "Использование: quillet"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLET_BINARY), {QString::fromLatin1(c.argument)});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput()).startsWith(QString::fromUtf8(c.starts)));
        EXPECT_FALSE(QFile::exists(chatsFile())) << "it started";
    }
}
