// The built program closed the way a desktop closes it, many times and side by side: every
// close ends within the close time limit, whatever the window was doing.
#include "ProgramOnX.h"
#include "platform/Json.h"

#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ProgramOnX::Clock;

constexpr int CloseLimitMs = 3000;
// What a loaded machine may add to the limit before the process is gone.
constexpr auto Slack = 10s;

// What a cycle found wrong; empty when the close went as it should.
using Cycle =
    std::function<std::string(ProgramOnX::Display&, ProgramOnX::HeldHttp&, const std::string& root)>;

// Starts the program and waits for its window and the first-run key prompt in front of it.
struct Started {
    ProgramOnX::Run run;
    unsigned long window = 0;
    unsigned long prompt = 0;
    std::string error;
};

Started startProgram(ProgramOnX::Display& x, const std::string& root, const ProgramOnX::HeldHttp& proxy,
                     bool stream) {
    Started s;
    std::vector<std::pair<std::string, std::string>> settings{
        {"ProxyUrl", "http://127.0.0.1:" + std::to_string(proxy.port())}};
    if (stream)
        settings.emplace_back("Stream", "true");
    s.run = ProgramOnX::start(QUILLET_BINARY, root, x, settings, CloseLimitMs);
    if (s.run.pid <= 0) {
        s.error = "the program did not start";
        return s;
    }
    const Clock::time_point deadline = Clock::now() + 30s;
    if (!ProgramOnX::waitFor(
            [&] {
                s.window = x.mainWindow(s.run.pid);
                s.prompt = s.window ? x.dialogOf(s.run.pid, s.window) : 0;
                return s.prompt && !ProgramOnX::readFile(s.run.chatsFile()).empty();
            },
            deadline))
        s.error = "no window with the key prompt, or no chat file";
    return s;
}

// The prompt goes with Escape, and the keyboard goes to the window.
std::string dismissPrompt(ProgramOnX::Display& x, const Started& s) {
    x.focus(s.prompt);
    x.key("Escape");
    if (!ProgramOnX::waitFor([&] { return !x.isShown(s.prompt); }, Clock::now() + 20s))
        return "the key prompt did not go";
    x.focus(s.window);
    return {};
}

// Sends the close and waits: the window goes within the limit and the program ends normally.
std::string closeAndWait(ProgramOnX::Display& x, const Started& s, const std::function<void()>& close) {
    const Clock::time_point asked = Clock::now();
    close();
    const Clock::time_point deadline = asked + std::chrono::milliseconds(CloseLimitMs) + Slack;
    if (!ProgramOnX::waitFor([&] { return !x.isShown(s.window); }, deadline)) {
        ProgramOnX::kill(s.run.pid);
        return "the window was still open " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - asked).count()) +
               " s after the close";
    }
    const std::optional<int> status = ProgramOnX::waitExit(s.run.pid, deadline);
    if (!status) {
        ProgramOnX::kill(s.run.pid);
        return "the window went but the program kept running";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return "the program ended with status " + std::to_string(*status);
    return {};
}

std::string wmClose(ProgramOnX::Display& x, const Started& s) {
    return closeAndWait(x, s, [&] { x.requestClose(s.window); });
}

bool fileHas(const Started& s, const std::string& text) {
    return ProgramOnX::readFile(s.run.chatsFile()).find(text) != std::string::npos;
}

// The close while the key prompt stands in front of the window.
std::string closeWithThePromptOpen(ProgramOnX::Display& x, ProgramOnX::HeldHttp& proxy,
                                   const std::string& root) {
    Started s = startProgram(x, root, proxy, false);
    if (!s.error.empty())
        return s.error;
    return wmClose(x, s);
}

// Past the key prompt, "hello" sent; it has reached the proxy.
std::string askHello(ProgramOnX::Display& x, const Started& s, ProgramOnX::HeldHttp& proxy) {
    if (!s.error.empty())
        return s.error;
    if (std::string e = dismissPrompt(x, s); !e.empty())
        return e;
    x.type("hello");
    x.key("Return");
    return proxy.nextRequest(Clock::now() + 20s) ? "" : "the question did not reach the proxy";
}

// The close while the proxy holds the answer.
std::string closeWithARequestPending(ProgramOnX::Display& x, ProgramOnX::HeldHttp& proxy,
                                     const std::string& root) {
    Started s = startProgram(x, root, proxy, false);
    if (std::string e = askHello(x, s, proxy); !e.empty())
        return e;
    if (std::string e = wmClose(x, s); !e.empty())
        return e;
    return fileHas(s, R"({"role":"user","content":"hello"})") ? "" : "the question was not saved";
}

