#include "chatview/LongTextLayout.h"
#include "chatview/ElementPainter.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

struct Drawn {
    double height = 0, natural = 0;
    QImage top, bottom; // the first and the last 1500 px as drawn
};

constexpr int Band = 1500;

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
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        d.natural = std::max(d.natural, line.naturalTextWidth());
        d.height = line.y() + line.height();
    }
    const int w = int(width) + 40;
    d.top = band(w, [&](QPainter& p) { layout->draw(&p, QPointF(0, 0)); });
    d.bottom = band(w, [&](QPainter& p) { layout->draw(&p, QPointF(0, Band - d.height)); });
    return d;
}

Drawn pieces(const ElementPainter& painter, const TextProps& t, double width, int* count) {
    LongTextLayout layout(t.text, painter.fontFor(t), t.wrap, width, t.text.size());
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    *count = layout.pieceCount();
    Drawn d;
    d.height = layout.height();
    d.natural = layout.naturalWidth();
    const int w = int(width) + 40;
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
            ASSERT_TRUE(ElementPainter::isLong(t));
            int count = 0;
            const Drawn got = pieces(painter, t, width, &count);
            EXPECT_GT(count, 3);
            const Drawn want = whole(painter, t, width);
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
    LongTextLayout layout(text, painter.fontFor(t), true, 680, 100000);
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    EXPECT_TRUE(layout.isCut());
    EXPECT_GE(layout.laidOutChars(), 100000);
    EXPECT_LT(layout.laidOutChars(), 100000 + 200); // the line holding the 100,000th character
    EXPECT_EQ(layout.laidOutChars() % 6, 0);        // a line starts with a word
    const double part = layout.height();

    layout.showUpTo(text.size());
    EXPECT_FALSE(layout.isDone());
    EXPECT_GT(layout.estimatedHeight(), 1.5 * part); // the rest is guessed from the part
    while (!layout.isDone())
        layout.layoutUntil(QDeadlineTimer(50), true);
    EXPECT_FALSE(layout.isCut());
    EXPECT_EQ(layout.laidOutChars(), text.size());
    EXPECT_EQ(layout.height(), whole(painter, t, 680).height);
}
