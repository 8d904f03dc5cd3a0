#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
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
// on its thread with f's result (or f's exception). Loads and saves are rare, so starting a
// thread costs nothing that shows. A plain thread rather than Qt's pool, because ThreadSanitizer
// cannot see the locks inside an uninstrumented Qt: each hand-over through the pool would be
// reported as a race and real ones would drown. Starting the thread orders what the UI thread
// did before against f; the result comes back through an explicit release and acquire.
namespace Worker {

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
} // namespace detail

template <typename F, typename R = std::invoke_result_t<F&>> QCoro::Task<R> run(F f) {
    struct State {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    QPromise<void> promise;
    promise.start();
    QFuture<void> done = promise.future();
    // Detached: the awaiting coroutine may never resume when the application ends first, and a
    // save that is cut off then leaves the old file in place.
    std::thread([fn = std::optional<F>(std::move(f)), state, promise = std::move(promise)]() mutable {
        try {
            state->result.emplace((*fn)());
        } catch (...) {
            state->error = std::current_exception();
        }
        // What f holds is released here, on this thread.
        fn.reset();
        detail::handBack(state.get());
        promise.finish();
    }).detach();
    co_await done;
    detail::takeBack(state.get());
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(*state->result);
}

} // namespace Worker
