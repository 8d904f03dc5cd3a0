/*
 * Works out where the parts of an element lie in its slot and paints them there. The margins,
 * padding and outline come off the slot's width, the text is laid out in what is left, and place()
 * turns its size, plus a band of chips and images, into a box and a slot height. Painting and the
 * chip and image rectangles start from that geometry, so it has to belong to the same element. For
 * a text not laid out yet, a height is guessed from character counts and cached font metrics.
 * Colours of the frame and of plain parts are looked up in the current theme at each paint.
 */
#include "chatview/ElementPainter.h"

#include "chatview/ElementImage.h"
#include "chatview/ElementLook.h"
#include "chatview/LongMarkdown.h"
#include "chatview/LongTextLayout.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/PlainText.h"
#include "platform/ThemeColors.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

// The two limits live in different classes and have to be changed together, or the build stops
// here.
static_assert(LongMarkdown::WholeChars == ElementPainter::LongChars, "a long answer's Markdown is in parts");

namespace {

// Whole-pixel sides. Each side is rounded by itself and the sums use the rounded values, so that
// sizes and positions agree: two sides of 2.4 make 4, not 5.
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
    // The pair goes first; otherwise its CR and its LF would each become a separator and give an
    // empty line between. The result can be shorter than the source ("a\r\nb" goes from 4
    // characters to 3), so positions in the shown text are not positions in the element's text.
    s.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    s.replace(QLatin1Char('\r'), QChar::LineSeparator);
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

} // namespace

// The default size is read from `m_base`, not from the moved-from argument, so `m_base` has to be
// declared before `m_defaultPixels`. QFontInfo gives pixels even for a font that was set in
// points.
ElementPainter::ElementPainter(QFont base)
    : m_base(std::move(base)),
      m_defaultPixels(std::max(MinDefaultFontPixels, QFontInfo(m_base).pixelSize())) {}

// The metrics are keyed by the scaled pixel size, so entries of the old scale would mostly just
// lie in the list. Heights measured before this call are not touched here; they have to be
// measured again by whoever keeps them.
void ElementPainter::setTextScale(double scale) {
    m_scale = scale;
    m_metrics.clear();
}

