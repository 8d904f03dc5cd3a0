// A streamed Markdown answer through the real page: rendered while it grows, under one label,
// and ending as it is then shown whole.
#include "ConversationFixture.h"
#include "chatview/CodeHighlighter.h"
#include "chatview/ConversationView.h"
#include "chatview/ElementPainter.h"
#include "view/StreamedAnswer.h"
#include "view/WaitingSign.h"

#include <QImage>

namespace {

// No body length is given, so with "Connection: close" the body lasts until the connection ends,
// and any number of pieces can follow this head.
const QByteArray StreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// One server-sent event, ended by its blank line. JSON escapes the line feeds of the Markdown, so
// they can't be taken for the end of the event.
QByteArray piece(const QString& text) {
    Json event = Json::object();
    event["choices"] =
        Json::array({Json::object({{"delta", Json::object({{"content", json::toStd(text)}})}})});
    return "data: " + json::dump(event) + "\n\n";
}

// Adds whole numbered sections until `chars` is reached, then a plain last line, so the result is
// always longer than asked: 1500 gives nine sections of 175 characters plus 7, 1582 in all.
QString answerOf(qsizetype chars) {
    QString out;
    for (int i = 1; out.size() < chars; ++i)
        out +=
            QStringLiteral("## Шаг %1\n\nСначала **важное**: `make %1` и [справка](https://example.com/%1).\n"
                           "Вторая строка абзаца.\n\n- пункт %1\n- ещё один\n\n> заметка %1\n\n"
                           "```cpp\nint step%1() {\n    return %1;\n}\n```\n\n")
                .arg(i);
    return out + QStringLiteral("Готово.");
}

class StreamedMarkdownTest : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        holdCompletions();
    }
    ConversationView& view() const { return *page->ChatScroll; }
    QString shown() const { return page->streamedAnswer->shownText(); }
    // Counts back from the end to the last "Вы" line, so labels of earlier answers stay out.
    // Without such a line the whole panel is counted.
    int labelsAfterQuestion() const {
        int n = 0;
        const std::vector<ElementPtr> all = page->ChatPanel->children();
        for (auto it = all.rbegin(); it != all.rend() && (*it)->textBlock.text != QStringLiteral("Вы"); ++it)
            n += (*it)->textBlock.text == QStringLiteral("Quillet");
        return n;
    }
    // The element's first and last screenful as painted.
    std::pair<QImage, QImage> grabOf(int index) {
        // `y` is relative to the viewport, so the current offset is added to it. With the offset
        // at 300 and the element's top at -100, the view goes to 200.
        const auto grab = [&](int y) {
            view().changeView(view().verticalOffset() + y);
            EXPECT_TRUE(settled());
            view().viewport()->repaint();
            // Clipped to the visible part of the element, so that its neighbours don't get into
            // the picture.
            return view().viewport()->grab(view().viewportRect(index) & view().viewport()->rect()).toImage();
        };
        const QImage top = grab(view().viewportRect(index).top());
        // The rectangle is read again here, as the first grab has scrolled the view.
        return {top, grab(view().viewportRect(index).bottom() - view().viewport()->height())};
    }
    void streamAndCompare(qsizetype chars);
    // Layout, placing, scrolling and code highlighting must all be done before text or pixels are
    // compared, or a passing state would be caught. False if that doesn't happen in time.
    bool settled() const {
        return waitUntil([&] {
            return !view().isAnimating() && view().staleCount() == 0 && !view().isPlacePending() &&
                   !CodeHighlighter::shared().busy();
        });
    }
};

} // namespace

// Streams an answer of `chars` characters in 25 pieces, checking each frame, and compares the
// growing bubble at its end with the stored answer's bubble that takes its place.
void StreamedMarkdownTest::streamAndCompare(qsizetype chars) {
    {
        const QString answer = answerOf(chars);
        makePage();
        page->resize(800, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->SaveSetting(QStringLiteral("Stream"), QStringLiteral("true"));
        typeAndEnter(QStringLiteral("как собрать?"));
        ASSERT_TRUE(waitForRequests(1));
        held.write(0, StreamHead);
        // Rounded up past the quotient, so the step is never zero: 1582 characters give 64, which
        // makes 24 full pieces and one of 46. Cuts may fall inside a mark or a fence.
        const qsizetype step = answer.size() / 25 + 1;
        for (qsizetype at = 0; at < answer.size(); at += step) {
            held.write(0, piece(answer.mid(at, step)));
            const QString soFar = answer.left(at + step);
            ASSERT_TRUE(waitUntil([&] { return shown() == soFar; }));
            ASSERT_TRUE(settled());
            // One label over the growing answer and «Печатает…».
            EXPECT_EQ(labelsAfterQuestion(), 1);
            const int bubble = page->ChatPanel->indexOf(page->streamedAnswer->bubble());
            ASSERT_GE(bubble, 0);
            // Rendered while it grows: no heading marks nor fences are shown.
            const QString text = view().elementText(bubble);
            EXPECT_FALSE(text.contains(QStringLiteral("## "))) << at;
            EXPECT_FALSE(text.contains(QStringLiteral("```"))) << at;
        }
        // Taken before "[DONE]", after which the growing bubble is no longer there to grab.
        const int bubble = page->ChatPanel->indexOf(page->streamedAnswer->bubble());
        const auto streamed = grabOf(bubble);
        const QString streamedText = view().elementText(bubble);

        held.write(0, "data: [DONE]\n\n");
        held.close(0);
        ASSERT_TRUE(waitUntil(
            [&] { return !page->streamedAnswer->isShown() && page->Current()->Messages.size() == 2; }));
        // The panel is waited for separately from the stored message. `textBlock.text` holds the
        // Markdown source, while `elementText` below gives the text as rendered.
        ASSERT_TRUE(waitUntil([&] {
            return !page->ChatPanel->children().empty() &&
                   page->ChatPanel->children().back()->textBlock.text == answer;
        }));
        const int whole = page->ChatPanel->count() - 1;
        ASSERT_TRUE(settled());
        EXPECT_EQ(view().elementText(whole), streamedText);
        const auto shownWhole = grabOf(whole);
        // Images of different sizes are unequal too; this check tells a difference in size from
        // one in painting.
        EXPECT_EQ(shownWhole.first.size(), streamed.first.size());
        EXPECT_TRUE(shownWhole.first == streamed.first);
        EXPECT_TRUE(shownWhole.second == streamed.second);
        EXPECT_EQ(labelsAfterQuestion(), 1);
    }
}

TEST_F(StreamedMarkdownTest, AShortAnswerIsRenderedAsItGrowsAndEndsAsItIsShownWhole) {
    streamAndCompare(1500);
}

// Tied to the painter's own limit, so the answer stays well past it if the limit changes.
TEST_F(StreamedMarkdownTest, ALongAnswerIsRenderedAsItGrowsAndEndsAsItIsShownWhole) {
    streamAndCompare(3 * ElementPainter::LongChars);
}
