/*
 * Answers HTTP requests on a loopback port with one fixed chat-completions reply and records when
 * each request began and finished arriving. A single background thread polls the listening socket
 * and the open connections, gathers bytes per connection until headers and body are complete,
 * queues the timings and then replies. The benchmark's thread collects them with tryTake; the
 * queue is what the two threads share under the mutex. Connections stay open between requests, so
 * a later request can skip the connection setup.
 */
#include "WireServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Lives across polls, because a large request arrives in many pieces. The buffer holds what is not
// yet consumed, and an fd of -1 marks a closed connection for removal.
struct Conn {
    int fd;
    QByteArray buf;
    bool started = false;
    bench::Clock::time_point firstByte;
};

// The content goes into the JSON as it is: it must need no escaping.
QByteArray answer(const QByteArray& content) {
    const QByteArray body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":")" + content +
                            R"("},"finish_reason":"stop"}]})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// Header names are matched in any case, and 15 is the length of "content-length:". Without the
// header the body counts as empty, so the request is complete at the blank line.
qint64 contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:"))
            return l.mid(15).trimmed().toLongLong();
    }
    return 0;
}

void sendAll(int fd, const QByteArray& data) {
    qint64 off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data.constData() + off, size_t(data.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += n;
    }
}

} // namespace

WireServer::WireServer(const QByteArray& answerContent)
    : m_answer(answer(answerContent.isEmpty() ? QByteArray("Готово.") : answerContent)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one; getsockname then reads back which.
    addr.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, when the socket, the port and the answer are ready for the thread to use.
    m_thread = std::thread([this] { run(); });
}

WireServer::~WireServer() {
    m_stop = true;
    // The thread notices the flag within one poll timeout, about 50 ms. The listening socket is
    // closed only after the join, since the thread polls it until then.
    m_thread.join();
    ::close(m_listen);
}

// Never waits for a request: an empty queue gives nullopt, so the caller can keep its event loop
// turning between tries. Requests come out in the order they were completed.
std::optional<WireServer::Request> WireServer::tryTake() {
    std::lock_guard lock(m_mutex);
    if (m_done.empty())
        return std::nullopt;
    Request r = m_done.front();
    m_done.pop_front();
    return r;
}

void WireServer::run() {
    std::vector<Conn> conns;
    char chunk[65536];
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const Conn& c : conns)
            fds.push_back({c.fd, POLLIN, 0});
        // A short timeout keeps the stop flag seen.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        // Taken as soon as poll wakes, before any accept or recv, so a first-byte time leaves out
        // the reading itself.
        const auto now = bench::Clock::now();
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                conns.push_back(Conn{fd, {}, false, {}});
        }
        // fds[i] belongs to conns[i - 1], as slot 0 is the listener. A connection accepted just
        // above sits past the end of fds and is first polled in the next round.
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Conn& c = conns[i - 1];
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(c.fd);
                // Only marked here: erasing at once would shift the later connections away from
                // their poll slots.
                c.fd = -1;
                continue;
            }
            if (!c.started) {
                c.started = true;
                c.firstByte = now;
            }
            c.buf.append(chunk, n);
            const qsizetype end = c.buf.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            const QByteArray head = c.buf.left(end);
            const qint64 body = contentLength(head);
            // The 4 is the blank line's "\r\n\r\n": with headers of 200 bytes and a body of 1,000,
            // the request is complete at 1,204 bytes.
            if (c.buf.size() < end + 4 + body)
                continue;
            {
                std::lock_guard lock(m_mutex);
                // Stamped and queued before the reply is sent, so the completion time does not
                // include sending it.
                m_done.push_back({c.firstByte, bench::Clock::now(), head, body});
            }
            // Removes just this request, and clearing the flag lets the next one on the connection
            // get its own first-byte time.
            c.buf.remove(0, end + 4 + body);
            c.started = false;
            sendAll(c.fd, m_answer);
        }
        std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (const Conn& c : conns)
        ::close(c.fd);
}
