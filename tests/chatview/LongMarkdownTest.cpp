#include "chatview/LongMarkdown.h"
#include "chatview/Element.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/MarkdownSource.h"

#include <QDeadlineTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr double Width = 420;
constexpr QRgb Text = 0xFFEEEEEE;

QFont font() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    return f;
}

QImage drawn(const LaidOutText& text, int height) {
    QImage img(int(Width) + 20, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    TextPaint how;
    how.foreground = Text;
    text.paint(p, QPointF(0, 0), QRectF(img.rect()), how);
    return img;
}

// Rows of pixels where two drawings differ. Qt rounds some looks within a document (an inline
// code's background, list markers, a table's rules), so a part drawn from a fraction of a pixel
// may shade such a row a little differently; anything out of place shows in far more rows.
int rowsApart(const QImage& a, const QImage& b) {
    int rows = 0;
    for (int y = 0; y < a.height(); ++y)
        rows += memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.bytesPerLine())) != 0;
    return rows;
}

void layOut(LongMarkdown& md) {
    while (!md.isDone())
        md.layoutUntil(QDeadlineTimer(0), true);
}

// An answer with every kind of block, each kind beside each other kind.
QString answer() {
    return QStringLiteral(
        "# Заголовок\n\nПервый абзац с **жирным**, `кодом` и [ссылкой](https://example.com).\n"
        "Вторая строка того же абзаца.\n\n## Шаги\n\n1. один\n2. два\n\n   продолжение второго\n\n"
        "```python\ndef f(x):\n\n    return x\n```\n\nТекст после кода.\n\n```cpp\nint a;\n```\n\n"
        "```sh\necho b\n```\n\n> цитата\n> вторая строка\n\n> другая цитата\n\n"
        "После цитат.\n\n---\n\n"
        "3. третий\n4. четвёртый\n\n- пункт\n  - вложенный\n\n    отступ кодом\n\nКонец.");
}

// Blocks whose looks Qt does not round within their document.
QString prose() {
    return QStringLiteral(
        "# Заголовок\n\nПервый абзац с **жирным**, `кодом` и [ссылкой](https://example.com).\n"
        "Вторая строка.\n\n## Код\n\n```python\ndef f(x):\n\n    return x\n```\n\nТекст после кода.\n\n"
        "```cpp\nint a;\n```\n\n```sh\necho b\n```\n\n> цитата\n> вторая строка\n\n> другая\n\n"
        "### Конец\n\nПоследний абзац.");
}

} // namespace

TEST(LongMarkdownTest, PartsDrawWhatTheWholeDocumentDraws) {
    const QString source = prose();
    const MarkdownDocument whole(source, font(), Text, Width);
    for (const qsizetype partChars : {qsizetype(0), qsizetype(40), qsizetype(200)}) {
        SCOPED_TRACE(partChars);
        LongMarkdown parts(source, font(), Text, Width, source.size(), partChars, 0);
        layOut(parts);
        if (partChars == 0) {
            EXPECT_GE(parts.partCount(), 7);
        }
        EXPECT_DOUBLE_EQ(parts.height(), whole.height());
        EXPECT_DOUBLE_EQ(parts.naturalWidth(), whole.naturalWidth());
        EXPECT_EQ(parts.length(), whole.length());
        EXPECT_EQ(parts.textBetween(0, parts.length()), whole.textBetween(0, whole.length()));
        EXPECT_EQ(LongMarkdown::shownText(source, partChars, 0), whole.textBetween(0, whole.length()));
        const int h = int(whole.height()) + 20;
        EXPECT_LE(rowsApart(drawn(parts, h), drawn(whole, h)), 4);
    }
    // List markers and a table's rules are rounded within their document, so a part drawn from
    // a fraction of a pixel may shade them a little differently; they stand where they stand in
    // the whole.
    const QString table =
        answer() + QStringLiteral("\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n\nПосле таблицы.\n");
    const MarkdownDocument wholeTable(table, font(), Text, Width);
    LongMarkdown parts(table, font(), Text, Width, table.size(), 0, 0);
    layOut(parts);
    EXPECT_DOUBLE_EQ(parts.height(), wholeTable.height());
    EXPECT_EQ(parts.textBetween(0, parts.length()), wholeTable.textBetween(0, wholeTable.length()));
}

TEST(LongMarkdownTest, PositionsSelectionAndCopyActionsRunOnAcrossParts) {
    const QString source = prose();
    const MarkdownDocument whole(source, font(), Text, Width);
    LongMarkdown parts(source, font(), Text, Width, source.size(), 0, 0);
    layOut(parts);
    ASSERT_EQ(parts.length(), whole.length());
    for (int pos = 0; pos <= whole.length(); pos += 7) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(parts.lineRect(pos), whole.lineRect(pos));
        EXPECT_EQ(parts.wordAt(pos), whole.wordAt(pos));
        EXPECT_EQ(parts.paragraphAt(pos), whole.paragraphAt(pos));
        const QRectF line = whole.lineRect(pos);
        const QPointF at = line.center();
        EXPECT_EQ(parts.positionAt(at), whole.positionAt(at));
        EXPECT_EQ(parts.linkAt(at), whole.linkAt(at));
    }
    // Code right after code is one block with one action.
    ASSERT_EQ(whole.codeBlocks().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const QPointF copy = whole.codeBlocks()[size_t(i)].copy.center();
        EXPECT_EQ(parts.copyAt(copy), i);
        EXPECT_EQ(parts.copyText(i), whole.copyText(i));
    }
    // A selection across parts is drawn as in the whole document.
    const int h = int(whole.height()) + 20;
    TextPaint how;
    how.foreground = Text;
    how.selFrom = 30;
    how.selTo = whole.length() - 30;
    how.highlight = 0xFF3874D8;
    how.highlightedText = 0xFFFFFFFF;
    const std::vector<TextMark> marks = {{5, 200, 0xFF806000, 0xFF000000}};
    how.marks = &marks;
    QImage a(int(Width) + 20, h, QImage::Format_ARGB32_Premultiplied), b = a;
    a.fill(Qt::black);
    b.fill(Qt::black);
    {
        QPainter p(&a);
        parts.paint(p, QPointF(0, 0), QRectF(a.rect()), how);
        QPainter q(&b);
        whole.paint(q, QPointF(0, 0), QRectF(b.rect()), how);
    }
    // Each part paints its share of the selection and of the mark (the whole document also
    // shades the ends of its blocks' lines, which lie between the parts here).
    const auto count = [](const QImage& img, QRgb c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == c;
        return n;
    };
    for (const QRgb c : {how.highlight, marks[0].background}) {
        EXPECT_GT(count(b, c), 1000);
        EXPECT_GE(count(a, c), count(b, c) * 9 / 10);
        EXPECT_LE(count(a, c), count(b, c));
    }
    EXPECT_EQ(parts.textBetween(how.selFrom, how.selTo), whole.textBetween(how.selFrom, how.selTo));
}

