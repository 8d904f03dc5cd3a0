#pragma once

#include "BenchUtil.h"

#include <QByteArray>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

// A plain HTTP/1.1 server on 127.0.0.1 in a thread of its own, so its timestamps do not wait
// for the UI thread. Each request gets a chat-completions answer (a short one unless another
// content is given); connections are kept alive.
class WireServer {
public:
    struct Request {
        bench::Clock::time_point firstByte;
        bench::Clock::time_point complete;
        QByteArray head;
        qint64 bodyBytes = 0;
    };

    explicit WireServer(const QByteArray& answerContent = {});
    ~WireServer();
    WireServer(const WireServer&) = delete;
    WireServer& operator=(const WireServer&) = delete;

    int port() const { return m_port; }
    // The oldest request not taken yet, if any.
    std::optional<Request> tryTake();

private:
    void run();
    int m_listen = -1;
    int m_port = 0;
    QByteArray m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<Request> m_done;
    std::thread m_thread;
};