// The close while a new title is being typed (F2).
std::string closeWhileRenaming(ProgramOnX::Display& x, ProgramOnX::HeldHttp& proxy, const std::string& root) {
    Started s = startProgram(x, root, proxy, false);
    if (!s.error.empty())
        return s.error;
    if (std::string e = dismissPrompt(x, s); !e.empty())
        return e;
    x.key("F2");
    x.type("renamed");
    if (std::string e = wmClose(x, s); !e.empty())
        return e;
    return fileHas(s, R"("title":"renamed")") ? "" : "the title was not saved";
}

// Runs the cycles on `lanes` X servers side by side; the failures, named by cycle.
std::vector<std::string> runLanes(int lanes, const std::vector<std::pair<std::string, Cycle>>& cycles) {
    QTemporaryDir tmp;
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            ProgramOnX::Display x;
            ProgramOnX::HeldHttp proxy;
            const auto fail = [&](const std::string& what) {
                const std::lock_guard guard(lock);
                failures.push_back(what);
            };
            if (!x.ok()) {
                fail("lane " + std::to_string(lane) + ": no X server (is xvfb installed?)");
                return;
            }
            for (size_t i = size_t(lane); i < cycles.size(); i += size_t(lanes)) {
                const std::string root = tmp.path().toStdString() + "/" + std::to_string(i);
                const std::string error = cycles[i].second(x, proxy, root);
                if (!error.empty())
                    fail(cycles[i].first + " #" + std::to_string(i) + ": " + error);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return failures;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

TEST(CloseLoopTest, EveryCloseEndsWithinTheLimit) {
    const std::pair<std::string, Cycle> kinds[] = {
        {"a request pending", closeWithARequestPending},
        {"a title being typed", closeWhileRenaming},
        {"the key prompt open", closeWithThePromptOpen},
    };
    std::vector<std::pair<std::string, Cycle>> cycles;
    for (int i = 0; i < 51; ++i)
        cycles.push_back(kinds[i % 3]);
    const std::vector<std::string> failures = runLanes(12, cycles);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cycles.size() << " closes went wrong:\n"
                                  << joined(failures);
}

// A close or a termination signal while an answer streams in keeps what arrived, in the form a
// stop (Escape) gives it.
TEST(CloseLoopTest, AStreamHalfArrivedIsKeptOnACloseOrASignal) {
    const auto streamThenEnd =
        [](std::function<void(ProgramOnX::Display&, pid_t, unsigned long)> end) -> Cycle {
        return [end](ProgramOnX::Display& x, ProgramOnX::HeldHttp& proxy,
                     const std::string& root) -> std::string {
            Started s = startProgram(x, root, proxy, true);
            if (std::string e = askHello(x, s, proxy); !e.empty())
                return e;
            proxy.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                        R"(data: {"choices":[{"delta":{"content":"half "}}]})"
                        "\n\n");
            // A rename saved after the piece was sent: the program has read the piece by then.
            x.key("F2");
            x.type("sync");
            x.key("Return");
            if (!ProgramOnX::waitFor([&] { return fileHas(s, R"("title":"sync")"); }, Clock::now() + 20s))
                return "the rename was not saved";
            if (std::string e = closeAndWait(x, s, [&] { end(x, s.run.pid, s.window); }); !e.empty())
                return e;
            try {
                const Json saved = Json::parse(ProgramOnX::readFile(s.run.chatsFile()));
                const std::string messages = saved.at(0).at("messages").dump();
                if (messages !=
                    R"([{"role":"user","content":"hello"},{"role":"assistant","content":"half"}])")
                    return "the chat file holds " + messages;
            } catch (const std::exception& e) {
                return std::string("the chat file cannot be read: ") + e.what();
            }
            return {};
        };
    };
    const auto bySignal = [](int sig) {
        return [sig](ProgramOnX::Display&, pid_t pid, unsigned long) { ::kill(pid, sig); };
    };
    const std::vector<std::pair<std::string, Cycle>> cycles = {
        {"SIGTERM", streamThenEnd(bySignal(SIGTERM))},
        {"SIGINT", streamThenEnd(bySignal(SIGINT))},
        {"SIGHUP", streamThenEnd(bySignal(SIGHUP))},
        {"the window's close",
         streamThenEnd([](ProgramOnX::Display& x, pid_t, unsigned long window) { x.requestClose(window); })},
    };
    const std::vector<std::string> failures = runLanes(4, cycles);
    EXPECT_TRUE(failures.empty()) << joined(failures);
}
