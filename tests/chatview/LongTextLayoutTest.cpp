/*
 * Checks text laid out in pieces against a reference by its height, its widest line and the pixels
 * of its first and last 1500 px. The reference is one QTextLayout of the whole text or, for text
 * that grows, a layout that had the full text from the start. Layouts under test are run in time
 * slices until they report done, and only then measured and drawn. Between such runs the tests
 * raise the limit of what is shown or append text, so resuming has to end where a single pass
 * ends.
 */
#include "chatview/LongTextLayout.h"
#include "chatview/ElementPainter.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

// Two bands stand for the whole picture, so the images stay the same size however tall the text
// is. An error in the height of a middle piece still shows, because it shifts the bottom band.
struct Drawn {
    double height = 0, natural = 0;
    QImage top, bottom; // the first and the last 1500 px as drawn
};

constexpr int Band = 1500;

// White on black at a fixed height: two bands of the same width can be compared pixel by pixel,
// and any part the text doesn't reach stays black.
QImage band(int width, const std::function<void(QPainter&)>& draw) {
    QImage img(width, Band, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setPen(Qt::white);
    draw(p);
    return img;
}

// The text drawn as one layout of the whole text, as every text was laid out before.
Drawn whole(const ElementPainter& painter, const TextProps& t, double width) {
    const std::unique_ptr<QTextLayout> layout = painter.layoutText(t, width);
    Drawn d;
    // Height is overwritten on each pass, so it ends as the bottom edge of the last line, while
    // natural keeps the widest line. A layout without lines leaves both at 0.
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        d.natural = std::max(d.natural, line.naturalTextWidth());
        d.height = line.y() + line.height();
    }
    // The 40 px beyond the layout width bring ink that runs past the right edge into the
    // comparison: a width of 680 gives an image 720 px wide.
    const int w = int(width) + 40;
    d.top = band(w, [&](QPainter& p) { layout->draw(&p, QPointF(0, 0)); });
    // Moves the origin up so that the text's end meets the image's lower edge. With a height of
    // 5000 the origin is at -3500 and the band shows 3500 to 5000.
    d.bottom = band(w, [&](QPainter& p) { layout->draw(&p, QPointF(0, Band - d.height)); });
    return d;
}

Drawn pieces(const ElementPainter& painter, const TextProps& t, double width, int* count) {
    // The last argument is how far to show the text; its full size here, so that nothing is cut
    // and the result can match whole().
    LongTextLayout layout(t.text, painter.fontFor(t), t.wrap, width, t.text.size());
    // A deadline ends only one slice of work. The loop ends on isDone(), so a slow machine takes
    // more slices and gets the same layout.
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    *count = layout.pieceCount();
    Drawn d;
    d.height = layout.height();
    d.natural = layout.naturalWidth();
    const int w = int(width) + 40;
    // The clip is in image coordinates, so it stays the same for both bands while the origin
    // moves.
    const QRectF clip(0, 0, w, Band);
    d.top = band(w, [&](QPainter& p) { layout.draw(p, QPointF(0, 0), clip); });
    d.bottom = band(w, [&](QPainter& p) { layout.draw(p, QPointF(0, Band - d.height), clip); });
    return d;
}

} // namespace

