/*
 * Runs a program on a private Xvfb server and plays both its user and its web services. Display
 * starts the server, finds the program's windows by process id and sends input through XTEST;
 * start() lays out folders, a settings file and an environment pointing at that display, then
 * launches the binary through the same spawn helper. HeldHttp and AnsweringHttp share a loopback
 * listener, the first stepping through requests on the caller's thread, the second replying from
 * its own. A Display must be ok() before its window or key calls are used, since these go straight
 * to the Xlib connection.
 */
#include "ProgramOnX.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProgramOnX {

namespace {

// Windows go away while they are looked at; that is no failure here.
int ignoreXErrors(::Display*, XErrorEvent*) {
    // Xlib ignores the returned value. What matters is that the handler returns at all, because
    // the default one ends the whole process.
    return 0;
}

// The Xlib error handler is process-wide, so Displays created on several threads share a single
// setup.
std::once_flag xSetUp;

// Returns the child's pid, or -1 when it could not be started; the caller has to reap it. Stderr
// stays inherited unless keepFd is given.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int keepFd = -1) {
    // These hold pointers into the strings of args and env, which therefore have to outlive the
    // spawn call.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec applies to this descriptor only; the copies dup2 makes in the child stay open
    // across exec.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devNull, 0);
    posix_spawn_file_actions_adddup2(&actions, devNull, 1);
    // The X server's own chatter (probing for a free display) is not the test's.
    if (keepFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(devNull);
    return pid;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e)
        out.emplace_back(*e);
    return out;
}

// Removes earlier entries first, so the child sees a single value. The match is at position 0 and
// includes the "=", so setting DISPLAY leaves WAYLAND_DISPLAY alone.
void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    env.push_back(prefix + value);
}

// Gives -1 when the property is absent, has another type or the window is gone, which equals no
// real process id.
long cardinal(::Display* x, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        value = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return value;
}

// Lists the root's direct children, from the bottom of the stack to the top. An empty list also
// stands for a failed query.
std::vector<Window> topLevels(::Display* x) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        XFree(children);
    }
    return out;
}

bool viewable(::Display* x, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable;
}

} // namespace

// Any failure returns early with m_x still null, which is what ok() reports.
Display::Display() {
    std::call_once(xSetUp, [] {
        XInitThreads();
        XSetErrorHandler(ignoreXErrors);
    });
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The pipe's write end becomes fd 3 of the server, which writes its display number there.
    m_server = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                     currentEnvironment(), fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline marks it complete: "9" followed by
    // "9\n" gives display 99. Polling in 200 ms slices lets the deadline be checked again.
    while (m_server > 0 && Clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // With the parent's write end closed, a server that dies early shows up here as end of
        // file instead of using up the 20 seconds.
        if (n <= 0)
            break;
        number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos)
        return;
    m_number = std::atoi(number.c_str());
    m_x = XOpenDisplay(name().c_str());
}

// The connection closes before the server is stopped, because Xlib treats a lost server as fatal
// and exits the process.
Display::~Display() {
    if (m_x)
        XCloseDisplay(m_x);
    // A pid of -1 must not reach kill, which would take it as every process it may signal.
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        ::waitpid(m_server, nullptr, 0);
    }
}

unsigned long Display::mainWindow(pid_t pid) const {
    for (Window w : topLevels(m_x)) {
        Window owner = 0;
        if (cardinal(m_x, w, "_NET_WM_PID") == pid && viewable(m_x, w) &&
            !XGetTransientForHint(m_x, w, &owner))
            return w;
    }
    return 0;
}

// Matches the direct owner only; a dialog opened by another dialog is found by passing that
// dialog's window.
unsigned long Display::dialogOf(pid_t pid, unsigned long owner) const {
    for (Window w : topLevels(m_x)) {
        Window for_ = 0;
        if (cardinal(m_x, w, "_NET_WM_PID") == pid && viewable(m_x, w) &&
            XGetTransientForHint(m_x, w, &for_) && for_ == owner)
            return w;
    }
    return 0;
}

bool Display::isShown(unsigned long window) const {
    return viewable(m_x, window);
}

// The window has to be viewable, or the server refuses the request and the error is swallowed.
// XSync waits until the server has handled it, so keys sent next go to the new focus.
void Display::focus(unsigned long window) const {
    XSetInputFocus(m_x, window, RevertToParent, CurrentTime);
    XSync(m_x, False);
}

// The event goes to whichever window has the focus, so call focus() first. A keycode carries no
// shift state: "A" presses the same key as "a".
void Display::key(const char* keysym) const {
    const KeyCode code = XKeysymToKeycode(m_x, XStringToKeysym(keysym));
    XTestFakeKeyEvent(m_x, code, True, CurrentTime);
    XTestFakeKeyEvent(m_x, code, False, CurrentTime);
    XSync(m_x, False);
}

void Display::chord(const std::vector<const char*>& keysyms) const {
    std::vector<KeyCode> codes;
    for (const char* k : keysyms)
        codes.push_back(XKeysymToKeycode(m_x, XStringToKeysym(k)));
    for (KeyCode code : codes)
        XTestFakeKeyEvent(m_x, code, True, CurrentTime);
    // Reverse order keeps the modifier down around the key: Control_L down, n down, n up,
    // Control_L up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(m_x, *code, False, CurrentTime);
    XSync(m_x, False);
}

// Works because the keysym of a letter or digit is named by the character itself, while a space
// has to be spelled out.
void Display::type(const std::string& text) const {
    for (char c : text) {
        if (c == ' ') {
            key("space");
            continue;
        }
        const char name[2] = {c, 0};
        key(name);
    }
}

void Display::requestClose(unsigned long window) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which then
    // decides itself whether to close.
    XSendEvent(m_x, window, False, NoEventMask, &e);
    XSync(m_x, False);
}

