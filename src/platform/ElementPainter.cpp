/*
 * Turns an element and a slot width into whole-pixel geometry, and draws the element from that
 * geometry. measure lays the text out and derives the box from it; paint needs that geometry and a
 * text layout of the same width, which measure can hand over. estimateSlotHeight skips the layout
 * and works from character counts and cached font metrics. Both take margins, padding and width
 * limits from frameFor, so a guess differs from the exact height only in its text part.
 */
#include "platform/ElementPainter.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace {

// Each side is rounded by itself before any sum, so measuring and painting agree on whole pixels:
// sides of 0.5 and 0.5 become 1 and 1, a width of 2.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    explicit Edges(const Thickness& t)
        : left(qRound(t.left)), top(qRound(t.top)), right(qRound(t.right)), bottom(qRound(t.bottom)) {}
    Edges() = default;
    int width() const { return left + right; }
    int height() const { return top + bottom; }
};

// Padding plus outline of a border; nothing around a bare text block.
Edges chrome(const Element& e) {
    if (e.kind != Element::Kind::Border)
        return {};
    // The outline takes its room whether or not it has a brush.
    const Edges pad(e.padding), line(e.borderThickness);
    Edges out;
    out.left = pad.left + line.left;
    out.top = pad.top + line.top;
    out.right = pad.right + line.right;
    out.bottom = pad.bottom + line.bottom;
    return out;
}

// A text block breaks its lines at line feeds and at CR LF pairs alike.
QString withLineSeparators(QString s) {
    // The pair goes first; otherwise its two characters would each become a separator and "a\r\nb"
    // would get an empty line in the middle.
    s.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    s.replace(QLatin1Char('\r'), QChar::LineSeparator);
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

} // namespace

// QFontInfo gives a pixel size even for a font set in points, where QFont's own pixelSize is -1.
// m_base must stay declared before m_defaultPixels, which is computed from it.
ElementPainter::ElementPainter(QFont base)
    : m_base(std::move(base)),
      m_defaultPixels(std::max(MinDefaultFontPixels, QFontInfo(m_base).pixelSize())) {}

int ElementPainter::pixelsFor(const TextProps& t) const {
    // Zero or a negative size means not set. A tiny size such as 0.3 rounds to 0 and is raised to
    // 1, because QFont refuses a pixel size of 0.
    return t.fontSize > 0 ? std::max(1, qRound(t.fontSize)) : m_defaultPixels;
}

QFont ElementPainter::fontFor(const TextProps& t) const {
    QFont f = m_base;
    if (!t.fontFamily.isEmpty()) {
        // A family this machine lacks falls back to the default one rather than to any font.
        f.setFamilies({t.fontFamily, m_base.family()});
    }
    f.setPixelSize(pixelsFor(t));
    return f;
}

