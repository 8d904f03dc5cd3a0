#pragma once

#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <utility>
#include <vector>

class QPainter;
struct TextMark;

// How a text is painted: its colour, the selected range in the highlight's colours and the
// found ranges under the text.
struct TextPaint {
    QRgb foreground = 0;
    int selFrom = -1, selTo = -1; // no selection when not a range
    QRgb highlight = 0, highlightedText = 0;
    const std::vector<TextMark>* marks = nullptr;
};

// An element's text laid out at one width, as the conversation shows it: a plain text, an
// answer's Markdown, or a long text laid out in pieces. Positions are those of the text as
// shown; points are from the text's top left.
class LaidOutText {
public:
    virtual ~LaidOutText() = default;

    // The width it is laid out at, its height there and its widest line.
    virtual double width() const = 0;
    virtual double height() const = 0;
    virtual double naturalWidth() const = 0;
    // Paints with the text's top left at `origin`, the part that meets `clip` at least.
    virtual void paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const = 0;

    virtual int length() const = 0;
    // The position under a point inside the text's lines.
    virtual int positionAt(QPointF point) const = 0;
    // The box of the line that holds a position; null when that part is not laid out.
    virtual QRectF lineRect(int pos) const = 0;
    // The text as shown between two positions, line breaks as line feeds.
    virtual QString textBetween(int from, int to) const = 0;
    // The word and the paragraph around a position, as [from, to).
    virtual std::pair<int, int> wordAt(int pos) const = 0;
    virtual std::pair<int, int> paragraphAt(int pos) const = 0;

    // What acts under a point: a link's address (empty: none), a code block's copy action
    // (-1: none) and what it copies.
    virtual QString linkAt(QPointF) const { return {}; }
    virtual int copyAt(QPointF) const { return -1; }
    virtual QString copyText(int) const { return {}; }

    // The selection end under a point: the start above the text, the end below it.
    int endAt(QPointF point) const {
        return point.y() < 0 ? 0 : point.y() >= height() ? length() : positionAt(point);
    }

protected:
    // The word or paragraph around a position of a text whose lines break at line feeds and
    // line separators.
    static std::pair<int, int> unitOf(const QString& text, int pos, bool paragraph);
};