// Pieces start where lines of the whole text start: the same lines, drawn at the same places.
TEST(LongTextLayoutTest, PiecesDrawTheLinesOfOneLayoutOfTheWholeText) {
    struct Case {
        const char* name;
        QString text;
        bool wrap = true;
    };
    // Line breaks rotate with i: CRLF at 0, an empty line at 1, a lone CR at 2. The unbroken runs
    // grow from 1500 to 3821 characters, so piece boundaries fall at varying places in the
    // paragraphs.
    QString mixed;
    for (int i = 0; i < 12; ++i)
        mixed += QStringLiteral("Абзац %1: ").arg(i) + QStringLiteral("слово ").repeated(40 + i * 7) +
                 QString(1500 + i * 211, QChar(u'a' + i)) + QStringLiteral("\ttab end") +
                 (i % 3 == 0   ? QStringLiteral("\r\n")
                  : i % 3 == 1 ? QStringLiteral("\n\n")
                               : QStringLiteral("\r"));
    QString lines;
    for (int i = 0; i < 900; ++i)
        lines += QStringLiteral("строка %1 без переноса\n").arg(i);
    const std::vector<Case> cases = {
        {"one run without breaks", QString(20000, u'x')},
        {"words", QStringLiteral("слово ").repeated(3000)},
        {"paragraphs, long runs, tabs and every line break", mixed},
        {"right to left", QStringLiteral("שלום עולם ").repeated(1500)},
        {"CJK", QStringLiteral("中文字符测试。").repeated(2000)},
        {"surrogate pairs", QStringLiteral("😀𝔘𝔫𝔦") + QStringLiteral("𝔘").repeated(6000)},
        {"combining marks", QStringLiteral("e\u0301").repeated(7000)},
        {"lines that do not wrap", lines, false},
    };
    const ElementPainter painter;
    for (const Case& c : cases) {
        for (const double width : {680.0, 120.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << width);
            TextProps t;
            t.text = c.text;
            t.wrap = c.wrap;
            // Ties the case to its subject: these must be texts that the painter itself counts as
            // long.
            ASSERT_TRUE(ElementPainter::isLong(t));
            int count = 0;
            const Drawn got = pieces(painter, t, width, &count);
            // At least four pieces, so at least three joins are tested; a single piece would match
            // the whole without proving anything about joins.
            EXPECT_GT(count, 3);
            const Drawn want = whole(painter, t, width);
            // Exact equality of doubles on purpose: a rounding error that adds up from piece to
            // piece fails here.
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.natural, want.natural);
            EXPECT_TRUE(got.top == want.top);
            EXPECT_TRUE(got.bottom == want.bottom);
        }
    }
}

TEST(LongTextLayoutTest, ShowsUpToALineStartAndGoesOnWhenAskedForMore) {
    const QString text = QStringLiteral("слово ").repeated(30000); // 180,000 characters
    const ElementPainter painter;
    TextProps t;
    t.text = text;
    t.wrap = true;
    // The limit falls inside a word: 100000 = 6 * 16666 + 4. The cut therefore has to move to a
    // line start, which the remainder check below relies on.
    LongTextLayout layout(text, painter.fontFor(t), true, 680, 100000);
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    EXPECT_TRUE(layout.isCut());
    EXPECT_GE(layout.laidOutChars(), 100000);
    EXPECT_LT(layout.laidOutChars(), 100000 + 200); // the line holding the 100,000th character
    EXPECT_EQ(layout.laidOutChars() % 6, 0);        // a line starts with a word
    const double part = layout.height();

    // Raising the limit reopens a finished layout: isDone() turns false and the same loop carries
    // on.
    layout.showUpTo(text.size());
    EXPECT_FALSE(layout.isDone());
    // The full text is 1.8 times the 100,000 characters of the limit, so 1.5 leaves room for a
    // rough estimate.
    EXPECT_GT(layout.estimatedHeight(), 1.5 * part); // the rest is guessed from the part
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    EXPECT_FALSE(layout.isCut());
    EXPECT_EQ(layout.laidOutChars(), text.size());
    EXPECT_EQ(layout.height(), whole(painter, t, 680).height);
}

namespace {

// Adds the piece count, the laid out length and the cut flag, so that grown and fresh layouts must
// agree in their bookkeeping as well as in their pixels.
struct Grown {
    double height = 0, natural = 0;
    int pieces = 0;
    qsizetype laidOut = 0;
    bool cut = false;
    QImage top, bottom;
};

// Finishes the layout it is given, then measures it. The growth test also calls it just for that
// effect and drops the result.
Grown drawnOf(LongTextLayout& layout, double width) {
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    Grown g{layout.height(),
            layout.naturalWidth(),
            layout.pieceCount(),
            layout.laidOutChars(),
            layout.isCut(),
            {},
            {}};
    const int w = int(width) + 40;
    const QRectF clip(0, 0, w, Band);
    g.top = band(w, [&](QPainter& p) { layout.draw(p, QPointF(0, 0), clip); });
    g.bottom = band(w, [&](QPainter& p) { layout.draw(p, QPointF(0, Band - g.height), clip); });
    return g;
}

} // namespace

