#pragma once

#include "chatview/SlicedText.h"

#include <QFont>
#include <QRgb>
#include <memory>
#include <vector>

class MarkdownDocument;

// An answer's Markdown too long to parse and lay out at once, or still growing: its source is
// split where a top-level block starts (never inside code, a list, a quote or a table), each
// part a MarkdownDocument laid out a few at a time, placed below the one before with the space
// the two blocks would have between them in one document. Positions run on across the parts,
// one line feed between two, as in the text the whole document shows. Only the range, height and
// text as shown of each part are kept; the documents of the parts last painted or asked about
// are kept, the others made again when needed. A text that grows lays out again only its last
// part, the one whose end was not settled.
class LongMarkdown : public SlicedText {
public:
    // Source characters a part holds at least, when it is not the text's last.
    static constexpr qsizetype PartChars = 2048;
    // A text this long or shorter is one part: a growing answer that stays that short ends as
    // the one document it is shown as once complete (Qt rounds list markers, code backgrounds
    // and table rules within a document, so parts drawn from a fraction of a pixel may shade
    // them differently). It is ElementPainter::LongChars.
    static constexpr qsizetype WholeChars = 8192;

    // Lays out `text` at `width` in `foreground`, up to the part that starts at or after
    // `showUpTo`; a text longer than `wholeChars` in parts of at least `partChars` of the source.
    LongMarkdown(QString text, QFont font, QRgb foreground, double width, qsizetype showUpTo,
                 qsizetype partChars = PartChars, qsizetype wholeChars = WholeChars);
    ~LongMarkdown() override;
    LongMarkdown(const LongMarkdown&) = delete;
    LongMarkdown& operator=(const LongMarkdown&) = delete;

    // The text as shown, as find looks in it: the parts' texts, one line feed between two.
    static QString shownText(const QString& text, qsizetype partChars = PartChars,
                             qsizetype wholeChars = WholeChars);

    void showUpTo(qsizetype showUpTo) override;
    void grow(QString longer, qsizetype showUpTo) override;
    bool layoutUntil(const QDeadlineTimer& deadline, bool atLeastOne) override;
    bool isDone() const override { return m_pos >= m_end; }
    bool isCut() const override { return isDone() && m_pos < m_text.size(); }
    double estimatedHeight() const override;
    void releaseCache() const override;
    bool rendersMarkdown() const override { return true; }
    int partCount() const { return int(m_parts.size()); }
    // How many parts were laid out since it was made (a growing text's cost).
    int partsLaidOut() const { return m_laidOut; }

    double width() const override { return m_width; }
    double height() const override { return m_height; }
    double naturalWidth() const override { return m_natural; }
    void paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const override;
    int length() const override;
    int positionAt(QPointF point) const override;
    QRectF lineRect(int pos) const override;
    QString textBetween(int from, int to) const override;
    std::pair<int, int> wordAt(int pos) const override;
    std::pair<int, int> paragraphAt(int pos) const override;
    QString linkAt(QPointF point) const override;
    int copyAt(QPointF point) const override;
    QString copyText(int copy) const override;

private:
    struct Part {
        qsizetype start = 0, end = 0; // of the source
        int pos = 0, length = 0;      // of the text as shown
        double top = 0, height = 0;   // where its text starts, and its height
        double bottomMargin = 0;      // the space its last block asks below it
        double bottomEdge = 0;        // of that, what lies inside its own height
        double natural = 0;           // its widest line
        int firstCode = 0, codeCount = 0;
        QString shown;
    };

    std::unique_ptr<MarkdownDocument> layoutOf(const Part& part) const;
    static double drawTop(const Part& part) { return part.top; }
    void layoutPart();
    // The part's document, kept among the last few.
    MarkdownDocument& docOf(int index) const;
    // The part that holds a position, and the one at a height.
    int partOfPos(int pos) const;
    int partAtY(double y) const;

    QString m_text; // read through const only: it may be megabytes
    QFont m_font;
    mutable QRgb m_foreground; // the theme's, as last painted
    double m_width;
    qsizetype m_partChars, m_wholeChars;
    qsizetype m_end;
    qsizetype m_pos = 0; // where the next part starts
    double m_height = 0;
    double m_natural = 0;
    int m_laidOut = 0;
    std::vector<Part> m_parts;
    mutable std::vector<std::pair<int, std::unique_ptr<MarkdownDocument>>> m_cache; // most recent first
};
