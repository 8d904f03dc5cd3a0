// Two machines as a user has them: two Syncthing daemons on loopback only, and on each side the
// built program with folders of its own on an X server of its own, driven by real keys and
// answered by a loopback proxy of its own; both work at the same time.
#include "ProgramOnX.h"
#include "SyncthingDaemon.h"
#include "TestSupport.h"
#include "platform/Json.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using ProgramOnX::Clock;

const QString Folder = QStringLiteral("quillet");
constexpr int CloseLimitMs = 10000;

std::string answerTo(const std::string& question) {
    return "answer to " + question;
}

// The proxy's reply: the question's own answer, so every answer is distinct and findable.
std::string answerOf(const std::string& body) {
    std::string question;
    try {
        question = Json::parse(body).at("messages").back().at("content").get<std::string>();
    } catch (...) {
        return R"({"error":{"message":"no question"}})";
    }
    const Json reply = {
        {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", answerTo(question)}}}}})}};
    return reply.dump();
}

// A chat of about `mb` megabytes in the file format, for timing the sync of a long history.
std::pair<std::string, std::vector<std::string>> historyFile(int mb) {
    std::vector<std::string> texts;
    Json messages = Json::array();
    for (size_t bytes = 0, i = 0; bytes < size_t(mb) << 20; ++i) {
        texts.push_back("history " + std::to_string(i) + " " + std::string(1000, char('a' + i % 26)));
        bytes += texts.back().size() + 40;
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", texts.back()}});
    }
    return {Json::array({{{"title", "history"}, {"messages", messages}}}).dump(), texts};
}

// A file in a failure message: whole when short.
std::string excerpt(const std::string& bytes) {
    return bytes.size() <= 20000 ? bytes : bytes.substr(0, 2000) + " … " + bytes.substr(bytes.size() - 8000);
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One machine: its folders, its sync engine, its X server, its proxy and its program.
struct Machine {
    std::string name;
    std::string root;
    std::unique_ptr<Syncthing::Daemon> daemon;
    std::unique_ptr<ProgramOnX::Display> x;
    std::unique_ptr<ProgramOnX::AnsweringHttp> proxy;
    ProgramOnX::Run run;
    unsigned long window = 0;

    std::string dataDir() const { return root + "/data/Quillet"; }
    std::string file() const { return ProgramOnX::readFile(dataDir() + "/chats.json"); }
    bool fileHas(const std::string& text) const { return file().find(text) != std::string::npos; }
    QStringList conflictCopies() const {
        // The engine's own temporary files (".syncthing.*.tmp") are not copies.
        return QDir(QString::fromStdString(dataDir()))
            .entryList({QStringLiteral("chats.sync-conflict-*.json")}, QDir::Files | QDir::Hidden);
    }

    // Starts the program and takes the first-run key prompt away with Escape; empty on success.
    std::string start() {
        run = ProgramOnX::start(QUILLET_BINARY, root, *x,
                                {{"ProxyUrl", "http://127.0.0.1:" + std::to_string(proxy->port())}},
                                CloseLimitMs);
        if (run.pid <= 0)
            return name + ": the program did not start";
        unsigned long prompt = 0;
        if (!waitUntil(
                [&] {
                    window = x->mainWindow(run.pid);
                    prompt = window ? x->dialogOf(run.pid, window) : 0;
                    return prompt && !file().empty();
                },
                30000))
            return name + ": no window with the key prompt, or no chat file";
        x->focus(prompt);
        x->key("Escape");
        if (!waitUntil([&] { return !x->isShown(prompt); }, 20000))
            return name + ": the key prompt did not go";
        x->focus(window);
        return {};
    }

    // Closes the window as a desktop does; empty when the program ended normally.
    std::string close() {
        x->requestClose(window);
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; },
                       CloseLimitMs + 20000)) {
            ProgramOnX::kill(run.pid);
            return name + ": the program did not end after the close";
        }
        run.pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return name + ": the program ended with status " + std::to_string(status);
        return {};
    }

    ~Machine() {
        if (run.pid > 0)
            ProgramOnX::kill(run.pid);
    }

    // What a person does, by keys.
    void type(const std::string& text) const { x->type(text); }
    void enter() const { x->key("Return"); }
    void newChat() const { x->chord({"Control_L", "n"}); }
    void nextChat() const { x->chord({"Control_L", "Next"}); }
    void previousChat() const { x->chord({"Control_L", "Prior"}); }
    // F2 opens the current chat's title box with its text selected; Return keeps the new one.
    void startRename() const { x->key("F2"); }
    // The find bar opened and closed again gives the keyboard back to the input box.
    void backToInput() const {
        x->chord({"Control_L", "f"});
        x->key("Escape");
    }
    // Delete in the chat list deletes the current chat; F2 and Escape put the keyboard there.
    // The deletion runs right after the key is handled, so a second one waits for the first.
    void deleteChat() const {
        x->key("F2");
        x->key("Escape");
        x->key("Delete");
    }
};

} // namespace