// A text that grows at its end (a streamed answer) keeps the pieces that did not see the old
// end and lays out the rest: the lines are those of the whole text laid out at once.
TEST(LongTextLayoutTest, ATextGrownAtItsEndLaysOutOnlyFromThePieceThatSawTheOldEnd) {
    const QString words = QStringLiteral("слово и ещё слово, ").repeated(800); // 15,200 characters
    QString crlf;
    for (int i = 0; i < 400; ++i)
        crlf += QStringLiteral("строка %1\r\n").arg(i);
    // Nine UTF-16 units per repeat, since the emoji takes two; a length can therefore end in the
    // middle of it.
    const QString emoji = QStringLiteral("смайл 😀 ").repeated(1500);
    const QString longLines = (QString(3000, u'ж') + u'\n').repeated(5);
    struct Case {
        const char* name;
        QString text;
        bool wrap;
        qsizetype showUpTo;
        // The first length is what the layout is built with. The last must be the full size,
        // because the outcome is compared with a layout of the full text.
        std::vector<qsizetype> steps; // the lengths it grows through
    };
    // The + 1 after indexOf puts the old end just behind the CR or the high surrogate, so the next
    // step completes a CRLF or a pair whose first half was already laid out. The last case steps
    // from 9990 to 10010, across its limit of 10000.
    const Case cases[] = {
        {"words in steps of 20",
         words,
         true,
         words.size(),
         {4100, 4120, 4140, 6144, 6164, 9000, words.size()}},
        {"at the piece's length",
         words,
         true,
         words.size(),
         {LongTextLayout::PieceChars, 2 * LongTextLayout::PieceChars, words.size()}},
        {"between CR and LF",
         crlf,
         true,
         crlf.size(),
         {qsizetype(crlf.indexOf(u'\r', 5000)) + 1, crlf.size()}},
        {"inside a surrogate pair",
         emoji,
         true,
         emoji.size(),
         {qsizetype(emoji.indexOf(QChar(0xD83D), 4000)) + 1, emoji.size()}},
        {"lines that do not wrap", longLines, false, longLines.size(), {2500, 3000, 6500, longLines.size()}},
        {"past the part shown", words, true, 10000, {6000, 9990, 10010, 12000, words.size()}},
    };
    const ElementPainter painter;
    TextProps t;
    const QFont font = painter.fontFor(t);
    constexpr double Width = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference gets the same limit as the grown layout, so the case that is cut is
        // compared with an equally cut one.
        LongTextLayout fresh(c.text, font, c.wrap, Width, c.showUpTo);
        const Grown want = drawnOf(fresh, Width);
        LongTextLayout layout(c.text.first(c.steps.front()), font, c.wrap, Width, c.showUpTo);
        drawnOf(layout, Width);
        for (size_t k = 1; k < c.steps.size(); ++k) {
            // Both values are read before grow(), which may drop pieces at the end.
            const qsizetype before = layout.laidOutChars();
            const int piecesBefore = layout.pieceCount();
            layout.grow(c.text.first(c.steps[k]), c.showUpTo);
            // What is kept: every piece but those that reached the old end.
            EXPECT_GE(layout.pieceCount(), piecesBefore - 2) << k;
            // For a shorter layout the bound would be zero or less and would say nothing about
            // what was kept.
            if (before > 3 * LongTextLayout::PieceChars) {
                EXPECT_GT(layout.laidOutChars(), before - 3 * LongTextLayout::PieceChars) << k;
            }
            drawnOf(layout, Width);
        }
        const Grown got = drawnOf(layout, Width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.natural, want.natural);
        // Piece boundaries must not depend on the steps of growth: appending 20 characters at a
        // time may not leave extra small pieces behind.
        EXPECT_EQ(got.pieces, want.pieces);
        EXPECT_EQ(got.laidOut, want.laidOut);
        EXPECT_EQ(got.cut, want.cut);
        EXPECT_TRUE(got.top == want.top);
        EXPECT_TRUE(got.bottom == want.bottom);
    }
}
