// A streamed answer: each piece from the socket to its text painted, the longest UI-thread
// stall while 2,000 pieces stream into a chat of 1,000 messages, the CPU the waiting sign's
// pulse costs, and a 200 KB answer: a piece's cost at its start and its end, and the whole.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "PaintWatch.h"
#include "chatview/ConversationView.h"
#include "view/StreamedAnswer.h"
#include "view/WaitingSign.h"

#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace {

QByteArray piece(int i) {
    return QByteArray(R"(data: {"choices":[{"delta":{"content":"слово)") + QByteArray::number(i) +
           " \"}}]}\n\n";
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// A loopback server on the UI thread that holds each request until the bench writes to it.
struct StreamServer {
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QByteArray received;
    StreamServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this] { received += socket->readAll(); });
        });
    }
    bool waitRequest() {
        return bench::spinUntil([&] { return socket && received.contains("\r\n\r\n"); }, 30000);
    }
    void write(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    void end() {
        write("data: [DONE]\n\n");
        socket->disconnectFromHost();
        socket = nullptr;
        received.clear();
    }
};

const QByteArray Head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// About 20 characters of a long answer; every 40th ends a paragraph. In Markdown, every 40th
// ends a paragraph with bold, every 100th is a code block and every 200th opens a section.
QByteArray longContent(int i, bool markdown) {
    const QByteArray number = QByteArray::number(i).rightJustified(5, '0');
    if (markdown && i % 200 == 199)
        return "конец.\\n\\n## Раздел " + number + "\\n\\n";
    if (markdown && i % 100 == 50)
        return "\\n\\n```cpp\\nint a" + number + ";\\n```\\n\\n";
    if (markdown && i % 40 == 39)
        return "**часть** " + number + ".\\n\\n";
    return i % 40 == 39 ? "часть " + number + " текста.\\n" : "часть " + number + " текста, ";
}
QByteArray longPiece(int i, bool markdown) {
    return R"(data: {"choices":[{"delta":{"content":")" + longContent(i, markdown) + "\"}}]}\n\n";
}
// The characters a piece adds to the text shown.
qsizetype charsOf(int i, bool markdown) {
    return QString::fromUtf8(longContent(i, markdown))
        .replace(QLatin1String("\\n"), QLatin1String("\n"))
        .size();
}

double percentile(std::vector<double> v, double share) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(share * double(v.size())))];
}

} // namespace