TEST(LongMarkdownTest, AGrowingAnswerLaysOutOnlyItsLastBlockAgain) {
    const QString source = QStringList(4, prose()).join(QStringLiteral("\n\n"));
    LongMarkdown growing(source.left(5), font(), Text, Width, source.size(), 0, 0);
    layOut(growing);
    int most = 0;
    for (qsizetype n = 5; n < source.size();) {
        n = std::min(source.size(), n + 9);
        const int before = growing.partsLaidOut();
        growing.grow(source.left(n), source.size());
        layOut(growing);
        most = std::max(most, growing.partsLaidOut() - before);
    }
    // A piece lays out the block it ends in and, at most, the blocks it completes.
    EXPECT_LE(most, 3);
    EXPECT_GE(growing.partCount(), 28);
    const MarkdownDocument whole(source, font(), Text, Width);
    EXPECT_DOUBLE_EQ(growing.height(), whole.height());
    const int h = int(whole.height()) + 20;
    EXPECT_LE(rowsApart(drawn(growing, h), drawn(whole, h)), 12);
}

TEST(LongMarkdownTest, BlocksStartOnlyWhereThePartsReadAsInTheWholeSource) {
    struct Case {
        const char* source;
        qsizetype expected; // -1: no block start
    };
    const Case cases[] = {
        {"a\n\nb\n", 3},
        {"a\n\n  b\n", -1},                  // indented: goes on a list or is code
        {"```\na\n\nb\n```\n", -1},          // inside code
        {"~~~~\n```\n\nb\n~~~~\n\nc\n", 18}, // a shorter fence does not close
        {"- a\n\n- b\n", -1},                // the same list
        {"1. a\n\n2) b\n\n7.\n", -1},
        {"> a\n\n> b\n", -1},                 // quotes stay together
        {"|a|b|\n|-|-|\n|1|2|\n\nc\n", -1},   // nor right after a table
        {"a\n\nx | y\n", -1},                 // nor a table without its pipes at the edge
        {"```\na\n```\n\n```\nb\n```\n", -1}, // nor code right after code
        {"a\r\n\r\nb\r\n", 5},
        {"a\n\nb", -1},          // a line still growing
        {"a\n\n---\n\nb\n", -1}, // nor at a rule or after it
        {"a\n\n# b\n", 3},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.source);
        SCOPED_TRACE(c.source);
        const qsizetype at = MarkdownSource::nextBlockStart(text, 0, 0, true);
        EXPECT_EQ(at, c.expected < 0 ? text.size() : c.expected);
    }
}

TEST(LongMarkdownTest, AGrowingAnswerEndsInThePartsOfTheSameAnswerLaidOutAtOnce) {
    // Lists, a table and code, long enough for several parts.
    QString source;
    for (int i = 0; source.size() < 2 * LongMarkdown::WholeChars; ++i)
        source += answer() +
                  QStringLiteral("\n\n| a | b |\n| --- | --- |\n| %1 | 2 |\n\nПосле таблицы.\n\n").arg(i);
    LongMarkdown growing(source.left(100), font(), Text, Width, source.size());
    layOut(growing);
    for (qsizetype n = 100; n < source.size();) {
        n = std::min(source.size(), n + 700);
        growing.grow(source.left(n), source.size());
        layOut(growing);
    }
    LongMarkdown atOnce(source, font(), Text, Width, source.size());
    layOut(atOnce);
    EXPECT_GE(atOnce.partCount(), 3);
    EXPECT_EQ(growing.partCount(), atOnce.partCount());
    EXPECT_DOUBLE_EQ(growing.height(), atOnce.height());
    const int h = 3000;
    EXPECT_TRUE(drawn(growing, h) == drawn(atOnce, h));
}

TEST(LongMarkdownTest, ANewThemesTextColourReachesPartsLaidOutBefore) {
    const QString source = prose();
    LongMarkdown parts(source, font(), Text, Width, source.size(), 0, 0);
    layOut(parts);
    const auto colourIn = [&](QRgb colour) {
        QImage img(int(Width) + 20, int(parts.height()) + 20, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        TextPaint how;
        how.foreground = colour;
        parts.paint(p, QPointF(0, 0), QRectF(img.rect()), how);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == colour;
        return n;
    };
    EXPECT_GT(colourIn(Text), 500);
    // The light theme's text, painted by the parts made in the dark one.
    EXPECT_GT(colourIn(0xFF20FF20), 500);
}
