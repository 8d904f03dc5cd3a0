// One message of 1 MB or 30 MB, of one repeated character and of words: the longest UI-thread
// stall while it arrives (asked and answered over loopback, shown and saved), while a chat file
// holding it loads at start, while «Показать полностью» lays out the rest, and while the whole
// of it is scrolled.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "PaintWatch.h"
#include "WireServer.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"
#include "platform/Json.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace {

// Compared with the worst stall of each row. The rows' target text repeats the number by hand and
// has to follow a change here.
constexpr double TargetMs = 100;

// Seeded English prose (one byte per character, so the megabytes are those of the wire).
QByteArray words(qsizetype bytes) {
    static const char* const vocabulary[] = {
        "hello",  "project", "function", "error",    "server", "client",  "request",   "response", "data",
        "file",   "memory",  "speed",    "message",  "search", "result",  "model",     "text",     "string",
        "number", "time",    "weather",  "question", "idea",   "plan",    "solution",  "example",  "code",
        "test",   "build",   "very",     "fast",     "simple", "because", "therefore", "between"};
    // A fixed seed gives the same text in each run, so results can be compared.
    QRandomGenerator rng(42);
    QByteArray out;
    // The loop passes the size by at most 13 bytes: its last round starts at least one byte short
    // and adds up to 14, the nine of "therefore" and the five of an escaped paragraph end. The
    // spare 32 bytes therefore rule out a second allocation.
    out.reserve(bytes + 32);
    int inSentence = 0;
    while (out.size() < bytes) {
        out += vocabulary[rng.bounded(int(std::size(vocabulary)))];
        // The limit is drawn anew at each word and lies between 4 and 17, so a sentence ends at
        // its fifth word at the earliest and at its eighteenth at the latest.
        if (++inSentence > 4 + int(rng.bounded(14))) {
            inSentence = 0;
            // About one sentence in eight ends a paragraph. The line feeds are written as JSON
            // escapes, two bytes each.
            out += rng.bounded(8) == 0 ? ".\\n\\n" : ". ";
        } else {
            out += ' ';
        }
    }
    out.truncate(bytes);
    return out;
}

struct Kind {
    QString name;
    QByteArray content; // as it goes into the JSON of the answer and of the chat file
    QString text;       // as the view shows it
};

// Builds both forms of one message. The repeated character contains no escapes, so its text equals
// its content; in the words each escaped line feed shrinks to one character.
Kind makeKind(bool oneCharacter, qsizetype bytes) {
    Kind k;
    k.content = oneCharacter ? QByteArray(bytes, 'x') : words(bytes);
    k.text = oneCharacter ? QString::fromLatin1(k.content)
                          : QString::fromLatin1(k.content).replace(QLatin1String("\\n"), QLatin1String("\n"));
    // Decimal megabytes: 30000000 bytes become "30 MB".
    k.name = QStringLiteral("%1 MB of %2")
                 .arg(bytes / 1000000)
                 .arg(oneCharacter ? QStringLiteral("one character") : QStringLiteral("words"));
    return k;
}

bool showsLast(MainPage& page, const QString& text) {
    ConversationPanel& panel = *page.ChatPanel;
    // Only the lengths are compared, as this is polled and the text can have 30 million
    // characters. The count is checked first because an empty panel has no last message.
    return panel.count() > 0 && panel.at(panel.count() - 1)->textBlock.text.size() == text.size();
}

void flushSaves(MainPage& page) {
    bool done = false;
    // Takes pointers as parameters, which the coroutine keeps in its frame; captures would be lost
    // with the temporary lambda while the save is still running.
    [](MainPage* p, bool* d) -> QCoro::Task<> {
        co_await p->FlushSavesAsync();
        *d = true;
    }(&page, &done);
    if (!bench::spinUntil([&] { return done; }, 300000))
        throw std::runtime_error("a save did not finish");
}

// Waits until the view is painted with everything measured.
void awaitShown(MainPage& page, PaintWatch& watch) {
    if (!bench::spinUntil([&] { return page.ChatScroll->staleCount() == 0; }, 300000))
        throw std::runtime_error("the view did not finish its layout");
    // Forces one more paint after the layout has finished, so the wait below does not depend on a
    // change still being due.
    page.ChatScroll->viewport()->update();
    if (!watch.waitPainted())
        throw std::runtime_error("the view was not painted");
}

// The lists get one longest gap per run, while the two times keep the slowest run and appear only
// in the rows' notes.
struct Stalls {
    std::vector<double> arrive, load, whole, scroll;
    double arriveMs = 0, wholeMs = 0; // until shown and saved; until laid out whole
};

// Sends a question through the input box and has the loopback server answer it with the whole
// message, so receiving, layout, painting and saving all fall into one measured span.
void arrive(const Kind& k, Stalls& s) {
    WireServer server(k.content);
    BenchPage bp({}, server.port());
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the page did not load");
    bench::settle(100);
    PaintWatch watch(page.window());
    Heartbeat hb;
    hb.start();
    const auto t0 = bench::Clock::now();
    page.InputBox->setPlainText(QStringLiteral("Напиши длинный ответ."));
    page.SendBtn_Click();
    if (!bench::spinUntil([&] { return showsLast(page, k.text); }, 300000))
        throw std::runtime_error("the answer was not shown");
    awaitShown(page, watch);
    flushSaves(page);
    // Taken before the heartbeat stops and after the save has ended, so it covers the save as
    // well.
    s.arriveMs = std::max(s.arriveMs, bench::msSince(t0));
    hb.stop();
    s.arrive.push_back(hb.maxGapMs());
    // The file holds the message in escaped form plus the JSON around it, so a file smaller than
    // the content cannot contain the whole answer.
    if (QFile(bp.chatsPath()).size() < k.content.size())
        throw std::runtime_error("the answer was not saved");
}

