// A 1 MB Markdown answer (headings, paragraphs, lists, code, quotes): the longest UI-thread stall
// while it arrives (asked and answered over loopback, shown and saved), while a chat file
// holding it loads at start, while it is shown after a switch from another chat, and while it is
// scrolled through once shown whole.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "PaintWatch.h"
#include "WireServer.h"
#include "chatview/ConversationPanel.h"
#include "chatview/ConversationView.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace {

// The limit for the worst stall of each row. The target text in the rows spells the number out
// again, so the two must change together.
constexpr double TargetMs = 50;

// The answer as it goes into JSON (line feeds escaped) and as the view holds it.
struct Answer {
    QByteArray content;
    QString text;
};

// Appends whole numbered sections until the size is reached, so the result runs over by up to one
// section and the closing words. The text holds no quotes, and no backslashes but those of \n, so
// it can be pasted into JSON as it is.
Answer markdownOf(qsizetype bytes) {
    Answer a;
    for (int i = 1; a.content.size() < bytes; ++i) {
        const QByteArray n = QByteArray::number(i);
        a.content += "## Section " + n + "\\n\\nA paragraph of section " + n +
                     " with **bold** words, `inline code` and a [link](https://example.com/" + n +
                     "), long enough to wrap at the width of a bubble in the window.\\n\\n"
                     "1. first step " +
                     n + "\\n2. second step\\n3. third step\\n\\n> a note on step " + n +
                     "\\n\\n```cpp\\nint step" + n + "(int x) {\\n    return x * " + n +
                     ";\\n}\\n```\\n\\n| key | value |\\n| --- | --- |\\n| a | " + n + " |\\n\\n";
    }
    a.content += "The end."; // an answer is stored without white space at its ends
    // Each two-byte escape becomes one line feed, so the text is shorter than the content.
    // showsLast needs this length, not that of the wire.
    a.text = QString::fromLatin1(a.content).replace(QLatin1String("\\n"), QLatin1String("\n"));
    return a;
}

// Compares lengths only, which keeps a condition that is polled cheap even for a megabyte. An
// answer that has arrived in part is shorter and does not pass.
bool showsLast(MainPage& page, const QString& text) {
    ConversationPanel& panel = *page.ChatPanel;
    return panel.count() > 0 && panel.at(panel.count() - 1)->textBlock.text.size() == text.size();
}

void awaitShown(MainPage& page, PaintWatch& watch) {
    if (!bench::spinUntil([&] { return page.ChatScroll->staleCount() == 0; }, 300000))
        throw std::runtime_error("the view did not finish its layout");
    // Asks for a fresh paint: if the last one came before this point and nothing has changed
    // since, there would be none to wait for.
    page.ChatScroll->viewport()->update();
    if (!watch.waitPainted())
        throw std::runtime_error("the view was not painted");
}

void flushSaves(MainPage& page) {
    bool done = false;
    // The page and the flag are passed as parameters because the coroutine's frame keeps its own
    // copies, while the lambda object is gone after this statement.
    [](MainPage* p, bool* d) -> QCoro::Task<> {
        co_await p->FlushSavesAsync();
        *d = true;
    }(&page, &done);
    if (!bench::spinUntil([&] { return done; }, 300000))
        throw std::runtime_error("a save did not finish");
}

// Each run adds one value to each list: its longest gap in that stage.
struct Stalls {
    std::vector<double> arrive, load, sw, scroll;
};

void arrive(const Answer& a, Stalls& s) {
    // Must exist before the page, which is given its port. Being declared first, it is also
    // destroyed after the page.
    WireServer server(a.content);
    BenchPage bp({}, server.port());
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the page did not load");
    // Lets the work that follows the page's start pass, so that it is not counted as a stall of
    // the answer.
    bench::settle(100);
    PaintWatch watch(page.window());
    Heartbeat hb;
    hb.start();
    page.InputBox->setPlainText(QStringLiteral("Напиши длинный ответ."));
    page.SendBtn_Click();
    if (!bench::spinUntil([&] { return showsLast(page, a.text); }, 300000))
        throw std::runtime_error("the answer was not shown");
    awaitShown(page, watch);
    // Inside the measured span, so a save that blocks the UI thread raises the result.
    flushSaves(page);
    hb.stop();
    s.arrive.push_back(hb.maxGapMs());
}