TEST(SyncPrograms, TwoProgramsWorkingAtOnceThroughSyncthingEndWithTheSameChatsAndNothingLost) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("syncthing"));
    if (exe.isEmpty())
        GTEST_SKIP()
            << "syncthing is not installed (Debian package syncthing); the test of two programs is skipped";
    const Clock::time_point began = Clock::now();
    QTemporaryDir tmp;
    Machine machines[2];
    Machine& a = machines[0];
    Machine& b = machines[1];
    for (int i = 0; i < 2; ++i) {
        Machine& m = machines[i];
        m.name = i == 0 ? "a" : "b";
        m.root = tmp.filePath(QString::fromStdString(m.name)).toStdString();
        QDir().mkpath(QString::fromStdString(m.dataDir()));
        m.x = std::make_unique<ProgramOnX::Display>();
        if (!m.x->ok())
            GTEST_SKIP() << "Xvfb could not start (Debian package xvfb); the test of two programs is skipped";
        m.proxy = std::make_unique<ProgramOnX::AnsweringHttp>(answerOf);
        ASSERT_GT(m.proxy->port(), 0);
        m.daemon = std::make_unique<Syncthing::Daemon>(QString::fromStdString(m.root + "/syncthing"));
        const QString failed = m.daemon->start(exe);
        if (!failed.isEmpty())
            GTEST_SKIP() << "syncthing could not start: " << failed.toStdString();
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Syncthing::share(*machines[i].daemon, *machines[1 - i].daemon,
                                   QString::fromStdString(machines[1 - i].name), Folder,
                                   QString::fromStdString(machines[i].dataDir())),
                  QString());
    ASSERT_TRUE(waitUntil([&] { return Syncthing::connected(*a.daemon, *b.daemon); }, 60000))
        << "the daemons did not connect over loopback";
    // A long history in A's first chat when asked for (QUILLET_SYNC_HISTORY_MB), to time it.
    std::vector<std::string> history;
    if (const int mb = qEnvironmentVariableIntValue("QUILLET_SYNC_HISTORY_MB"); mb > 0) {
        std::string file;
        std::tie(file, history) = historyFile(mb);
        std::ofstream(a.dataDir() + "/chats.json") << file;
    }

    // The engines report the folder in step and both sides hold the same chat file, no
    // conflict copy beside it.
    const auto inStep = [&] {
        return Syncthing::inStep(*a.daemon, *b.daemon, Folder) && !a.file().empty() && a.file() == b.file() &&
               a.conflictCopies().isEmpty() && b.conflictCopies().isEmpty();
    };
    // In step and unchanged for a while: the programs have taken in the last version and
    // written nothing after it.
    const auto settled = [&] {
        std::string last;
        Clock::time_point since = Clock::now();
        return waitUntil(
            [&] {
                if (!inStep()) {
                    last.clear();
                    return false;
                }
                const std::string now = a.file();
                if (now != last) {
                    last = now;
                    since = Clock::now();
                }
                return Clock::now() - since > 3s;
            },
            120000);
    };
    const auto state = [&] {
        std::string out;
        for (const Machine& m : machines)
            out += m.name + ": " + excerpt(m.file()) +
                   "\n copies: " + m.conflictCopies().join(u',').toStdString() + "\n files: " +
                   QDir(QString::fromStdString(m.dataDir()))
                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                       .join(u',')
                       .toStdString() +
                   "\n engine: " + m.daemon->get(QStringLiteral("/rest/db/status?folder=") + Folder).dump() +
                   "\n";
        return out;
    };

    // Machine A works alone first: an exchange, and two more chats with titles of their own.
    ASSERT_EQ(a.start(), "");
    a.type("first from a");
    a.enter();
    ASSERT_TRUE(waitUntil([&] { return a.fileHas(answerTo("first from a")); }, 30000)) << state();
    for (const std::string chat : {"doomed", "gone"}) {
        a.newChat();
        a.type(chat + " question");
        a.enter();
        ASSERT_TRUE(waitUntil([&] { return a.fileHas(answerTo(chat + " question")); }, 30000)) << state();
        a.startRename();
        a.type(chat + " chat");
        a.enter();
        a.backToInput();
        ASSERT_TRUE(waitUntil([&] { return a.fileHas(R"("title":")" + chat + R"( chat")"); }, 30000))
            << state();
    }
    const Clock::time_point written = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return b.fileHas(R"("title":"gone chat")"); }, 60000))
        << "A's file did not reach B\n"
        << state();
    const double firstCopy = secondsSince(written);
    ASSERT_TRUE(settled()) << state();

    // B starts on what reached it; both show the first chat.
    ASSERT_EQ(b.start(), "");
    a.previousChat();
    a.previousChat();

    // At the same moment: an exchange in the same chat on each side.
    a.type("a in chat one");
    b.type("b in chat one");
    a.enter();
    b.enter();
    ASSERT_TRUE(waitUntil([&] { return a.fileHas(answerTo("a in chat one")); }, 30000)) << state();
    ASSERT_TRUE(waitUntil([&] { return b.fileHas(answerTo("b in chat one")); }, 30000)) << state();
    // A's answer on B: A's save, the engines, B's merge and B's save.
    ASSERT_TRUE(waitUntil([&] { return b.fileHas(answerTo("a in chat one")); }, 60000)) << state();
    // Each step on both sides at once; the next once both have taken in the last.
    ASSERT_TRUE(settled()) << state();

    // A rename of that chat on both sides at once.
    a.startRename();
    b.startRename();
    a.type("renamed on a");
    b.type("renamed on b");
    a.enter();
    b.enter();
    a.backToInput();
    b.backToInput();
    ASSERT_TRUE(settled()) << state();

    // A deletes the third chat, which B leaves alone: gone on both.
    a.nextChat();
    a.nextChat();
    a.deleteChat();
    ASSERT_TRUE(waitUntil([&] { return !a.fileHas(R"("title":"gone chat")"); }, 30000)) << state();
    const Clock::time_point deleted = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return !b.fileHas(R"("title":"gone chat")"); }, 60000)) << state();
    const double deletionCopy = secondsSince(deleted);
    ASSERT_TRUE(settled()) << state();

    // A deletes the second chat (shown after the deletion) while B adds to it. Which of the two
    // changes reaches the other side first is left to no race: the engines hold the folder
    // meanwhile, so each side works without the other's change.
    const auto pauseFolder = [&](bool paused) {
        for (Machine& m : machines)
            ASSERT_FALSE(
                m.daemon
                    ->rest("PATCH", QStringLiteral("/rest/config/folders/") + Folder, {{"paused", paused}})
                    .is_null());
    };
    pauseFolder(true);
    b.nextChat();
    b.type("b keeps doomed");
    b.enter();
    a.deleteChat();
    ASSERT_TRUE(waitUntil([&] { return !a.fileHas(R"("title":"doomed chat")"); }, 30000)) << state();
    ASSERT_TRUE(waitUntil([&] { return b.fileHas(answerTo("b keeps doomed")); }, 30000)) << state();
    pauseFolder(false);

    // A new chat on each side.
    a.backToInput();
    a.newChat();
    b.newChat();
    a.type("new chat of a");
    b.type("new chat of b");
    a.enter();
    b.enter();
    ASSERT_TRUE(waitUntil([&] { return a.fileHas(answerTo("new chat of a")); }, 30000)) << state();
    ASSERT_TRUE(waitUntil([&] { return b.fileHas(answerTo("new chat of b")); }, 30000)) << state();
    const Clock::time_point worked = Clock::now();
    ASSERT_TRUE(settled()) << "the machines did not come into step\n" << state();
    const double toStep = secondsSince(worked);

    const std::vector<std::string> texts = {"first from a",  "doomed question", "a in chat one",
                                            "b in chat one", "b keeps doomed",  "new chat of a",
                                            "new chat of b"};
    // Every message of both sides once, and nothing else.
    const auto checkFile = [&](const std::string& bytes, const std::vector<std::string>& expected) {
        Json file;
        ASSERT_NO_THROW(file = Json::parse(bytes)) << excerpt(bytes);
        std::map<std::string, int> seen;
        std::vector<std::string> titles;
        size_t messages = 0;
        for (const Json& chat : file) {
            titles.push_back(chat.value("title", ""));
            for (const Json& m : chat.at("messages")) {
                ++seen[m.at("content").get<std::string>()];
                ++messages;
            }
        }
        for (const std::string& text : expected) {
            EXPECT_EQ(seen[text], 1) << text << " in " << excerpt(bytes);
            EXPECT_EQ(seen[answerTo(text)], 1) << answerTo(text) << " in " << excerpt(bytes);
        }
        for (const std::string& text : history)
            EXPECT_EQ(seen[text], 1) << text.substr(0, 20);
        EXPECT_EQ(messages, 2 * expected.size() + history.size()) << excerpt(bytes);
        EXPECT_EQ(file.size(), 4u) << excerpt(bytes);
        // Deleted on A, added to on B: kept. Deleted on A, unchanged on B: gone.
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "doomed chat"), 1) << excerpt(bytes);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "gone chat"), 0) << excerpt(bytes);
        // Renamed on both: one name stays.
        EXPECT_EQ(
            std::count_if(titles.begin(), titles.end(),
                          [](const std::string& t) { return t == "renamed on a" || t == "renamed on b"; }),
            1)
            << excerpt(bytes);
    };
    checkFile(a.file(), texts);
    EXPECT_EQ(a.file(), b.file());

    // Closed as a desktop closes them; a restart of A reads the merged chats: what it saves
    // after one more exchange holds them all.
    ASSERT_EQ(a.close(), "");
    ASSERT_EQ(b.close(), "");
    ASSERT_TRUE(settled()) << state();
    ASSERT_EQ(a.start(), "");
    a.type("after restart");
    a.enter();
    ASSERT_TRUE(waitUntil([&] { return a.fileHas(answerTo("after restart")); }, 30000)) << state();
    ASSERT_EQ(a.close(), "");
    ASSERT_TRUE(settled()) << state();
    std::vector<std::string> all = texts;
    all.push_back("after restart");
    checkFile(b.file(), all);
    EXPECT_EQ(a.file(), b.file());

    // Conflict copies the programs merged and set aside, on either side.
    int setAside = 0;
    for (const Machine& m : machines)
        setAside += int(QDir(QString::fromStdString(m.dataDir() + "/chats.sync-conflicts-merged"))
                            .entryList(QDir::Files | QDir::Hidden)
                            .size());
    std::cout << "[ figures  ] A's first file on B after " << firstCopy
              << " s; A's deletion in B's file after " << deletionCopy << " s; in step " << toStep
              << " s after the last answer; " << setAside << " conflict copies merged; whole test "
              << secondsSince(began) << " s" << std::endl;
}
