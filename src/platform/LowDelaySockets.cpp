#include "platform/LowDelaySockets.h"

#include <atomic>

namespace {
std::atomic<bool> g_installed{false};
} // namespace

void installLowDelaySockets() {
    g_installed.store(true, std::memory_order_relaxed);
}

#if defined(__linux__)

#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);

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
    if (g_installed.load(std::memory_order_relaxed) && isTcp(fd, addr)) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    errno = saved;
    return next(fd, addr, size);
}

bool lowDelaySocketsInForce() {
    return g_installed.load(std::memory_order_relaxed) && nextConnect() != nullptr;
}

#else

bool lowDelaySocketsInForce() {
    return false;
}

#endif