void loadSwitchScroll(const Answer& a, const QString& file, Stalls& s) {
    BenchPage bp(file);
    Heartbeat hb;
    // Runs before the page is created, so building the window counts towards the load as well.
    hb.start();
    MainPage& page = bp.create();
    PaintWatch watch(page.window());
    if (!bp.waitLoaded() || !bench::spinUntil([&] { return showsLast(page, a.text); }, 300000))
        throw std::runtime_error("the chat file did not load");
    awaitShown(page, watch);
    hb.stop();
    s.load.push_back(hb.maxGapMs());

    // Away to the other chat and back.
    page.SwitchChat(1);
    // The other chat must be fully shown before the heartbeat starts again, or its own layout
    // would be charged to the way back.
    awaitShown(page, watch);
    bench::settle(50);
    hb.start();
    page.SwitchChat(0);
    if (!bench::spinUntil([&] { return showsLast(page, a.text); }, 300000))
        throw std::runtime_error("the switch did not show the answer");
    awaitShown(page, watch);
    hb.stop();
    s.sw.push_back(hb.maxGapMs());

    ConversationView& view = *page.ChatScroll;
    const int index = page.ChatPanel->count() - 1;
    // A long message may be shown in part at first. Opening it happens while the heartbeat is
    // stopped, so its layout is not counted as scrolling.
    if (view.isCollapsed(index)) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.showAllRect(index).center());
        awaitShown(page, watch);
    }
    bench::settle(50);
    QScrollBar* sb = view.verticalScrollBar();
    const QRect box = view.elementRect(index);
    const auto scrollTo = [&](int value) {
        value = std::clamp(value, sb->minimum(), sb->maximum());
        // A scroll bar set to the value it already has does not move the view, so no paint would
        // follow and the wait below would fail.
        if (value == sb->value())
            return;
        sb->setValue(value);
        if (!watch.waitPainted())
            throw std::runtime_error("a scroll was not painted");
    };
    hb.start();
    for (int i = 0; i <= 40; ++i) {
        // Visits the top, the bottom and 39 places between: for a height of 80,000 px they lie
        // 2,000 px apart. The product is taken in double, since height times 40 overflows an int
        // above about 53 million px. The last targets may lie past the scroll range and are
        // clamped.
        scrollTo(box.top() + int(double(box.height()) * i / 40));
        // Three small steps up from each place, each painted before the next, so both jumps and
        // short scrolls are covered.
        for (int n = 0; n < 3; ++n)
            scrollTo(sb->value() - ScrollStep);
    }
    hb.stop();
    s.scroll.push_back(hb.maxGapMs());
}

} // namespace

void benchLongMarkdown(const BenchConfig& cfg, Results& out) {
    const int runs = cfg.quick ? 1 : std::min(cfg.runs, 3);
    const Answer a = markdownOf(1000000);
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("long-markdown.json"));
    {
        // The inner block closes the file, which writes out its buffer, before a page reads it.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the chat file");
        // The order matters: loadSwitchScroll expects the long answer as the last message of chat
        // 0 and switches to the short chat 1.
        f.write(R"([{"title":"Длинный","messages":[{"role":"user","content":"Напиши длинный ответ."},)"
                R"({"role":"assistant","content":")" +
                a.content +
                R"("}]},{"title":"Другой","messages":[{"role":"user","content":"Привет"},)"
                R"({"role":"assistant","content":"Здравствуйте!"}]}])");
    }
    Stalls s;
    for (int i = 0; i < runs; ++i) {
        arrive(a, s);
        loadSwitchScroll(a, file, s);
    }
    const auto row = [&](const QString& what, const std::vector<double>& v) {
        // Needs at least one value; with no runs there would be no element to read.
        const double worst = *std::max_element(v.begin(), v.end());
        out.add({QStringLiteral("Longest UI-thread stall, a 1 MB Markdown answer: %1").arg(what),
                 worst,
                 QStringLiteral("ms"),
                 {},
                 0,
                 QStringLiteral("≤ 50 ms"),
                 worst <= TargetMs,
                 QStringLiteral("worst of %1 runs; median %2 ms")
                     .arg(v.size())
                     .arg(bench::median(v), 0, 'f', 1)});
    };
    row(QStringLiteral("it arrives, is shown and saved"), s.arrive);
    row(QStringLiteral("the chat file loads at start"), s.load);
    row(QStringLiteral("shown after a switch from another chat"), s.sw);
    row(QStringLiteral("shown whole and scrolled through"), s.scroll);
}
