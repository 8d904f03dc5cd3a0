/*
 * Lays out a long plain text as a stack of overlapping pieces. layoutUntil calls layoutPiece,
 * which measures a stretch from m_pos, records the lines it keeps as a Piece and moves m_pos to
 * where the next one begins. Drawing and line lookups search the pieces and get their layouts from
 * pieceLayout, which rebuilds them from the same range of text when they are not cached. Text
 * positions and layout positions differ where CR LF pairs were joined, so they are converted on
 * the way in and out.
 */
#include "chatview/LongTextLayout.h"

#include "chatview/Element.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace {

// Layouts of pieces kept for painting: a screenful spans a few pieces.
constexpr size_t CachedPieces = 4;

bool breaksLine(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

LongTextLayout::LongTextLayout(QString text, QFont font, bool wrap, double width, qsizetype showUpTo)
    : m_text(std::move(text)), m_font(std::move(font)), m_wrap(wrap), m_width(width),
      m_end(std::clamp<qsizetype>(showUpTo, 0, m_text.size())) {}

LongTextLayout::~LongTextLayout() = default;

// Once the maximum height is reached, layoutPiece has pulled m_end back to what is laid out;
// raising it here would start the layout again.
void LongTextLayout::showUpTo(qsizetype showUpTo) {
    if (m_height < MaxHeight)
        m_end = std::max(m_end, std::clamp<qsizetype>(showUpTo, 0, m_text.size()));
}

void LongTextLayout::grow(QString longer, qsizetype showUpTo) {
    const qsizetype oldEnd = m_text.size();
    m_text = std::move(longer);
    if (m_height >= MaxHeight)
        return; // nothing more is shown
    // A piece's lines depend on the text up to where it was laid out and where the next one
    // was found to start; those that reached the old end may change.
    size_t keep = m_pieces.size();
    // Goes back from the last piece to the first settled one. With pieces [0, 2048) and [2000,
    // 3000) and an old end of 3000, the second saw the end and goes, while the first stays. The
    // start of the next piece is tested too, because afterLineBreak may have run to the old end in
    // search of a break.
    for (; keep > 0; --keep) {
        const qsizetype next = keep < m_pieces.size() ? m_pieces[keep].start : m_pos;
        if (m_pieces[keep - 1].laidOutEnd < oldEnd && next < oldEnd)
            break;
    }
    if (keep < m_pieces.size()) {
        // The first dropped piece holds the state from before it was laid out: its start and its y
        // become the new m_pos and m_height. The widest line is a running maximum, so the last
        // kept piece gives it without a scan.
        m_pos = m_pieces[keep].start;
        m_height = m_pieces[keep].y;
        m_natural = keep > 0 ? m_pieces[keep - 1].widest : 0;
        m_pieces.resize(keep);
        std::erase_if(m_cache, [&](const Cached& c) { return c.piece >= int(keep); });
    }
    m_end = std::max(m_end, std::clamp<qsizetype>(showUpTo, 0, m_text.size()));
}

double LongTextLayout::estimatedHeight() const {
    if (isDone() || m_pos <= 0)
        return m_height;
    // For example, 600 px from 2000 characters is 0.3 px each; with m_end at 12000 the estimate is
    // 600 + 3000 = 3600.
    const double perChar = m_height / double(m_pos);
    return std::min(MaxHeight, m_height + perChar * double(m_end - m_pos));
}

bool LongTextLayout::layoutUntil(const QDeadlineTimer& deadline, bool atLeastOne) {
    bool any = false;
    // Each piece moves m_pos forward, so the loop ends even when the deadline is far away.
    while (!isDone() && ((atLeastOne && !any) || !deadline.hasExpired())) {
        layoutPiece();
        any = true;
    }
    return any;
}

// Line breaks become line separators because QTextLayout does not break lines at a line feed. For
// "a\r\nb" at start 10 the result has three characters and the origins are 10, 11 and 13: the
// joined break counts from its CR.
QString LongTextLayout::prepared(qsizetype start, qsizetype end, std::vector<qsizetype>* origins) const {
    const QStringView part = QStringView(m_text).sliced(start, end - start);
    QString out;
    out.reserve(part.size());
    const bool joins = part.contains(QLatin1String("\r\n"));
    if (joins)
        origins->reserve(size_t(part.size()));
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part[i];
        if (joins)
            origins->push_back(start + i);
        if (c == u'\r' && i + 1 < part.size() && part[i + 1] == u'\n') {
            out += QChar::LineSeparator;
            ++i;
        } else {
            out += c == u'\r' || c == u'\n' ? QChar(QChar::LineSeparator) : c;
        }
    }
    return out;
}