namespace {

// A listening socket on a free loopback port; port stays 0 when it could not be had.
int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system to pick a free one; getsockname then reads back which it
    // was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    return fd;
}

} // namespace

HeldHttp::HeldHttp() {
    m_listen = listenOnLoopback(m_port);
}

HeldHttp::~HeldHttp() {
    drop();
    ::close(m_listen);
}

// Ends the previous connection first. On success the new one stays open for write() until drop()
// or the next call.
std::optional<std::string> HeldHttp::nextRequest(Clock::time_point deadline) {
    drop();
    const auto msLeft = [&] {
        // Clamped at 0, since poll takes a negative timeout as waiting forever.
        return int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, msLeft()) <= 0)
        return std::nullopt;
    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    std::string got;
    for (;;) {
        // Headers end at the blank line, and the body counts once all its bytes are in. For "POST
        // / HTTP/1.1", "Content-Length: 2" and body "{}", head is 34, the body starts at 38 and
        // the request is whole at 40 bytes. Without that header the body is empty.
        const size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t length = 0;
            const size_t at = got.find("Content-Length:");
            if (at != std::string::npos && at < head)
                length = size_t(std::atol(got.c_str() + at + 15));
            if (got.size() >= head + 4 + length)
                return got.substr(head + 4, length);
        }
        pollfd c{m_conn, POLLIN, 0};
        if (::poll(&c, 1, msLeft()) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(m_conn, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        got.append(buf, size_t(n));
    }
}

// Sends the bytes raw, so the caller supplies status line and headers. MSG_NOSIGNAL keeps a client
// that has hung up from killing the process with SIGPIPE.
void HeldHttp::write(const std::string& bytes) {
    if (m_conn >= 0) [[maybe_unused]]
        const ssize_t n = ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void HeldHttp::drop() {
    if (m_conn >= 0)
        ::close(m_conn);
    // The reset makes repeated calls harmless and keeps a reused descriptor number from being
    // closed.
    m_conn = -1;
}

// The callback runs on the server thread, so whatever it shares with the test needs its own
// synchronisation.
AnsweringHttp::AnsweringHttp(std::function<std::string(const std::string& body)> answer)
    : m_answer(std::move(answer)) {
    m_listen = listenOnLoopback(m_port);
    if (m_port && ::pipe2(m_stop, O_CLOEXEC) == 0)
        m_thread = std::thread([this] { serve(); });
}

AnsweringHttp::~AnsweringHttp() {
    if (m_thread.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "x", 1);
        // Joined before the descriptors are closed, as the thread is still polling them.
        m_thread.join();
    }
    for (int fd : {m_listen, m_stop[0], m_stop[1]})
        if (fd >= 0)
            ::close(fd);
}

void AnsweringHttp::serve() {
    // Waits for the socket or the stop; a request's reads no longer than a generous limit.
    const auto readable = [this](int fd, int timeoutMs) {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        // The stop byte is never read, so it stays visible and ends both the request loop and the
        // accept loop.
        return ::poll(p, 2, timeoutMs) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP));
    };
    while (readable(m_listen, -1)) {
        const int conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        std::string got;
        for (;;) {
            const size_t head = got.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t length = 0;
                const size_t at = got.find("Content-Length:");
                if (at != std::string::npos && at < head)
                    length = size_t(std::atol(got.c_str() + at + 15));
                if (got.size() >= head + 4 + length) {
                    const std::string body = m_answer(got.substr(head + 4, length));
                    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                              "Connection: close\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body;
                    [[maybe_unused]] const ssize_t n = ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
                    // Counted after the send, so a client may hold its reply a moment before
                    // answered() shows it.
                    ++m_answered;
                    break;
                }
            }
            char buf[4096];
            const ssize_t n = readable(conn, 30000) ? ::read(conn, buf, sizeof buf) : 0;
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        ::close(conn);
    }
}

Run start(const std::string& binary, const std::string& root, const Display& display,
          const std::vector<std::pair<std::string, std::string>>& settings, int closeTimeoutMs) {
    Run run;
    run.root = root;
    // Parents come before children because mkdir makes one level. Folders that exist are left as
    // they are, so a second start on the same root keeps its data, while the ini is rewritten.
    for (const char* sub : {"", "/data", "/config", "/config/Quillet", "/run"})
        ::mkdir((root + sub).c_str(), 0700);
    std::ofstream ini(root + "/config/Quillet/Quillet.ini");
    ini << "[General]\n";
    for (const auto& [name, value] : settings)
        ini << name << "=" << value << "\n";
    // Flushes the settings to disk before the program can read them.
    ini.close();
    std::vector<std::string> env = currentEnvironment();
    setVariable(env, "DISPLAY", display.name());
    setVariable(env, "QT_QPA_PLATFORM", "xcb");
    setVariable(env, "XDG_DATA_HOME", root + "/data");
    setVariable(env, "XDG_CONFIG_HOME", root + "/config");
    setVariable(env, "XDG_RUNTIME_DIR", root + "/run");
    setVariable(env, "QUILLET_CLOSE_TIMEOUT_MS", std::to_string(closeTimeoutMs));
    // Nothing may leave the machine, even by mistake.
    setVariable(env, "QUILLET_OPENAI_HOST", "127.0.0.1:9");
    setVariable(env, "QUILLET_SEARCH_HOST", "127.0.0.1:9");
    run.pid = spawn({binary}, env);
    return run;
}

// Success also reaps the child, so a pid can be waited for just once; asking again runs to the
// deadline.
std::optional<int> waitExit(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline))
        return std::nullopt;
    return status;
}

// SIGKILL gives the program no chance to save. The wait returns once it is gone, so its files no
// longer change.
void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace ProgramOnX
