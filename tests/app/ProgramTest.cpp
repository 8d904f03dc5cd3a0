#include "TestSupport.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

// The built program itself, on fresh data and config folders.
class ProgramTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QProcessEnvironment env;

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