// The scale applies to an element's own size and to the default alike: 14 at a scale of 1.25 is
// 17.5 and gives 18. The result is at least 1, as a font needs a positive pixel size.
int ElementPainter::pixelsFor(const TextProps& t) const {
    return std::max(1, qRound((t.fontSize > 0 ? t.fontSize : m_defaultPixels) * m_scale));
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

QString ElementPainter::shownText(const TextProps& t) {
    return withLineSeparators(t.text);
}

// Uses the same line breaks as shownText(), so a position in one is the same position in the
// other.
std::unique_ptr<QTextLayout> ElementPainter::layoutText(const TextProps& t, double width) const {
    return LongTextLayout::layoutLines(withLineSeparators(t.text), fontFor(t), t.wrap, width);
}

namespace {

// The widths shared by measuring, placing and guessing: `avail` is the slot less the margins,
// `boxMax` the widest box allowed in it, and `textMax` what the box leaves for text inside its
// padding and outline.
struct Frame {
    Edges margin, around;
    int avail = 0, boxMax = 0;
    double textMax = 1;
};

// A slot of 800 with side margins of 10 leaves 780; a maximum width of 600 cuts the box to 600,
// and 12 of padding on each side leaves 576 for the text. In a slot too narrow for its margins the
// box width falls to 0, but the text still gets 1.
Frame frameFor(const Element& e, int slotWidth) {
    Frame f;
    f.margin = Edges(e.margin);
    f.around = chrome(e);
    f.avail = std::max(0, slotWidth - f.margin.width());
    f.boxMax = e.maxWidth > 0 ? std::min(f.avail, qRound(e.maxWidth)) : f.avail;
    f.textMax = std::max(1, f.boxMax - f.around.width());
    return f;
}

// Images sit in rows under the text, as many to a row as the text's width holds.
int imagesPerRow(double textWidth) {
    // The last image of a row needs no gap after it, so one gap is added to the width first: 406
    // holds two boxes of 200 with 6 between, as 412 / 206 is 2. A narrower text still gets one
    // image a row.
    return std::max(1, int((textWidth + ElementImage::Gap) / (ElementImage::BoxWidth + ElementImage::Gap)));
}

constexpr int ChipHeight = 28;
constexpr int ChipWidth = 280;

int chipWidth(double textWidth) {
    return std::max(1, std::min(ChipWidth, int(textWidth)));
}

int chipsHeight(const Element& e) {
    return int(e.chips.size()) * (ChipHeight + ElementImage::Gap);
}

// The room that chips and images take below the text. Each row brings the gap above it, so heights
// count a gap per row, while the width leaves out the last one. Four images in a width of 412
// stand two to a row: 2 * 206 - 6 = 406 wide and 2 * 156 = 312 high. With neither chips nor images
// the band is 0 by 0 and changes nothing in place().
QSize imageBand(const Element& e, double textWidth) {
    const int n = int(e.images.size());
    QSize band(e.chips.empty() ? 0 : chipWidth(textWidth), chipsHeight(e));
    if (n == 0)
        return band;
    const int perRow = imagesPerRow(textWidth);
    const int rows = (n + perRow - 1) / perRow;
    return {std::max(band.width(),
                     std::min(n, perRow) * (ElementImage::BoxWidth + ElementImage::Gap) - ElementImage::Gap),
            band.height() + rows * (ElementImage::BoxHeight + ElementImage::Gap)};
}

} // namespace

bool ElementPainter::mayRenderMarkdown(const TextProps& t) {
    // A long text is judged by its start: it is asked again each time a streamed answer grows.
    return t.markdown && MarkdownDocument::holdsMarkdown(
                             QStringView(t.text).first(std::min(t.text.size(), MarkdownProbeChars)));
}

std::unique_ptr<MarkdownDocument> ElementPainter::layoutMarkdown(const Element& e, double width) const {
    return std::make_unique<MarkdownDocument>(e.textBlock.text, fontFor(e.textBlock),
                                              lookColours(e, ThemeColors::current()).text, width);
}

// A non-null `doc` asks for Markdown and receives the laid-out document; `keep` is then left
// untouched. Otherwise the text is laid out plain, and `keep`, when given, receives the layout so
// that it need not be made again for painting.
ElementGeometry ElementPainter::measure(const Element& e, int slotWidth, std::unique_ptr<QTextLayout>* keep,
                                        std::unique_ptr<MarkdownDocument>* doc) const {
    const Frame f = frameFor(e, slotWidth);
    if (doc) {
        *doc = layoutMarkdown(e, f.textMax);
        return place(e, slotWidth, (*doc)->naturalWidth(), (*doc)->height());
    }
    std::unique_ptr<QTextLayout> text = layoutText(e.textBlock, f.textMax);
    double natural = 0, textHeight = 0;
    for (int i = 0; i < text->lineCount(); ++i) {
        const QTextLine line = text->lineAt(i);
        natural = std::max(natural, line.naturalTextWidth());
        // Lines run downwards, so the last one's bottom is the height of the whole text; without
        // lines it stays 0.
        textHeight = line.y() + line.height();
    }
    ElementGeometry g = place(e, slotWidth, natural, textHeight);
    if (keep)
        *keep = std::move(text);
    return g;
}

// Every way of measuring ends here, so boxes are placed alike whatever laid out the text.
// `natural` and `textHeight` are the text's alone; the chips and images are added here and must
// not be included by the caller. The box is relative to the slot's top left corner.
ElementGeometry ElementPainter::place(const Element& e, int slotWidth, double natural,
                                      double textHeight) const {
    const Frame f = frameFor(e, slotWidth);
    const QSize band = imageBand(e, f.textMax);
    natural = std::max(natural, double(band.width()));
    textHeight += band.height();
    // A stretched box takes all the width it may, the others shrink to their content. The width is
    // rounded up, since a box a fraction too narrow would cut the text.
    const int boxWidth = e.align == HAlign::Stretch
                             ? f.boxMax
                             : std::min(f.boxMax, int(std::ceil(natural)) + f.around.width());
    const int boxHeight = int(std::ceil(textHeight)) + f.around.height();
    int x = f.margin.left;
    // A left-aligned box stays at the margin. A stretched one held back by its maximum width is
    // centred: with margins of 10, 780 available and a box of 600, it starts at 10 + 90 = 100.
    if (e.align == HAlign::Right)
        x = slotWidth - f.margin.right - boxWidth;
    else if (e.align == HAlign::Stretch)
        x = f.margin.left + (f.avail - boxWidth) / 2;

    ElementGeometry g;
    g.box = QRect(x, f.margin.top, boxWidth, boxHeight);
    g.slotHeight = f.margin.top + boxHeight + f.margin.bottom;
    g.textWidth = f.textMax;
    return g;
}

// Begins a layout in pieces for a long text, at the same text width that measure() would use. The
// text is handed over as it stands, without the separators that layoutText() puts in.
std::unique_ptr<SlicedText> ElementPainter::startLong(const Element& e, int slotWidth, qsizetype showUpTo,
                                                      bool markdown) const {
    if (markdown)
        return std::make_unique<LongMarkdown>(e.textBlock.text, fontFor(e.textBlock),
                                              lookColours(e, ThemeColors::current()).text,
                                              frameFor(e, slotWidth).textMax, showUpTo);
    return std::make_unique<LongTextLayout>(e.textBlock.text, fontFor(e.textBlock), e.textBlock.wrap,
                                            frameFor(e, slotWidth).textMax, showUpTo);
}

// Like measure(), but from a layout that may be only partly done, so the height is an estimate and
// can change as more is laid out. A non-empty `link` gets a line of its own right below the text
// and above any chips and images.
ElementGeometry ElementPainter::measureLong(const Element& e, int slotWidth, const SlicedText& text,
                                            const QString& link) const {
    double natural = text.naturalWidth();
    double textHeight = text.estimatedHeight();
    // A long plain text has always been a pixel shorter than its lines (a default QSizeF is -1
    // by -1), and keeps its look; Markdown is as tall as the same answer laid out whole.
    QSizeF linkSize(0, text.rendersMarkdown() ? 0 : -1);
    if (!link.isEmpty()) {
        const QFontMetricsF fm(fontFor(e.textBlock));
        linkSize = QSizeF(fm.horizontalAdvance(link), fm.lineSpacing());
        natural = std::max(natural, linkSize.width());
    }
    const double linkTop = textHeight;
    textHeight += linkSize.height();
    ElementGeometry g = place(e, slotWidth, natural, textHeight);
    if (!link.isEmpty()) {
        const Edges around = chrome(e);
        const QPoint textOrigin = g.box.topLeft() + QPoint(around.left, around.top);
        // Widened to whole pixels, then cut to the box, so that a link wider than the box does not
        // reach outside it.
        g.link = QRectF(QPointF(textOrigin) + QPointF(0, linkTop), linkSize).toAlignedRect() & g.box;
    }
    // The width the text was really laid out for, which need not be this slot's.
    g.textWidth = text.width();
    return g;
}

// Family and pixel size are all that fontFor() varies on the base font, so they suffice as a key.
// The reference points into the cache and ends when setTextScale() clears it.
const ElementPainter::Metrics& ElementPainter::metricsFor(const TextProps& t) const {
    const int pixels = pixelsFor(t);
    for (const Metrics& m : m_metrics)
        if (m.pixels == pixels && m.family == t.fontFamily)
            return m;
    const QFontMetricsF fm(fontFor(t));
    m_metrics.push_back({pixels, t.fontFamily, fm.averageCharWidth(), fm.lineSpacing()});
    return m_metrics.back();
}

// Counts the breaks that withLineSeparators() would make, without building a string: "a\r\nb\rc"
// has 3 paragraphs and 3 characters. A CR in last place counts as a break at once, so a caller
// that adds up pieces has to correct for a line feed arriving after it. An empty text is one
// paragraph.
TextStats ElementPainter::statsOf(QStringView s) {
    TextStats st;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\n' || c == QChar::LineSeparator ||
            (c == u'\r' && (i + 1 == s.size() || s[i + 1] != u'\n')))
            ++st.paragraphs;
        else if (c != u'\r')
            ++st.chars;
    }
    return st;
}

