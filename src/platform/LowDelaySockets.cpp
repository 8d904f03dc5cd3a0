#include "platform/LowDelaySockets.h"

#include <atomic>

namespace {
std::atomic<bool> g_installed{false};
} // namespace

void installLowDelaySockets() {
    g_installed.store(true, std::memory_order_relaxed);
}

#if defined(__linux__)

#include <array>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using ReadFn = ssize_t (*)(int, void*, size_t);

// The descriptors connect() made low-delay; a higher number is left as it is.
constexpr int TrackedFds = 4096;
std::array<std::atomic<bool>, TrackedFds> g_lowDelayFd{};

void track(int fd, bool on) {
    if (fd >= 0 && fd < TrackedFds)
        g_lowDelayFd[size_t(fd)].store(on, std::memory_order_relaxed);
}
bool tracked(int fd) {
    return fd >= 0 && fd < TrackedFds && g_lowDelayFd[size_t(fd)].load(std::memory_order_relaxed);
}

// The connect() this one stands in front of: the C library's, or a sanitizer's in front of it.
ConnectFn nextConnect() {
    static const ConnectFn next = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    return next;
}

bool isTcp(int fd, const sockaddr* addr) {
    if (!addr || (addr->sa_family != AF_INET && addr->sa_family != AF_INET6))
        return false;
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM)
        return false;
    size = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &value, &size) == 0 && value == IPPROTO_TCP;
}

} // namespace

// Every connect() of the process comes here first (the program's own symbol is found before
// the C library's); it only passes the call on until installLowDelaySockets() is called. Only
// IPv4 and IPv6 TCP sockets are changed; local sockets (D-Bus, the keyring) and datagrams pass
// as they are. The option is set before connecting, so it holds from the first segment, and
// the caller's errno is left as it was.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t size) {
    const ConnectFn next = nextConnect();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const int saved = errno;
    const bool lowDelay = g_installed.load(std::memory_order_relaxed) && isTcp(fd, addr);
    if (lowDelay) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    track(fd, lowDelay);
    errno = saved;
    return next(fd, addr, size);
}

// Bytes read from such a connection are acknowledged at once. A peer that keeps Nagle's rule
// (a small server, a proxy) holds its next small write until this side acknowledges the last,
// and the kernel delays that acknowledgement by up to 40 ms on a connection that has just sent
// a request: a streamed answer's second piece would wait for it. The kernel drops the quick
// mode again on its own, so it is asked for after every read. A number reused by a file or a
// local socket refuses the option and is forgotten.
extern "C" ssize_t read(int fd, void* buf, size_t count) {
    static const ReadFn next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t got = next(fd, buf, count);
    if (got > 0 && tracked(fd)) {
        const int saved = errno;
        const int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) != 0)
            track(fd, false);
        errno = saved;
    }
    return got;
}

bool lowDelaySocketsInForce() {
    return g_installed.load(std::memory_order_relaxed) && nextConnect() != nullptr;
}

#else

bool lowDelaySocketsInForce() {
    return false;
}

#endif