namespace {

// A 200 KB answer in pieces of 20 characters. The first and the last 100 pieces go one at a
// time, each a frame after the paint of the one before (so none waits for the next frame):
// written to the socket → its text painted. The rest go in bursts of 50 as fast as they are
// shown, with the process's CPU time taken at every tenth of the answer.
template <typename Ask>
void benchLongStream(MainPage& page, StreamServer& srv, PaintWatch& paints, const Ask& ask, size_t stored,
                     Results& out, bool markdown = false) {
    constexpr int Pieces = 10000, Timed = 100, Burst = 50;
    ask();
    qsizetype expected = 0;
    const auto shown = [&] { return page.streamedAnswer->shownText().size() >= expected; };
    const auto timed = [&](int i, std::vector<double>& into) {
        bench::settle(StreamedAnswer::FrameMs + 4);
        expected += charsOf(i, markdown);
        const auto t0 = bench::Clock::now();
        srv.write(longPiece(i, markdown));
        if (!bench::spinUntil(shown, 10000) || !paints.waitPainted())
            throw std::runtime_error("a piece of the long answer was not painted");
        into.push_back(bench::msSince(t0));
    };
    std::vector<double> first, last, tenths;
    const auto start = bench::Clock::now();
    double c0 = cpuMs();
    double w0 = 0;
    std::vector<double> wallTenths;
    int nextTenth = Pieces / 10;
    const auto tenthDone = [&](int done) {
        if (done < nextTenth)
            return;
        const double c = cpuMs(), w = bench::msSince(start);
        tenths.push_back(c - c0);
        wallTenths.push_back(w - w0);
        c0 = c;
        w0 = w;
        nextTenth += Pieces / 10;
    };
    for (int i = 0; i < Timed; ++i)
        timed(i, first);
    for (int i = Timed; i < Pieces - Timed; i += Burst) {
        QByteArray burst;
        const int n = std::min(Burst, Pieces - Timed - i);
        for (int k = i; k < i + n; ++k) {
            burst += longPiece(k, markdown);
            expected += charsOf(k, markdown);
        }
        srv.write(burst);
        if (!bench::spinUntil(shown, 30000))
            throw std::runtime_error("a burst of the long answer was not shown");
        tenthDone(i + n);
    }
    for (int i = Pieces - Timed; i < Pieces; ++i)
        timed(i, last);
    tenthDone(Pieces);
    const double wholeMs = bench::msSince(start);
    if (!paints.waitPainted())
        throw std::runtime_error("the long answer was not painted");
    srv.end();
    if (!bench::spinUntil([&] { return page.Current()->Messages.size() >= stored; }, 60000))
        throw std::runtime_error("the long answer was not stored");

    const double firstMedian = bench::median(first), lastMedian = bench::median(last);
    if (markdown) {
        const double firstWorst = *std::max_element(first.begin(), first.end());
        const double lastWorst = *std::max_element(last.begin(), last.end());
        out.add({QStringLiteral("200 KB streamed Markdown answer, pieces of about 20 characters: a piece "
                                "written → painted, worst of the last 100 (the first 100: median %1 ms, "
                                "worst %2 ms; the last 100: median %3 ms)")
                     .arg(firstMedian, 0, 'f', 2)
                     .arg(firstWorst, 0, 'f', 2)
                     .arg(lastMedian, 0, 'f', 2),
                 lastWorst, QStringLiteral("ms"), QStringLiteral("the first 100"), firstWorst,
                 QStringLiteral("worst ≤ 5 ms"), std::max(firstWorst, lastWorst) <= 5,
                 QStringLiteral("whole stream %1 ms").arg(wholeMs, 0, 'f', 0)});
        return;
    }
    out.add({QStringLiteral("200 KB streamed answer, pieces of 20 characters: a piece written → painted, "
                            "median of the last 100 (the first 100: median %1 ms, 90th percentile %2 ms; "
                            "the last 100: 90th percentile %3 ms)")
                 .arg(firstMedian, 0, 'f', 2)
                 .arg(percentile(first, 0.9), 0, 'f', 2)
                 .arg(percentile(last, 0.9), 0, 'f', 2),
             lastMedian,
             QStringLiteral("ms"),
             QStringLiteral("the first 100"),
             firstMedian,
             QStringLiteral("≤ 1.5× the first 100"),
             lastMedian <= 1.5 * firstMedian,
             {}});
    const double cpuFirst = tenths.front(), cpuLast = tenths.back();
    out.add({QStringLiteral("200 KB streamed answer: CPU of its last tenth (20 KB) against its first "
                            "(%1 ms against %2 ms; wall %3 ms against %4 ms; the whole stream %5 ms)")
                 .arg(cpuLast, 0, 'f', 0)
                 .arg(cpuFirst, 0, 'f', 0)
                 .arg(wallTenths.back(), 0, 'f', 0)
                 .arg(wallTenths.front(), 0, 'f', 0)
                 .arg(wholeMs, 0, 'f', 0),
             cpuLast / std::max(1.0, cpuFirst),
             QStringLiteral("×"),
             {},
             0,
             QStringLiteral("≤ 1.5× (linear; quadratic would be 19×)"),
             cpuLast <= 1.5 * std::max(1.0, cpuFirst),
             {}});
}

} // namespace