ElementPainter::SlotGuess ElementPainter::slotGuess(const Element& e, int slotWidth) const {
    const Frame f = frameFor(e, slotWidth);
    const Metrics& m = metricsFor(e.textBlock);
    SlotGuess g;
    g.fixed = f.margin.height() + f.around.height();
    g.wrap = e.textBlock.wrap;
    // Both lower bounds matter: a character width of 0 would divide by zero here, and a `perLine`
    // of 0 would do so in height().
    g.perLine = std::max(1.0, f.textMax / std::max(1.0, m.charWidth));
    g.lineHeight = m.lineHeight;
    return g;
}

int ElementPainter::SlotGuess::height(const TextStats& st) const {
    // Lines from the average character width; every paragraph takes at least one line, and its
    // last line is half full on average.
    double lines = st.paragraphs;
    // With 1000 characters in 3 paragraphs at 50 a line, this gives 20 + 0.5 * 2 = 21 lines. Many
    // short paragraphs fall back to one line each, and a text that does not wrap has just its
    // paragraphs.
    if (wrap)
        lines = std::max(lines, std::round(double(st.chars) / perLine + 0.5 * (st.paragraphs - 1)));
    // Far from int's range whatever the text.
    const double text = std::min(std::ceil(lines * lineHeight), double(1 << 30));
    return fixed + int(text);
}

