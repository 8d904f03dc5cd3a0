#pragma once

#include "chatview/Element.h"

#include <QFont>
#include <QRect>
#include <QStringView>
#include <memory>
#include <vector>

class LaidOutText;
class LongTextLayout;
class SlicedText;
class MarkdownDocument;
class PlainText;
class QPainter;
class QTextLayout;

// Where one element sits inside its slot of the conversation (the slot spans the panel's width
// and the element's height with its margins).
struct ElementGeometry {
    QRect box;            // the element without its margin, relative to the slot's top left
    int slotHeight = 0;   // the box's height plus the top and bottom margins
    double textWidth = 0; // the width the text was laid out at
    QRect link;           // a line below the text that shows the rest of it; null when none
};

// Measures and paints one element the way a stack panel lays out a text block or a border with
// one text block: the box is as wide as its text up to the panel's width and the maximum width,
// and the text wraps (inside long words if need be) when wrapping is on.
class ElementPainter {
public:
    // The smallest text size where an element sets none: a readable body size above the 12 of
    // the labels. A larger font of the widget (the user's setting) is followed.
    static constexpr int MinDefaultFontPixels = 14;

    explicit ElementPainter(QFont base = {});

    // Texts longer than this are laid out in pieces (LongTextLayout), a few at a time.
    static constexpr qsizetype LongChars = 8192;

    static bool isLong(const TextProps& t) { return t.text.size() > LongChars; }

    QFont fontFor(const TextProps& t) const;
    // The text as a plain layout holds it: every line break one line separator.
    static QString shownText(const TextProps& t);
    std::unique_ptr<QTextLayout> layoutText(const TextProps& t, double width) const;
    // Every text's size as a share of its own (1: as set); the user's text size.
    void setTextScale(double scale);
    double textScale() const { return m_scale; }
    // Whether Markdown is shown at all (for the whole conversation at once).
    void setRenderMarkdown(bool on) { m_markdown = on; }
    bool renderMarkdown() const { return m_markdown; }
    // Whether the element's text is laid out as Markdown while Markdown is shown: one that may
    // be and holds Markdown within its first MarkdownProbeChars.
    static constexpr qsizetype MarkdownProbeChars = 2 * LongChars;
    static bool mayRenderMarkdown(const TextProps& t);
    // Laid out in the colours of the element's kind in the theme in use, which it then holds.
    std::unique_ptr<MarkdownDocument> layoutMarkdown(const Element& e, double width) const;

    // The exact geometry; `keep`, when given, receives the text's layout for painting. With
    // `doc` the text is laid out as Markdown and `doc` receives the document.
    ElementGeometry measure(const Element& e, int slotWidth, std::unique_ptr<QTextLayout>* keep = nullptr,
                            std::unique_ptr<MarkdownDocument>* doc = nullptr) const;
    static TextStats statsOf(QStringView text);
    // A cheap guess of the slot height, for elements not measured at this width yet.
    int estimateSlotHeight(const Element& e, const TextStats& stats, int slotWidth) const;
    // The same guess worked out once for one look and width, for guessing many elements alike.
    struct SlotGuess {
        int fixed = 0;
        bool wrap = false;
        double perLine = 1;
        double lineHeight = 0;
        int height(const TextStats& stats) const;
    };
    SlotGuess slotGuess(const Element& e, int slotWidth) const;
    // Paints the part of the element that meets `clip` (the painter's coordinates) at the
    // slot's top left; `text` is laid out at geometry.textWidth. Marks, when given, are painted
    // under the selection; `link`, when not empty, on the line below the text (geometry.link).
    void paint(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
               const LaidOutText& text, const QRect& clip, int selFrom = -1, int selTo = -1,
               const std::vector<TextMark>* marks = nullptr, const QString& link = QString()) const;
    // A plain text laid out at a width when first painted.
    std::unique_ptr<PlainText> plainText(const TextProps& t, double width,
                                         std::unique_ptr<QTextLayout> laidOut = nullptr) const;
    // Where the text starts inside the slot.
    static QPoint textOrigin(const Element& e, const ElementGeometry& g);
    // Where an element's images are, relative to its slot's top left, in order.
    static std::vector<QRect> imageRects(const Element& e, const ElementGeometry& g);
    // The same for its chips.
    static std::vector<QRect> chipRects(const Element& e, const ElementGeometry& g);
    // The palette's highlight colours, used for selections.
    void setHighlight(QRgb background, QRgb text) {
        m_highlight = background;
        m_highlightedText = text;
    }

    // A long text: its layout at the slot width, to be advanced by its owner, up to the line
    // (or with `markdown` the Markdown part) that starts at or after `showUpTo`.
    std::unique_ptr<SlicedText> startLong(const Element& e, int slotWidth, qsizetype showUpTo,
                                          bool markdown = false) const;
    // The geometry of what is laid out so far with a guess for the rest; `link`, when not
    // empty, is shown on a line of its own below the text.
    ElementGeometry measureLong(const Element& e, int slotWidth, const SlicedText& text,
                                const QString& link) const;

private:
    struct Metrics {
        int pixels;
        QString family;
        double charWidth;
        double lineHeight;
    };
    const Metrics& metricsFor(const TextProps& t) const;

    int pixelsFor(const TextProps& t) const;
    ElementGeometry place(const Element& e, int slotWidth, double natural, double textHeight) const;
    void paintImages(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
                     const QRect& shown) const;
    // The background and outline of a border; returns where its text starts.
    QPoint paintFrame(QPainter& p, const Element& e, const QRect& box, const QRect& clip) const;

    QFont m_base;
    int m_defaultPixels;
    bool m_markdown = true;
    double m_scale = 1;
    QRgb m_highlight = 0xFF3874D8;
    QRgb m_highlightedText = 0xFFFFFFFF;
    mutable std::vector<Metrics> m_metrics; // a few entries: one per size and family in use
};
