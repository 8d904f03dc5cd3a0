/*
 * Draws a text and answers questions about points and positions in it from one QTextLayout, made
 * on first need and kept for the object's life. Sizes, painting, hit tests and link lookup go
 * through layout(), while copying reads the string alone. Positions are indexes into the shown
 * string, so painting, selection and copying agree on them.
 */
#include "chatview/PlainText.h"

#include "chatview/Element.h"
#include "chatview/LongTextLayout.h"
#include "chatview/MarkdownDocument.h"

#include <QPainter>
#include <algorithm>

PlainText::PlainText(QString shown, QFont font, bool wrap, bool links, double width,
                     std::unique_ptr<QTextLayout> laidOut)
    : m_shown(std::move(shown)), m_font(std::move(font)), m_wrap(wrap), m_links(links), m_width(width),
      m_layout(std::move(laidOut)) {}

// Can keep its result without ever renewing it, as the text, font, wrap and width stay as
// constructed. A layout handed to the constructor is used as it is.
const QTextLayout& PlainText::layout() const {
    if (!m_layout)
        m_layout = LongTextLayout::layoutLines(m_shown, m_font, m_wrap, m_width);
    return *m_layout;
}

double PlainText::height() const {
    const QTextLayout& l = layout();
    if (l.lineCount() == 0)
        return 0;
    const QTextLine last = l.lineAt(l.lineCount() - 1);
    return last.y() + last.height();
}

double PlainText::naturalWidth() const {
    const QTextLayout& l = layout();
    double natural = 0;
    for (int i = 0; i < l.lineCount(); ++i)
        natural = std::max(natural, l.lineAt(i).naturalTextWidth());
    return natural;
}

// The selection goes in after the marks, so it is drawn over them where they overlap.
void PlainText::paint(QPainter& p, QPointF origin, const QRectF&, const TextPaint& how) const {
    p.setPen(QColor::fromRgba(how.foreground));
    QList<QTextLayout::FormatRange> selections;
    if (how.marks) {
        for (const TextMark& m : *how.marks) {
            QTextLayout::FormatRange r;
            r.start = m.from;
            r.length = m.length;
            r.format.setBackground(QColor::fromRgba(m.background));
            r.format.setForeground(QColor::fromRgba(m.foreground));
            selections.append(r);
        }
    }
    if (how.selFrom >= 0 && how.selTo > how.selFrom) {
        QTextLayout::FormatRange r;
        r.start = how.selFrom;
        r.length = how.selTo - how.selFrom;
        r.format.setBackground(QColor::fromRgba(how.highlight));
        r.format.setForeground(QColor::fromRgba(how.highlightedText));
        selections.append(r);
    }
    layout().draw(&p, origin, selections);
}

// A point above the text falls on the first line, one below it gives the text's end.
int PlainText::positionAt(QPointF point) const {
    const QTextLayout& l = layout();
    for (int n = 0; n < l.lineCount(); ++n) {
        const QTextLine line = l.lineAt(n);
        if (point.y() < line.y() + line.height())
            return line.xToCursor(point.x());
    }
    return length();
}

// The clamp lets the end position, one past the last character, still find a line.
QRectF PlainText::lineRect(int pos) const {
    const QTextLayout& l = layout();
    const QTextLine line = l.lineForTextPosition(std::clamp(pos, 0, length()));
    return line.isValid() ? line.rect() : QRectF();
}

QString PlainText::textBetween(int from, int to) const {
    QString s = m_shown.mid(from, to - from);
    // One character replaces one, so the copy's length still matches the positions.
    s.replace(QChar::LineSeparator, u'\n');
    return s;
}

QString PlainText::linkAt(QPointF point) const {
    if (!m_links)
        return {};
    const QTextLayout& l = layout();
    for (int n = 0; n < l.lineCount(); ++n) {
        const QTextLine line = l.lineAt(n);
        if (point.y() < line.y() || point.y() >= line.y() + line.height())
            continue;
        // xToCursor would give the nearest position even in the empty space right of the text,
        // making an address at the line's end clickable there.
        if (point.x() > line.naturalTextWidth())
            break;
        // Searches the whole text, so an address wrapped over two lines is found in full from
        // either.
        return MarkdownDocument::plainLinkAt(m_shown, line.xToCursor(point.x()));
    }
    return {};
}