int ElementPainter::estimateSlotHeight(const Element& e, const TextStats& st, int slotWidth) const {
    return slotGuess(e, slotWidth).height(st);
}

// Paints the outline and background and returns where the text starts. `box` and `clip` are in the
// painter's coordinates.
QPoint ElementPainter::paintFrame(QPainter& p, const Element& e, const QRect& box, const QRect& clip) const {
    if (e.kind != Element::Kind::Border)
        return box.topLeft();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const Edges line(e.borderThickness);
    QRectF outer(box);
    const double radius = std::max(0.0, e.cornerRadius);
    // A very tall box is cut to a little more than what is painted, so that its corners stay
    // out of sight and the rasteriser never meets coordinates far beyond the device.
    constexpr double TallBox = 1 << 15;
    if (outer.height() > TallBox && clip.isValid()) {
        const double slack = radius + line.height() + 64;
        outer.setTop(std::max(outer.top(), clip.top() - slack));
        outer.setBottom(std::min(outer.bottom(), clip.bottom() + 1 + slack));
    }
    const QRectF inner = outer.adjusted(line.left, line.top, -line.right, -line.bottom);
    // The inner curve runs parallel to the outer one: a radius of 12 with an outline of 2 leaves
    // 10.
    const double innerRadius = std::max(0.0, radius - std::max(line.left, line.top));
    const LookColours colours = lookColours(e, ThemeColors::current());
    if (colours.outline && (line.width() > 0 || line.height() > 0)) {
        QPainterPath ring;
        // With the odd-even rule the area inside both rectangles is left out, so only the ring is
        // filled and a translucent background does not mix with the outline's colour.
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(outer, radius, radius);
        ring.addRoundedRect(inner, innerRadius, innerRadius);
        p.fillPath(ring, QColor::fromRgba(*colours.outline));
    }
    // The fill covers only the inside, so the room of an outline without a colour stays unpainted.
    if (colours.background) {
        QPainterPath fill;
        fill.addRoundedRect(inner, innerRadius, innerRadius);
        p.fillPath(fill, QColor::fromRgba(*colours.background));
    }
    p.restore();
    // Counted from the whole box, not from `outer`, which may have been cut: the text must not
    // move with the clip.
    const Edges around = chrome(e);
    return box.topLeft() + QPoint(around.left, around.top);
}

QPoint ElementPainter::textOrigin(const Element& e, const ElementGeometry& g) {
    const Edges around = chrome(e);
    return g.box.topLeft() + QPoint(around.left, around.top);
}

std::unique_ptr<PlainText> ElementPainter::plainText(const TextProps& t, double width,
                                                     std::unique_ptr<QTextLayout> laidOut) const {
    return std::make_unique<PlainText>(withLineSeparators(t.text), fontFor(t), t.wrap, t.links, width,
                                       std::move(laidOut));
}

void ElementPainter::paint(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
                           const LaidOutText& text, const QRect& clip, int selFrom, int selTo,
                           const std::vector<TextMark>* marks, const QString& link) const {
    const QRect box = g.box.translated(slotTopLeft);
    const QRect shown = box & clip;
    // An element out of sight is left before anything else, so it starts no decoding of its
    // images.
    if (shown.isEmpty())
        return;
    const QPoint textOrigin = paintFrame(p, e, box, shown);
    p.save();
    p.setClipRect(shown); // a label that does not wrap is cut at the panel's edge
    // Multiplied into the painter's own opacity, so that a view being faded fades its texts too.
    p.setOpacity(p.opacity() * std::clamp(e.textBlock.opacity, 0.0, 1.0));
    const ThemeColors& theme = ThemeColors::current();
    TextPaint how;
    how.foreground = lookColours(e, theme).text;
    how.selFrom = selFrom;
    how.selTo = selTo;
    how.highlight = m_highlight;
    how.highlightedText = m_highlightedText;
    how.marks = marks;
    text.paint(p, textOrigin, shown, how);
    if (!link.isEmpty() && !g.link.isNull()) {
        const QRect at = g.link.translated(slotTopLeft);
        if (at.intersects(shown)) {
            QFont f = fontFor(e.textBlock);
            f.setUnderline(true);
            p.setFont(f);
            p.setPen(QColor::fromRgba(theme.link));
            const QFontMetricsF fm(f);
            // Drawing at a point takes the baseline, not the top, so the ascent and half the
            // leading are added.
            p.drawText(QPointF(at.left(), at.top() + fm.ascent() + fm.leading() / 2), link);
        }
    }
    if (!e.images.empty() || !e.chips.empty())
        paintImages(p, e, g, slotTopLeft, shown);
    p.restore();
}