std::unique_ptr<QTextLayout> LongTextLayout::layoutLines(const QString& text, const QFont& font, bool wrap,
                                                         double width) {
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // The leading and the width must be set before the height is read, since setting the width
        // is what fills the line with text.
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

std::unique_ptr<QTextLayout> LongTextLayout::layoutOf(const QString& text) const {
    return layoutLines(text, m_font, m_wrap, m_width);
}

// Steps over a CR LF pair as one break, so the next piece does not open with a stray line feed.
// Without a further break the result is the end of the text.
qsizetype LongTextLayout::afterLineBreak(qsizetype from) const {
    const qsizetype n = m_text.size();
    for (qsizetype i = from; i < n; ++i) {
        if (!breaksLine(m_text[i]))
            continue;
        return m_text[i] == u'\r' && i + 1 < n && m_text[i + 1] == u'\n' ? i + 2 : i + 1;
    }
    return n;
}

// Lays out one stretch, decides how many of its lines to keep and where the next piece starts,
// then records the piece. It must not be called when m_pos is at the end of the text.
void LongTextLayout::layoutPiece() {
    const QString& text = m_text; // read only: a write access would detach it
    const qsizetype n = text.size();
    qsizetype end = std::min(n, m_pos + PieceChars);
    // A CR LF pair is one break and a surrogate pair one character: neither is split.
    if (end < n && text[end - 1] == u'\r' && text[end] == u'\n')
        ++end;
    if (end < n && text[end - 1].isHighSurrogate())
        ++end;
    std::vector<qsizetype> origins;
    const QString part = prepared(m_pos, end, &origins);
    // Turns an index in the prepared text into a text position. Without joined breaks it is a
    // plain offset; an index past the last character gives the stretch's end.
    const auto textAt = [&](int i) {
        if (origins.empty())
            return m_pos + i;
        return size_t(i) < origins.size() ? origins[size_t(i)] : end;
    };
    const std::unique_ptr<QTextLayout> layout = layoutOf(part);

    int keep = layout->lineCount();
    qsizetype next = end;
    if (end < n) {
        // If 2048 characters from 0 end in a line that starts at 2010, that line is left to the
        // next piece, which starts at 2010. A lone line is kept, as dropping it would leave m_pos
        // where it is.
        if (keep >= 2) {
            // The last line may have been cut short by the piece's end: the next piece starts
            // with it, where the whole layout's line starts too.
            --keep;
            next = textAt(layout->lineAt(keep).textStart());
        } else if (!m_wrap) {
            // In an unwrapped line of 5000 characters from 0, the first 2048 are laid out and the
            // next piece starts at 5001, after the break.
            next = afterLineBreak(end); // the rest of a line too long to show
        }
    }
    // What is to be shown ends with the line that holds its last character.
    if (m_end < n) {
        // Starts at 1 so that a piece keeps at least one line. With lines at 0, 300, 480 and 560
        // and m_end at 500, three are kept and m_pos becomes 560, which makes isDone true.
        for (int i = 1; i < keep; ++i) {
            const qsizetype start = textAt(layout->lineAt(i).textStart());
            if (start >= m_end) {
                keep = i;
                next = start;
                break;
            }
        }
    }
    double height = 0;
    for (int i = 0; i < keep; ++i) {
        const QTextLine line = layout->lineAt(i);
        m_natural = std::max(m_natural, line.naturalTextWidth());
        height = line.y() + line.height();
    }
    // Stores the end of the text that was laid out, not of the lines kept, so that pieceLayout can
    // repeat the very same layout.
    m_pieces.push_back({m_pos, end, m_height, height, m_natural});
    m_height += height;
    m_pos = next;
    if (m_height >= MaxHeight)
        m_end = std::min(m_end, m_pos);
}

// The reference is good until the layout is evicted or the cache is cleared. The index must be
// that of an existing piece.
const QTextLayout& LongTextLayout::pieceLayout(int index) const {
    auto hit =
        std::find_if(m_cache.begin(), m_cache.end(), [&](const Cached& c) { return c.piece == index; });
    if (hit == m_cache.end()) {
        const Piece& piece = m_pieces[size_t(index)];
        // Not read here, but prepared writes to it when the piece has CR LF pairs, so it cannot be
        // null.
        std::vector<qsizetype> origins;
        m_cache.insert(m_cache.begin(),
                       Cached{index, layoutOf(prepared(piece.start, piece.laidOutEnd, &origins))});
        if (m_cache.size() > CachedPieces)
            m_cache.pop_back();
    } else if (hit != m_cache.begin()) {
        std::rotate(m_cache.begin(), hit, hit + 1);
    }
    return *m_cache.front().layout;
}

// For "a\r\nb" from 10, position 13 has three characters before it, less one for the pair, which
// gives 2. Positions outside the piece are moved to its nearer end.
qsizetype LongTextLayout::localOf(const Piece& piece, qsizetype pos) const {
    // A CR LF pair is one line separator in the piece's text.
    const QStringView before =
        QStringView(m_text).sliced(piece.start, std::clamp(pos, piece.start, piece.laidOutEnd) - piece.start);
    return before.size() - before.count(QStringView(u"\r\n"));
}

void LongTextLayout::draw(QPainter& p, QPointF origin, const QRectF& clip,
                          const std::vector<TextMark>* marks) const {
    const double top = clip.top() - origin.y(), bottom = clip.bottom() - origin.y();
    // The first piece that ends below the clip's top.
    auto it = std::partition_point(m_pieces.begin(), m_pieces.end(),
                                   [&](const Piece& piece) { return piece.y + piece.height <= top; });
    for (; it != m_pieces.end() && it->y < bottom; ++it) {
        const QTextLayout& layout = pieceLayout(int(it - m_pieces.begin()));
        QList<QTextLayout::FormatRange> ranges;
        if (marks) {
            for (const TextMark& m : *marks) {
                // The test covers the whole laid out range, so a mark in the overlap goes to both
                // pieces; the clip below decides which of them shows it.
                if (m.from + m.length <= it->start || m.from >= it->laidOutEnd)
                    continue;
                QTextLayout::FormatRange r;
                r.start = int(localOf(*it, m.from));
                r.length = int(localOf(*it, m.from + m.length)) - r.start;
                r.format.setBackground(QColor::fromRgba(m.background));
                r.format.setForeground(QColor::fromRgba(m.foreground));
                ranges.append(r);
            }
        }
        // Only lines that meet the clip are drawn: the piece's own.
        QRectF own = clip;
        // The layout may also hold the line that opens the next piece, right below this one's
        // height. Ending the clip a sixteenth of a pixel short keeps that line from being painted
        // twice.
        own.setTop(std::max(clip.top(), origin.y() + it->y));
        own.setBottom(std::min(clip.bottom(), origin.y() + it->y + it->height - 1.0 / 16));
        if (own.height() > 0)
            layout.draw(&p, origin + QPointF(0, it->y), ranges, own);
    }
}

QRectF LongTextLayout::lineRect(qsizetype pos) const {
    // The last piece that starts at or before the position.
    auto it = std::partition_point(m_pieces.begin(), m_pieces.end(),
                                   [&](const Piece& piece) { return piece.start <= pos; });
    // A position in the overlap belongs to the later piece: with pieces from 0 and 2010, position
    // 2020 is looked up in the second. From m_pos on nothing is laid out, so the box is null.
    if (it == m_pieces.begin() || pos >= m_pos)
        return {};
    --it;
    const QTextLayout& layout = pieceLayout(int(it - m_pieces.begin()));
    const QTextLine line = layout.lineForTextPosition(int(localOf(*it, pos)));
    if (!line.isValid())
        return {};
    return QRectF(line.x(), it->y + line.y(), line.width(), line.height());
}

// The pieces stay, so heights do not change and pieceLayout builds the layouts again on demand.
void LongTextLayout::releaseCache() const {
    m_cache.clear();
}

void LongTextLayout::paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const {
    // The pen colours the text outside the marks; a mark's format brings its own foreground.
    p.setPen(QColor::fromRgba(how.foreground));
    draw(p, origin, clip, how.marks);
}

QString LongTextLayout::textBetween(int from, int to) const {
    // Positions index the source directly, as length() is its full size, so text that is not laid
    // out yet can be copied too.
    QString s = m_text.mid(from, to - from);
    s.replace(QChar::LineSeparator, u'\n');
    return s;
}