void benchStream(const BenchConfig& cfg, Results& out) {
    StreamServer srv;
    BenchPage bp(cfg.file(QStringLiteral("enter-1000.json")), srv.server.serverPort());
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    page.SaveSetting(QStringLiteral("Stream"), QStringLiteral("true"));
    const size_t history = page.Current()->Messages.size();
    bench::settle(200);
    PaintWatch paints(page.window(), page.ChatScroll->viewport());

    const auto ask = [&] {
        page.InputBox->setFocus();
        page.InputBox->setPlainText(QStringLiteral("Расскажи длинно"));
        QTest::keyClick(page.InputBox, Qt::Key_Return);
        if (!srv.waitRequest())
            throw std::runtime_error("no request reached the server");
        srv.write(Head);
    };

    // The sign's pulse, before any text: CPU over 3 s against 3 s of the same page idle.
    ask();
    bench::settle(300);
    if (!page.waitingSign->isPulsing())
        throw std::runtime_error("the waiting sign does not pulse");
    double c0 = cpuMs();
    auto t0 = bench::Clock::now();
    bench::settle(3000);
    const double signShare = (cpuMs() - c0) / bench::msSince(t0);

    // Each piece, 40 ms apart, from the write to the paint that shows it.
    std::vector<double> latency;
    const int pieces = cfg.quick ? 30 : 100;
    for (int i = 0; i < pieces; ++i) {
        bench::settle(40);
        const QString before = page.streamedAnswer->shownText();
        t0 = bench::Clock::now();
        srv.write(piece(i));
        if (!bench::spinUntil([&] { return page.streamedAnswer->shownText() != before; }, 10000))
            throw std::runtime_error("a piece was not shown");
        if (!paints.waitPainted())
            throw std::runtime_error("no paint");
        latency.push_back(bench::msSince(t0));
    }
    srv.end();
    if (!bench::spinUntil([&] { return page.Current()->Messages.size() >= history + 2; }, 30000))
        throw std::runtime_error("the answer was not stored");
    bench::settle(300);

    // Idle baseline with no sign.
    c0 = cpuMs();
    t0 = bench::Clock::now();
    bench::settle(3000);
    const double idleShare = (cpuMs() - c0) / bench::msSince(t0);

    // 2,000 pieces, ten every 5 ms, with a heartbeat watching the UI thread.
    ask();
    Heartbeat beat;
    beat.start();
    const auto streamStart = bench::Clock::now();
    for (int i = 0; i < 2000; i += 10) {
        QByteArray burst;
        for (int k = i; k < i + 10; ++k)
            burst += piece(k);
        srv.write(burst);
        bench::settle(5);
    }
    srv.end();
    if (!bench::spinUntil([&] { return page.Current()->Messages.size() >= history + 4; }, 60000))
        throw std::runtime_error("the long answer was not stored");
    const double streamMs = bench::msSince(streamStart);
    beat.stop();

    // A peer that sends 10,000,000 lines as fast as it can, empty "data:" lines or lines the
    // JSON reader refuses: the UI thread's round trip (a zero timer posted every 20 ms, until it
    // runs) while they arrive. The client gives up at its size cap first.
    struct Flood {
        double p50 = 0, worst = 0, ms = 0;
        int lines = 0;
    };
    const auto flood = [&](const QByteArray& line) {
        ask();
        std::vector<double> roundTrips;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&roundTrips] {
            const auto posted = bench::Clock::now();
            QTimer::singleShot(0, [&roundTrips, posted] { roundTrips.push_back(bench::msSince(posted)); });
        });
        probe.start(20);
        QTcpSocket* peer = srv.socket;
        const QByteArray block = line.repeated(100000);
        Flood f;
        const auto start = bench::Clock::now();
        bench::spinUntil(
            [&] {
                if (peer->state() != QAbstractSocket::ConnectedState || f.lines >= 10000000)
                    return true;
                if (peer->bytesToWrite() < (4 << 20)) {
                    peer->write(block);
                    f.lines += 100000;
                }
                return false;
            },
            120000);
        if (peer->state() == QAbstractSocket::ConnectedState)
            srv.end();
        if (!bench::spinUntil([&] { return !page.waitingSign->isShown(); }, 120000))
            throw std::runtime_error("the flood of lines did not end");
        f.ms = bench::msSince(start);
        probe.stop();
        srv.socket = nullptr;
        srv.received.clear();
        if (!roundTrips.empty()) {
            f.p50 = bench::median(roundTrips);
            f.worst = *std::max_element(roundTrips.begin(), roundTrips.end());
        }
        return f;
    };
    const Flood emptyFlood = flood("data:\n");
    const Flood brokenFlood = flood("data: {\n");

    const double p50 = bench::median(latency);
    std::sort(latency.begin(), latency.end());
    const double worst = latency.back();
    out.add({QStringLiteral("Streamed piece: written to the socket → its text painted (median of %1)")
                 .arg(pieces),
             p50,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 5 ms"),
             p50 <= 5,
             QStringLiteral("worst %1 ms").arg(worst, 0, 'f', 2)});
    out.add({QStringLiteral("Longest UI-thread stall, 2,000 pieces streamed into a chat of %1 messages")
                 .arg(history),
             beat.maxGapMs(),
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 16 ms"),
             beat.maxGapMs() <= 16,
             QStringLiteral("streamed and stored in %1 ms").arg(streamMs, 0, 'f', 0)});
    for (const auto& [what, f] :
         {std::pair{"empty \"data:\" lines", emptyFlood}, std::pair{"\"data: {\" lines", brokenFlood}})
        out.add({QStringLiteral("UI round trip while a peer floods %1 (median)").arg(QLatin1String(what)),
                 f.p50,
                 QStringLiteral("ms"),
                 {},
                 0,
                 QStringLiteral("≤ 16 ms"),
                 f.p50 <= 16,
                 QStringLiteral("worst %1 ms; %2 lines sent, ended in %3 ms")
                     .arg(f.worst, 0, 'f', 2)
                     .arg(f.lines)
                     .arg(f.ms, 0, 'f', 0)});
    // The question and its answer after what the floods left in the chat.
    benchLongStream(page, srv, paints, ask, page.Current()->Messages.size() + 2, out);
    benchLongStream(page, srv, paints, ask, page.Current()->Messages.size() + 2, out, true);

    const double signPct = std::max(0.0, signShare - idleShare) * 100;
    out.add({QStringLiteral("Waiting sign's pulse: CPU beyond the idle page"),
             signPct,
             QStringLiteral("%"),
             {},
             0,
             QStringLiteral("< 1% of a core"),
             signPct < 1,
             QStringLiteral("with it %1%, idle %2%")
                 .arg(signShare * 100, 0, 'f', 2)
                 .arg(idleShare * 100, 0, 'f', 2)});
}
