#include "platform/FileMapping.h"

#ifdef Q_OS_LINUX

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/magic.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fileMapping {
namespace {

struct Mapping {
    int fd;      // holds the read lease; -1 once the bytes are our own copy
    char* addr;  // where the bytes lie, before and after the copy
    size_t size; // the file's bytes
    size_t length;
};

// Never destroyed: a mapping may be let go of by a static's destructor at exit.
struct Registry {
    std::mutex lock;
    std::vector<Mapping*> live;
    int wakeRead = -1, wakeWrite = -1;
    int signal = 0;
    bool ready = false;
};

Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// The file systems whose every change of a file's bytes goes through this kernel, so a lease
// sees it. A network or user-space file system may change them behind it (and some refuse
// leases anyway); an overlay's layers can be written past the overlay's own file.
bool leasesSeeEveryWriter(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Runs on whichever thread the signal lands: only wakes the keeper.
void onLeaseBreak(int, siginfo_t*, void*) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(registry().wakeWrite, &byte, 1);
    errno = saved;
}

// Moves the mapping's bytes into our own memory at the same address, then lets the writer go.
// Called with the lock held, so nothing unmaps or hands back pages meanwhile.
void copyAway(Mapping& m) {
    void* copy = ::mmap(nullptr, m.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without memory for the copy the lease is kept: the writer waits out the kernel's lease
    // break time instead of changing bytes that are in use.
    if (copy == MAP_FAILED)
        return;
    std::memcpy(copy, m.addr, m.size);
    ::mprotect(copy, m.length, PROT_READ);
    if (::mremap(copy, m.length, m.length, MREMAP_MAYMOVE | MREMAP_FIXED, m.addr) == MAP_FAILED) {
        ::munmap(copy, m.length);
        return;
    }
    ::fcntl(m.fd, F_SETLEASE, F_UNLCK);
    ::close(m.fd);
    m.fd = -1;
}

// A lease being broken reads as unlocked while the writer waits.
void keep() {
    Registry& r = registry();
    for (;;) {
        char drained[64];
        const ssize_t n = ::read(r.wakeRead, drained, sizeof drained);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::lock_guard guard(r.lock);
        for (Mapping* m : r.live)
            if (m->fd >= 0 && ::fcntl(m->fd, F_GETLEASE) != F_RDLCK)
                copyAway(*m);
    }
}

bool installHandler(int sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
        return false;
    struct sigaction action {};
    action.sa_sigaction = onLeaseBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(sig, &action, nullptr) == 0;
}

// The lease's signal, its handler and the keeper thread, once. A signal already taken by
// someone else, or no thread, means no mappings.
bool ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        Registry& r = registry();
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        r.wakeRead = ends[0];
        r.wakeWrite = ends[1];
        r.signal = SIGRTMIN + 6;
        if (!installHandler(r.signal))
            return;
        // When the queue of realtime signals is full the kernel sends SIGIO instead, which
        // would end the process by default.
        installHandler(SIGIO);
        try {
            std::thread(keep).detach();
        } catch (const std::system_error&) {
            return;
        }
        r.ready = true;
    });
    return registry().ready;
}

Mapping* find(Registry& r, const QByteArray& bytes) {
    const auto it = std::find_if(r.live.begin(), r.live.end(),
                                 [&](const Mapping* m) { return m->addr == bytes.constData(); });
    return it == r.live.end() ? nullptr : *it;
}

void dropPages(const Mapping& m) {
    if (m.fd >= 0)
        ::madvise(m.addr, m.length, MADV_DONTNEED);
}

struct Unmap {
    Mapping* m;
    void operator()(const QByteArray* bytes) const {
        delete bytes;
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.live.erase(std::find(r.live.begin(), r.live.end(), m));
        ::munmap(m->addr, m->length);
        if (m->fd >= 0)
            ::close(m->fd); // and with it the lease
        delete m;
    }
};

} // namespace

std::shared_ptr<const QByteArray> map(int fd) {
    if (!ready() || !leasesSeeEveryWriter(fd))
        return nullptr;
    // A description of the file of our own, so the lease outlives the caller's descriptor.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    struct stat st {};
    // The size is taken once the lease is held: from then on nobody can change it unseen.
    if (::fcntl(own, F_SETSIG, r.signal) != 0 || ::fcntl(own, F_SETLEASE, F_RDLCK) != 0 ||
        ::fstat(own, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        qint64(st.st_size) > qint64(std::numeric_limits<qsizetype>::max())) {
        ::close(own);
        return nullptr;
    }
    // The lease tells the thread that took it, and only while it lives (a worker's thread ends
    // soon); the process hears of it for as long as the mapping is held.
    if (::fcntl(own, F_SETOWN, ::getpid()) != 0) {
        ::close(own);
        return nullptr;
    }
    // A break that began before that went to nobody: the keeper looks once the lock is free.
    if (::fcntl(own, F_GETLEASE) != F_RDLCK)
        onLeaseBreak(0, nullptr, nullptr);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t size = size_t(st.st_size);
    const size_t length = (size + page - 1) / page * page;
    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, own, 0);
    if (addr == MAP_FAILED) {
        ::close(own);
        return nullptr;
    }
    auto* m = new Mapping{own, static_cast<char*>(addr), size, length};
    try {
        r.live.push_back(m);
        return std::shared_ptr<const QByteArray>(
            new QByteArray(QByteArray::fromRawData(m->addr, qsizetype(size))), Unmap{m});
    } catch (...) {
        std::erase(r.live, m);
        ::munmap(addr, length);
        ::close(own);
        delete m;
        return nullptr;
    }
}

void handBack(const QByteArray& bytes) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (const Mapping* m = find(r, bytes))
        dropPages(*m);
}

void handBack(const QByteArray& bytes, size_t from, size_t to) {
    // Outwards to whole huge pages: the page cache may hold the file in 2 MiB folios mapped
    // whole, and a range that splits one leaves it resident. Dropping more is harmless.
    constexpr size_t Huge = size_t(2) << 20;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const Mapping* m = find(r, bytes);
    if (!m || m->fd < 0)
        return;
    from = from / Huge * Huge;
    to = std::min(m->length, (std::min(to, m->size) + Huge - 1) / Huge * Huge);
    if (from < to)
        ::madvise(m->addr + from, to - from, MADV_DONTNEED);
}

void handBackAll() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const Mapping* m : r.live)
        dropPages(*m);
}

bool isMapped(const QByteArray& bytes) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const Mapping* m = find(r, bytes);
    return m && m->fd >= 0;
}

bool holds(const QByteArray& bytes) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return find(r, bytes) != nullptr;
}

int held() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return int(r.live.size());
}

} // namespace fileMapping

#else

// Elsewhere the file is read into memory.
namespace fileMapping {
std::shared_ptr<const QByteArray> map(int) {
    return nullptr;
}
void handBack(const QByteArray&) {}
void handBack(const QByteArray&, size_t, size_t) {}
void handBackAll() {}
bool isMapped(const QByteArray&) {
    return false;
}
bool holds(const QByteArray&) {
    return false;
}
int held() {
    return 0;
}
} // namespace fileMapping

#endif