std::unique_ptr<QTextLayout> ElementPainter::layoutText(const TextProps& t, double width) const {
    auto layout = std::make_unique<QTextLayout>(withLineSeparators(t.text), fontFor(t));
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(t.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // With the leading, line heights correspond to the line spacing that metricsFor stores for
        // the estimate.
        line.setLeadingIncluded(true);
        // The width decides how much text the line takes, so it must be set before the height is
        // read and the next line is created.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

namespace {

struct Frame {
    Edges margin, around;
    int avail = 0, boxMax = 0;
    double textMax = 1;
};

// Example: a slot of 400 with side margins of 10 gives avail 380; a maxWidth of 300 makes boxMax
// 300; padding 8 and outline 1 on each side leave textMax 282. In a slot too narrow for the
// margins avail is 0, and textMax never falls below 1.
Frame frameFor(const Element& e, int slotWidth) {
    Frame f;
    f.margin = Edges(e.margin);
    f.around = chrome(e);
    f.avail = std::max(0, slotWidth - f.margin.width());
    f.boxMax = e.maxWidth > 0 ? std::min(f.avail, qRound(e.maxWidth)) : f.avail;
    f.textMax = std::max(1, f.boxMax - f.around.width());
    return f;
}

} // namespace

ElementGeometry ElementPainter::measure(const Element& e, int slotWidth,
                                        std::unique_ptr<QTextLayout>* keep) const {
    const Frame f = frameFor(e, slotWidth);
    std::unique_ptr<QTextLayout> text = layoutText(e.textBlock, f.textMax);
    double natural = 0, textHeight = 0;
    for (int i = 0; i < text->lineCount(); ++i) {
        const QTextLine line = text->lineAt(i);
        natural = std::max(natural, line.naturalTextWidth());
        textHeight = line.y() + line.height();
    }

    // A box that does not stretch shrinks to its widest line, rounded up so the text is not cut:
    // 120.3 with 18 around it gives 121 + 18 = 139. Text wider than the limit, as without
    // wrapping, stops at boxMax.
    const int boxWidth = e.align == HAlign::Stretch
                             ? f.boxMax
                             : std::min(f.boxMax, int(std::ceil(natural)) + f.around.width());
    const int boxHeight = int(std::ceil(textHeight)) + f.around.height();
    int x = f.margin.left;
    // In a slot of 400 with margins of 10, a right-aligned box of 139 starts at 400 - 10 - 139 =
    // 251. A stretched box held to 300 by its maximum is centred in the 380 available, at 10 + 40
    // = 50.
    if (e.align == HAlign::Right)
        x = slotWidth - f.margin.right - boxWidth;
    else if (e.align == HAlign::Stretch)
        x = f.margin.left + (f.avail - boxWidth) / 2;

    ElementGeometry g;
    g.box = QRect(x, f.margin.top, boxWidth, boxHeight);
    g.slotHeight = f.margin.top + boxHeight + f.margin.bottom;
    g.textWidth = f.textMax;
    if (keep)
        *keep = std::move(text);
    return g;
}

// The reference points into m_metrics and may dangle after a later call adds an entry, so use it
// before calling again. The cache is changed from const methods without a lock.
const ElementPainter::Metrics& ElementPainter::metricsFor(const TextProps& t) const {
    const int pixels = pixelsFor(t);
    for (const Metrics& m : m_metrics)
        if (m.pixels == pixels && m.family == t.fontFamily)
            return m;
    const QFontMetricsF fm(fontFor(t));
    m_metrics.push_back({pixels, t.fontFamily, fm.averageCharWidth(), fm.lineSpacing()});
    return m_metrics.back();
}

TextStats ElementPainter::statsOf(const QString& s) {
    TextStats st;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // Counts breaks the way withLineSeparators makes them: the CR of a CR LF pair is skipped
        // and its LF counts, so "ab\r\ncd" gives 2 paragraphs and 4 characters.
        if (c == u'\n' || c == QChar::LineSeparator ||
            (c == u'\r' && (i + 1 == s.size() || s[i + 1] != u'\n')))
            ++st.paragraphs;
        else if (c != u'\r')
            ++st.chars;
    }
    return st;
}

int ElementPainter::estimateSlotHeight(const Element& e, const TextStats& st, int slotWidth) const {
    const Frame f = frameFor(e, slotWidth);
    const Metrics& m = metricsFor(e.textBlock);
    // Lines from the average character width; every paragraph takes at least one line, and its
    // last line is half full on average.
    double lines = st.paragraphs;
    if (e.textBlock.wrap) {
        const double perLine = std::max(1.0, f.textMax / std::max(1.0, m.charWidth));
        // With 200 characters in 3 paragraphs at 40 a line, 5 + 0.5 * 2 gives 6 lines. Without
        // wrapping the paragraph count stands alone.
        lines = std::max(lines, std::round(double(st.chars) / perLine + 0.5 * (st.paragraphs - 1)));
    }
    return f.margin.height() + f.around.height() + int(std::ceil(lines * m.lineHeight));
}

void ElementPainter::paint(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
                           const QTextLayout& text) const {
    const QRect box = g.box.translated(slotTopLeft);
    QPoint textOrigin = box.topLeft();
    if (e.kind == Element::Kind::Border) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const Edges line(e.borderThickness);
        const QRectF outer(box);
        const QRectF inner = outer.adjusted(line.left, line.top, -line.right, -line.bottom);
        const double radius = std::max(0.0, e.cornerRadius);
        // The inner corner shrinks by the outline so both curves run parallel: radius 8 with a
        // line of 1 gives 7. An outline thicker than the radius gives square inner corners.
        const double innerRadius = std::max(0.0, radius - std::max(line.left, line.top));
        if (e.borderBrush && (line.width() > 0 || line.height() > 0)) {
            QPainterPath ring;
            // Odd-even filling paints only the band between the two rectangles, so a translucent
            // outline does not tint the inside.
            ring.setFillRule(Qt::OddEvenFill);
            ring.addRoundedRect(outer, radius, radius);
            ring.addRoundedRect(inner, innerRadius, innerRadius);
            p.fillPath(ring, QColor::fromRgba(*e.borderBrush));
        }
        if (e.background) {
            QPainterPath fill;
            fill.addRoundedRect(inner, innerRadius, innerRadius);
            p.fillPath(fill, QColor::fromRgba(*e.background));
        }
        p.restore();
        // The same offsets measure added around the text, so the text lands inside the room kept
        // for it.
        const Edges around = chrome(e);
        textOrigin += QPoint(around.left, around.top);
    }
    p.save();
    p.setClipRect(box); // a label that does not wrap is cut at the panel's edge
    p.setPen(QColor::fromRgba(e.textBlock.foreground));
    // Multiplies the opacity the painter already has, so fading set by the caller still applies.
    p.setOpacity(p.opacity() * std::clamp(e.textBlock.opacity, 0.0, 1.0));
    text.draw(&p, textOrigin);
    p.restore();
}
