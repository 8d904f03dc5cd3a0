// From Enter in the input box to the chat-completions request complete on a loopback
// server (through the proxy address, plain HTTP), with a history of 1,000 messages.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "WireServer.h"

#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <stdexcept>

void benchWire(const BenchConfig& cfg, Results& out) {
    WireServer server;
    BenchPage bp(cfg.file(QStringLiteral("enter-1000.json")), server.port());
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    const ChatPtr chat = page.Current();
    const size_t history = chat->Messages.size();
    if (history < 1000)
        throw std::runtime_error("the history file did not load");
    bench::settle(200);

    std::vector<double> complete, first, handled;
    qint64 bodyBytes = 0;
    // The first send opens the connection; the median is over the sends after it.
    for (int i = 0; i <= cfg.runs; ++i) {
        page.InputBox->setFocus();
        page.InputBox->setPlainText(QStringLiteral("Вопрос номер %1: что дальше?").arg(i));
        bench::settle(30);
        const auto t0 = bench::Clock::now();
        QTest::keyClick(page.InputBox, Qt::Key_Return);
        // The key's handling (the bubble, the history handed on) has returned; what follows waits
        // for the event loop and the network thread.
        const double keyDone = bench::msSince(t0);
        std::optional<WireServer::Request> req;
        if (!bench::spinUntil([&] { return bool(req = server.tryTake()); }, 30000))
            throw std::runtime_error("no request reached the server");
        if (i > 0) {
            complete.push_back(bench::msBetween(t0, req->complete));
            first.push_back(bench::msBetween(t0, req->firstByte));
            handled.push_back(keyDone);
        }
        bodyBytes = req->bodyBytes;
        // The answer is appended and saved; then the history is set back to its size.
        if (!bench::spinUntil([&] { return chat->Messages.size() >= history + 2; }, 30000))
            throw std::runtime_error("the answer did not arrive");
        bool flushed = false;
        [](MainPage* p, bool* d) -> QCoro::Task<> {
            co_await p->FlushSavesAsync();
            *d = true;
        }(&page, &flushed);
        bench::spinUntil([&] { return flushed; }, 60000);
        chat->Messages.resize(history);
    }
    const double ms = bench::median(complete);
    out.add({QStringLiteral("Enter → request on the wire, %1 messages").arg(history),
             ms,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 10 ms"),
             ms <= 10,
             QStringLiteral("body %1 KB; first byte at %2 ms")
                 .arg(bodyBytes / 1024)
                 .arg(bench::median(first), 0, 'f', 2)});
    if (ms > 10)
        out.explainLast(
            QStringLiteral("the key's handling returned at %1 ms, the first byte came at %2 ms and the "
                           "last at %3 ms (median); the fastest of the %4 sends took %5 ms; load "
                           "average %6")
                .arg(bench::median(handled), 0, 'f', 1)
                .arg(bench::median(first), 0, 'f', 1)
                .arg(ms, 0, 'f', 1)
                .arg(complete.size())
                .arg(*std::min_element(complete.begin(), complete.end()), 0, 'f', 1)
                .arg(bench::loadAverage1(), 0, 'f', 1));
}
