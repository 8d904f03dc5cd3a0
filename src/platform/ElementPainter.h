#pragma once

#include "platform/Element.h"

#include <QFont>
#include <QRect>
#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

// Where one element sits inside its slot of the conversation (the slot spans the panel's width
// and the element's height with its margins).
struct ElementGeometry {
    QRect box;            // the element without its margin, relative to the slot's top left
    int slotHeight = 0;   // the box's height plus the top and bottom margins
    double textWidth = 0; // the width the text was laid out at
};

// What a guess of an element's height needs from its text, counted once.
struct TextStats {
    int paragraphs = 1;
    qsizetype chars = 0;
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

    QFont fontFor(const TextProps& t) const;
    std::unique_ptr<QTextLayout> layoutText(const TextProps& t, double width) const;
    // The exact geometry; `keep`, when given, receives the text's layout for painting.
    ElementGeometry measure(const Element& e, int slotWidth,
                            std::unique_ptr<QTextLayout>* keep = nullptr) const;
    static TextStats statsOf(const QString& text);
    // A cheap guess of the slot height, for elements not measured at this width yet.
    int estimateSlotHeight(const Element& e, const TextStats& stats, int slotWidth) const;
    // Paints at the slot's top left; `text` is a layout from layoutText at geometry.textWidth.
    void paint(QPainter& p, const Element& e, const ElementGeometry& g, QPoint slotTopLeft,
               const QTextLayout& text) const;

private:
    struct Metrics {
        int pixels;
        QString family;
        double charWidth;
        double lineHeight;
    };
    const Metrics& metricsFor(const TextProps& t) const;

    int pixelsFor(const TextProps& t) const;

    QFont m_base;
    int m_defaultPixels;
    mutable std::vector<Metrics> m_metrics; // a few entries: one per size and family in use
};
