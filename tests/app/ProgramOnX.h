#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct _XDisplay;

// The built program on an X server of the test's own, driven the way a person and a desktop
// drive it: keys through the server's XTEST extension, the window manager's close request
// (WM_DELETE_WINDOW), signals. Plain POSIX and Xlib, no Qt event loop, so several of these can
// run side by side on threads of their own, one X server each.
namespace ProgramOnX {

using Clock = std::chrono::steady_clock;

// Xvfb on a display number of its own; gone with the object.
class Display {
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return m_x != nullptr; }
    std::string name() const { return ":" + std::to_string(m_number); }

    // The program's window that nothing else owns (the main window), or 0.
    unsigned long mainWindow(pid_t pid) const;
    // A shown window of the program that stands in front of `owner` (a dialog), or 0.
    unsigned long dialogOf(pid_t pid, unsigned long owner) const;
    bool isShown(unsigned long window) const;

    // Gives the window the keyboard, as a window manager does when it is clicked.
    void focus(unsigned long window) const;
    // Presses and releases a key by its keysym name ("Escape", "F2", "Return", "a").
    void key(const char* keysym) const;
    // Presses the keys in order and releases them in reverse, as a chord ("Control_L", "n").
    void chord(const std::vector<const char*>& keysyms) const;
    // Types lower-case letters, digits and spaces.
    void type(const std::string& text) const;
    // What the close button of a window manager sends.
    void requestClose(unsigned long window) const;

private:
    pid_t m_server = -1;
    int m_number = -1;
    ::_XDisplay* m_x = nullptr;
};

// A loopback HTTP server on a thread-free socket: accepts one connection at a time, reads a
// request whole, and keeps the connection until the test writes to it or drops it.
class HeldHttp {
public:
    HeldHttp();
    ~HeldHttp();
    HeldHttp(const HeldHttp&) = delete;
    HeldHttp& operator=(const HeldHttp&) = delete;

    int port() const { return m_port; }
    // Waits for the next request; its body, or nothing after the deadline.
    std::optional<std::string> nextRequest(Clock::time_point deadline);
    // Writes on the last request's connection.
    void write(const std::string& bytes);
    void drop();

private:
    int m_listen = -1;
    int m_conn = -1;
    int m_port = 0;
};

// A loopback HTTP server on a thread of its own that answers every request at once with what
// `answer` makes of its body (the body of a 200 JSON reply), one connection after another.
class AnsweringHttp {
public:
    explicit AnsweringHttp(std::function<std::string(const std::string& body)> answer);
    ~AnsweringHttp();
    AnsweringHttp(const AnsweringHttp&) = delete;
    AnsweringHttp& operator=(const AnsweringHttp&) = delete;

    int port() const { return m_port; }
    // Requests answered so far.
    int answered() const { return m_answered; }

private:
    void serve();

    std::function<std::string(const std::string&)> m_answer;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_answered{0};
    std::thread m_thread;
};

// One start of the program with its own data, config and runtime folders under root.
struct Run {
    pid_t pid = -1;
    std::string root;
    std::string chatsFile() const { return root + "/data/Quillet/chats.json"; }
};

// Starts the program on the display; settings go into its Quillet.ini ([General]).
Run start(const std::string& binary, const std::string& root, const Display& display,
          const std::vector<std::pair<std::string, std::string>>& settings, int closeTimeoutMs);
// Waits for the program to end; its exit status (as waitpid gives it), or nothing.
std::optional<int> waitExit(pid_t pid, Clock::time_point deadline);
void kill(pid_t pid);

std::string readFile(const std::string& path);
// Waits until the predicate holds, polling; false after the deadline.
template <typename F> bool waitFor(F&& pred, Clock::time_point deadline);

} // namespace ProgramOnX

#include <thread>

template <typename F> bool ProgramOnX::waitFor(F&& pred, Clock::time_point deadline) {
    for (;;) {
        if (pred())
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
