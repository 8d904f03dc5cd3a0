#pragma once

#include "platform/UserError.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <system_error>
#include <thread>
#include <type_traits>

#if defined(__SANITIZE_THREAD__)
#define QUILLET_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLET_TSAN 1
#endif
#endif
#ifdef QUILLET_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// Heavy work off the UI thread: runs f on a thread of its own and resumes the awaiting coroutine
// from the event loop with f's result (or f's exception). Loads and saves are rare, so starting a
// thread costs nothing that shows. A plain thread rather than Qt's pool, because ThreadSanitizer
// cannot see the locks inside an uninstrumented Qt: each hand-over through the pool would be
// reported as a race and real ones would drown. Starting the thread orders what the UI thread
// did before against f; the result comes back through an explicit release and acquire.
namespace Worker {

// Starts a job off the calling thread; throws when it cannot (as std::thread does). The default
// starts a detached thread; tests hand in their own to hold, fail or hurry the work.
using Launcher = std::function<void(std::function<void()> job)>;

namespace detail {
#ifdef QUILLET_TSAN
inline void handBack(void* p) {
    __tsan_release(p);
}
inline void takeBack(void* p) {
    __tsan_acquire(p);
}
#else
inline void handBack(void*) {}
inline void takeBack(void*) {}
#endif

// Detached: the awaiting coroutine may never resume when the application ends first, and a
// save that is cut off then leaves the old file in place.
inline void startThread(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

inline std::atomic<int>& inFlight() {
    static std::atomic<int> count{0};
    return count;
}

// Counts a job from its start until what it holds is gone, whether it ran or was dropped.
struct InFlight {
    InFlight() { inFlight().fetch_add(1, std::memory_order_acq_rel); }
    ~InFlight() { inFlight().fetch_sub(1, std::memory_order_acq_rel); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

// Always suspends and resumes from the event loop: a worker that finished before it was awaited
// must not finish the caller inside the caller's own call (a load inside the page constructor).
struct ViaEventLoop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QTimer::singleShot(0, QCoreApplication::instance(), [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
} // namespace detail

// Blocks until no job is running or the time is up; true when none is. For the end of the
// process: a thread still writing when the statics are torn down would crash on the way out.
inline bool waitUntilIdle(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (detail::inFlight().load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Lets go of what is held on a thread of its own, so freeing a large buffer or tree costs the
// calling thread nothing; nobody else may use it. Let go of here when no thread can start.
template <typename T> void letGo(T held) {
    auto box = std::make_shared<std::optional<T>>(std::move(held));
    try {
        detail::startThread([box, counted = std::make_shared<detail::InFlight>()] { box->reset(); });
    } catch (const std::system_error&) {
    }
}

template <typename F, typename R = std::invoke_result_t<F&>> QCoro::Task<R> run(F f, Launcher launch = {}) {
    struct State {
        std::optional<F> fn;
        std::optional<R> result;
        std::exception_ptr error;
        QPromise<void> promise;
    };
    auto state = std::make_shared<State>();
    state->fn.emplace(std::move(f));
    state->promise.start();
    QFuture<void> done = state->promise.future();
    std::function<void()> job = [state, counted = std::make_shared<detail::InFlight>()] {
        try {
            state->result.emplace((*state->fn)());
        } catch (...) {
            state->error = std::current_exception();
        }
        // What f holds is released here, on this thread.
        state->fn.reset();
        detail::handBack(state.get());
        state->promise.finish();
    };
    try {
        if (launch)
            launch(std::move(job));
        else
            detail::startThread(std::move(job));
    } catch (const std::system_error&) {
        throw UserError(QStringLiteral("Не удалось запустить рабочий поток."));
    }
    co_await done;
    co_await detail::ViaEventLoop{};
    detail::takeBack(state.get());
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->result);
}

} // namespace Worker
