#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

// Starts the page's file work the way a test needs it: on a thread as usual, held until the
// test lets it go, at once on the calling thread (a worker that is done before it is awaited),
// or not at all, failing as std::thread does when no thread can be made. One gate is shared by
// the page's context and the test; the mode can change between jobs.
class WorkerGate {
public:
    enum class Mode { Thread, Hold, Inline, Fail };

    std::function<void(std::function<void()>)> launcher() {
        return [s = m_state](std::function<void()> job) {
            ++s->started;
            switch (s->mode) {
            case Mode::Thread:
                std::thread(std::move(job)).detach();
                return;
            case Mode::Hold:
                s->held.push_back(std::move(job));
                return;
            case Mode::Inline:
                job();
                return;
            case Mode::Fail:
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
        };
    }

    void setMode(Mode m) { m_state->mode = m; }
    int held() const { return int(m_state->held.size()); }
    int started() const { return m_state->started; }
    // Lets every held job run, each on a thread of its own, and goes back to threads.
    void releaseAll() {
        m_state->mode = Mode::Thread;
        while (!m_state->held.empty()) {
            std::thread(std::move(m_state->held.front())).detach();
            m_state->held.pop_front();
        }
    }

private:
    struct State {
        Mode mode = Mode::Thread;
        std::deque<std::function<void()>> held;
        int started = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