// Its stages build on each other: the load must leave the message shown in part, the click opens
// it, and the scrolling then goes through its full height.
void loadShowAllScroll(const Kind& k, const QString& file, Stalls& s) {
    BenchPage bp(file);
    Heartbeat hb;
    hb.start();
    MainPage& page = bp.create();
    PaintWatch watch(page.window());
    if (!bp.waitLoaded() || !bench::spinUntil([&] { return showsLast(page, k.text); }, 300000))
        throw std::runtime_error("the chat file did not load");
    awaitShown(page, watch);
    hb.stop();
    s.load.push_back(hb.maxGapMs());

    ConversationView& view = *page.ChatScroll;
    const int index = page.ChatPanel->count() - 1;
    // Without the shortened form there is no link to click and nothing left to lay out, so the
    // next stage would measure nothing.
    if (!view.isCollapsed(index))
        throw std::runtime_error("the long message is not shown in part");
    bench::settle(50);
    hb.start();
    const auto t0 = bench::Clock::now();
    const QRect link = view.showAllRect(index);
    // A real click on the link, so the view's own mouse handling is part of the stall.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, link.center());
    awaitShown(page, watch);
    s.wholeMs = std::max(s.wholeMs, bench::msSince(t0));
    hb.stop();
    s.whole.push_back(hb.maxGapMs());

    // Through the whole message: a jump to each of 40 places, a few notches at each.
    bench::settle(50);
    QScrollBar* sb = view.verticalScrollBar();
    // Read after the message has been opened; an earlier rectangle would have the height of the
    // shortened one, and the scroll would miss the rest.
    const QRect box = view.elementRect(index);
    const auto scrollTo = [&](int value) {
        value = std::clamp(value, sb->minimum(), sb->maximum());
        // Near the ends of the range the clamped value can equal the current one. The view would
        // then not repaint, and waiting for it would end in an error.
        if (value == sb->value())
            return;
        sb->setValue(value);
        if (!watch.waitPainted())
            throw std::runtime_error("a scroll was not painted");
    };
    hb.start();
    for (int i = 0; i <= 40; ++i) {
        // Computed in double because the height of a 30 MB message times 40 may not fit an int.
        scrollTo(box.top() + int(double(box.height()) * i / 40));
        for (int n = 0; n < 3; ++n)
            scrollTo(sb->value() - ScrollStep);
    }
    hb.stop();
    s.scroll.push_back(hb.maxGapMs());
}

} // namespace

void benchLongText(const BenchConfig& cfg, Results& out) {
    const std::vector<qsizetype> sizes =
        cfg.quick ? std::vector<qsizetype>{1000000} : std::vector<qsizetype>{1000000, 30000000};
    // At least one run is needed, since the rows read the largest element of each list.
    const int runs = cfg.quick ? 1 : std::min(cfg.runs, 3);
    QTemporaryDir tmp;
    for (const qsizetype bytes : sizes) {
        for (const bool oneCharacter : {true, false}) {
            const Kind k = makeKind(oneCharacter, bytes);
            // All kinds share this name. Truncate drops the previous content, so the disk holds
            // one long file at a time.
            const QString file = tmp.filePath(QStringLiteral("long.json"));
            {
                // Closed at the end of the inner block, so the data is on its way to the page only
                // once it is completely written.
                QFile f(file);
                if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw std::runtime_error("cannot write the chat file");
                f.write(
                    R"([{"title":"Длинный","messages":[{"role":"user","content":"Напиши длинный ответ."},)"
                    R"({"role":"assistant","content":")" +
                    k.content + R"("}]}])");
            }
            // Fresh for each kind, so neither the stalls nor the slowest times carry over from one
            // message to the next.
            Stalls s;
            for (int i = 0; i < runs; ++i) {
                arrive(k, s);
                loadShowAllScroll(k, file, s);
            }
            const auto row = [&](const QString& what, const std::vector<double>& v, const QString& extra) {
                const double worst = *std::max_element(v.begin(), v.end());
                QString note = QStringLiteral("worst of %1 runs; median %2 ms")
                                   .arg(v.size())
                                   .arg(bench::median(v), 0, 'f', 1);
                // Only the stages that also have a total time pass a second part for the note.
                if (!extra.isEmpty())
                    note += QStringLiteral("; ") + extra;
                out.add({QStringLiteral("Longest UI-thread stall, %1: %2").arg(k.name, what),
                         worst,
                         QStringLiteral("ms"),
                         {},
                         0,
                         QStringLiteral("≤ 100 ms"),
                         worst <= TargetMs,
                         note});
            };
            row(QStringLiteral("answer arrives, is shown and saved"), s.arrive,
                QStringLiteral("shown and saved in %1 ms").arg(s.arriveMs, 0, 'f', 0));
            row(QStringLiteral("chat file loads at start"), s.load, {});
            row(QStringLiteral("«Показать полностью» lays out the rest"), s.whole,
                QStringLiteral("laid out in %1 ms").arg(s.wholeMs, 0, 'f', 0));
            row(QStringLiteral("scrolled through the whole"), s.scroll, {});
        }
    }
}
