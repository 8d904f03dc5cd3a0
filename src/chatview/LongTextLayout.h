#pragma once

#include "chatview/SlicedText.h"

#include <QDeadlineTimer>
#include <QFont>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class QPainter;
struct TextMark;
class QTextLayout;

// Lays out a text too long for one QTextLayout: the cost of one layout grows with the square
// of the longest run without a break opportunity, and glyph positions past 2^23 px from the
// layout's origin are not drawn. The text is laid out in pieces of a few thousand characters;
// each piece but the last ends where its last line begins and the next piece starts there, so
// the lines are those of one layout of the whole text. Pieces are laid out a few at a time,
// keep only their range and height, and are laid out again when painted.
class LongTextLayout : public SlicedText {
public:
    // Characters laid out at once: a run without a break this long costs well under a
    // millisecond even at the narrowest width.
    static constexpr qsizetype PieceChars = 2048;
    // Beyond this height the rest of the text is left out, so heights stay far from int's range.
    static constexpr double MaxHeight = double(1 << 27);

    // Lays out `text` as a text block does (line feeds, CR LF pairs and CRs break lines) at
    // `width`, the lines wrapping when `wrap` is set; up to the first line that begins at or
    // after `showUpTo`. A line that does not wrap is cut after PieceChars characters.
    LongTextLayout(QString text, QFont font, bool wrap, double width, qsizetype showUpTo);
    ~LongTextLayout() override;

    // One whole layout of a text's lines at `width`, each line below the last, as every text
    // of the conversation is laid out (a piece here, a short text by the painter).
    static std::unique_ptr<QTextLayout> layoutLines(const QString& text, const QFont& font, bool wrap,
                                                    double width);
    LongTextLayout(const LongTextLayout&) = delete;
    LongTextLayout& operator=(const LongTextLayout&) = delete;

    // Shows the text up to the line that starts at or after `showUpTo` (not less than before);
    // the pieces laid out so far stay.
    void showUpTo(qsizetype showUpTo) override;
    // The text grew at its end: `longer` begins with the text laid out so far. The pieces that
    // saw the old end are laid out again (by layoutUntil), the others stay as they are.
    void grow(QString longer, qsizetype showUpTo) override;
    // Lays out further pieces until the deadline has passed (at least one when `atLeastOne`);
    // returns whether any was laid out.
    bool layoutUntil(const QDeadlineTimer& deadline, bool atLeastOne) override;
    // Everything to be shown is laid out.
    bool isDone() const override { return m_pos >= m_end; }
    // The text goes on past what is shown.
    bool isCut() const override { return isDone() && m_pos < m_text.size(); }

    double width() const override { return m_width; }
    // The height of the lines laid out so far, and with a guess for the rest from the height
    // per character so far.
    double height() const override { return m_height; }
    double estimatedHeight() const override;
    // The widest line laid out so far.
    double naturalWidth() const override { return m_natural; }
    qsizetype laidOutChars() const { return m_pos; }
    int pieceCount() const { return int(m_pieces.size()); }

    // Draws the pieces that meet `clip` (in the painter's coordinates) with the text's top
    // left at `origin`, with the marks (text positions) under the text when given.
    void draw(QPainter& p, QPointF origin, const QRectF& clip,
              const std::vector<TextMark>* marks = nullptr) const;
    // The box of the line that holds a text position, from the text's top left; null when that
    // part is not laid out yet.
    QRectF lineRect(qsizetype pos) const;

    // As a text of the conversation: selected as a whole (every point is its end), painted
    // without the selection.
    void paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const override;
    int length() const override { return int(m_text.size()); }
    int positionAt(QPointF) const override { return length(); }
    QRectF lineRect(int pos) const override { return lineRect(qsizetype(pos)); }
    QString textBetween(int from, int to) const override;
    std::pair<int, int> wordAt(int pos) const override { return unitOf(m_text, pos, false); }
    std::pair<int, int> paragraphAt(int pos) const override { return unitOf(m_text, pos, true); }
    // Forgets the layouts kept for painting.
    void releaseCache() const override;
    bool holdsCache() const { return !m_cache.empty(); }

private:
    // The lines of a piece are drawn from a layout of the same text they were measured in,
    // the line after them included: a line that ends the text lays out its trailing spaces
    // differently from one that does not.
    struct Piece {
        qsizetype start = 0, laidOutEnd = 0; // of the text
        double y = 0, height = 0;
        double widest = 0; // the widest line of this piece and those before
    };
    struct Cached {
        int piece;
        std::unique_ptr<QTextLayout> layout;
    };

    // The text of [start, end) as the layout sees it; `origins` gets the text position of
    // each of its characters when line breaks were joined, else stays empty.
    QString prepared(qsizetype start, qsizetype end, std::vector<qsizetype>* origins) const;
    std::unique_ptr<QTextLayout> layoutOf(const QString& text) const;
    // A piece's layout for painting, kept among the last few.
    const QTextLayout& pieceLayout(int index) const;
    // A text position within a piece's laid out text.
    qsizetype localOf(const Piece& piece, qsizetype pos) const;
    void layoutPiece();
    // The position after the line break that ends the line going on at `from`.
    qsizetype afterLineBreak(qsizetype from) const;

    QString m_text; // never detached (read through const only): it may be tens of megabytes
    QFont m_font;
    bool m_wrap;
    double m_width;
    qsizetype m_end;     // lay out up to the line that starts at or after this
    qsizetype m_pos = 0; // where the next piece starts
    double m_height = 0;
    double m_natural = 0;
    std::vector<Piece> m_pieces;
    mutable std::vector<Cached> m_cache; // most recently drawn first
};