std::vector<QRect> ElementPainter::chipRects(const Element& e, const ElementGeometry& g) {
    std::vector<QRect> out;
    if (e.chips.empty())
        return out;
    const QSize band = imageBand(e, g.textWidth);
    const Edges around = chrome(e);
    const int left = g.box.left() + around.left;
    // Counted up from the bottom of the content, as place() put the band last; the 1 is there
    // because QRect::bottom() is the last row inside. With two chips and the content ending at
    // 100, the band is 68 high, the chips start at 38 and 72, and the second ends at 100.
    const int top = g.box.bottom() + 1 - around.bottom - band.height() + ElementImage::Gap;
    for (int i = 0; i < int(e.chips.size()); ++i)
        out.emplace_back(left, top + i * (ChipHeight + ElementImage::Gap), chipWidth(g.textWidth),
                         ChipHeight);
    return out;
}

std::vector<QRect> ElementPainter::imageRects(const Element& e, const ElementGeometry& g) {
    std::vector<QRect> out;
    if (e.images.empty())
        return out;
    const QSize band = imageBand(e, g.textWidth);
    const Edges around = chrome(e);
    const int left = g.box.left() + around.left;
    // Skips the chips at the top of the band. Two chips and one row of images make 68 + 156 = 224;
    // with the content ending at 300 the row starts at 300 - 224 + 68 + 6 = 150 and ends at 300.
    const int top = g.box.bottom() + 1 - around.bottom - band.height() + chipsHeight(e) + ElementImage::Gap;
    const int perRow = imagesPerRow(g.textWidth);
    for (int i = 0; i < int(e.images.size()); ++i)
        out.emplace_back(left + (i % perRow) * (ElementImage::BoxWidth + ElementImage::Gap),
                         top + (i / perRow) * (ElementImage::BoxHeight + ElementImage::Gap),
                         ElementImage::BoxWidth, ElementImage::BoxHeight);
    return out;
}

void ElementPainter::paintImages(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
                                 const QRect& shown) const {
    const QRgb text = lookColours(e, ThemeColors::current()).text;
    const std::vector<QRect> chips = chipRects(e, g);
    for (size_t i = 0; i < chips.size(); ++i) {
        const QRect box = chips[i].translated(slotTopLeft);
        if (!box.intersects(shown))
            continue;
        p.setPen(QColor::fromRgba(text));
        p.setOpacity(0.35);
        // Half a pixel inwards puts the one-pixel line on pixel centres and keeps it inside the
        // box.
        p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setOpacity(1);
        QFont f = fontFor(e.textBlock);
        p.setFont(f);
        const QRect inner = box.adjusted(8, 0, -8, 0);
        // Cut in the middle, so that both the start and the end of a long label stay readable.
        p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(e.chips[i].label, Qt::ElideMiddle, inner.width()));
    }
    const std::vector<QRect> rects = imageRects(e, g);
    // Null when painting goes to something other than a widget, such as a pixmap; a decoding
    // started then asks for no repaint when it ends.
    auto* repaint = dynamic_cast<QWidget*>(p.device());
    for (size_t i = 0; i < rects.size(); ++i) {
        const QRect box = rects[i].translated(slotTopLeft);
        if (!box.intersects(shown))
            continue;
        ElementImage& image = *e.images[i];
        // Asked for only once the box is in view, as the first call starts the decoding.
        const QImage thumb = image.thumbnail(repaint);
        if (thumb.isNull()) {
            // Until it is decoded, or when it does not decode: a frame with a mark.
            p.setPen(QColor::fromRgba(text));
            p.setOpacity(0.5);
            // An outline drawn with a one-pixel pen reaches a pixel past the rectangle at the
            // right and bottom, hence the smaller one.
            p.drawRect(box.adjusted(0, 0, -1, -1));
            if (image.failed())
                p.drawText(box, Qt::AlignCenter, QStringLiteral("[изображение]"));
            p.setOpacity(1);
            continue;
        }
        // Small pictures are enlarged as well: 100 by 50 becomes 200 by 100, set at the left of
        // its box and 25 down. The rectangle from imageRects() stays the whole box.
        const QSize size = thumb.size().scaled(box.size(), Qt::KeepAspectRatio);
        const QRect at(box.left(), box.top() + (box.height() - size.height()) / 2, size.width(),
                       size.height());
        p.drawImage(at, thumb);
    }
}
