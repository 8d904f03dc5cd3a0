#pragma once

#include <coroutine>
#include <deque>

// An asynchronous lock with one permit. Waiters are let through one at a time in the
// order in which they began to wait; a released waiter resumes from the event loop,
// never inside unlock(), so a chain of saves does not grow the stack.
class AsyncLock {
public:
    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : m_lock(lock) {}
        Guard(Guard&& o) noexcept : m_lock(o.m_lock) { o.m_lock = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (m_lock)
                m_lock->unlock();
        }
        // Gives up the permit without releasing it: for a coroutine that resumes after the
        // lock's owner is gone, where unlocking would touch freed memory.
        void dismiss() { m_lock = nullptr; }

    private:
        AsyncLock* m_lock;
    };

    struct Awaiter {
        AsyncLock& lock;
        bool await_ready() noexcept {
            if (!lock.m_held && lock.m_waiters.empty()) {
                lock.m_held = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { lock.m_waiters.push_back(h); }
        Guard await_resume() noexcept { return Guard(&lock); }
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    // Waiters still queued resume from the event loop and find the lock's owner gone: they
    // dismiss their guards, and their coroutines end instead of waiting for ever.
    ~AsyncLock();

    // co_await lock.lock() yields a Guard that releases the permit when it goes out of scope.
    Awaiter lock() { return Awaiter{*this}; }
    bool isHeld() const { return m_held; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void unlock();
    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
