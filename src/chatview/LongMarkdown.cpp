/*
 * Lays out Markdown source as a column of separate documents and answers questions about it as if
 * it were one text. layoutUntil appends parts from m_pos until m_end is reached, each placed and
 * numbered from the part before it. A query finds its part by binary search over those records,
 * gets the document from docOf and shifts points or positions into and out of that part. The cache
 * refers to parts by index, so whatever removes parts must also drop their cached documents, as
 * grow does.
 */
#include "chatview/LongMarkdown.h"

#include "chatview/Element.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/MarkdownSource.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Documents kept for painting and for what the pointer asks: a screenful spans a few parts.
constexpr size_t CachedParts = 6;

} // namespace

LongMarkdown::LongMarkdown(QString text, QFont font, QRgb foreground, double width, qsizetype showUpTo,
                           qsizetype partChars, qsizetype wholeChars)
    : m_text(std::move(text)), m_font(std::move(font)), m_foreground(foreground), m_width(width),
      m_partChars(partChars), m_wholeChars(wholeChars),
      m_end(std::clamp<qsizetype>(showUpTo, 0, m_text.size())) {}

LongMarkdown::~LongMarkdown() = default;

// Splits with the same rule and the same arguments as layoutPart; if the two differed, positions
// found in this string would not match those of the parts.
QString LongMarkdown::shownText(const QString& text, qsizetype partChars, qsizetype wholeChars) {
    QString out;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text.size() <= wholeChars
                                  ? text.size()
                                  : MarkdownSource::nextBlockStart(text, at, partChars, true);
        if (at > 0)
            out += u'\n';
        out += MarkdownDocument::shownText(text.mid(at, end - at));
        at = end;
    }
    return out;
}

// The limit only moves forward. Raising it can make isDone false again, and layoutUntil then goes
// on from m_pos.
void LongMarkdown::showUpTo(qsizetype showUpTo) {
    m_end = std::max(m_end, std::clamp<qsizetype>(showUpTo, 0, m_text.size()));
}

void LongMarkdown::grow(QString longer, qsizetype showUpTo) {
    const qsizetype oldEnd = m_text.size();
    m_text = std::move(longer);
    // With a limit of 8192, a text growing from 8000 to 9000 characters had one part for the whole
    // source. Starting again from 0 gives the split that shownText makes of the longer text.
    if (oldEnd <= m_wholeChars && m_text.size() > m_wholeChars) {
        // One part no longer: laid out anew in parts.
        m_parts.clear();
        m_cache.clear();
        m_pos = 0;
        m_height = m_natural = 0;
    }
    // A part that ended where a complete line began ends there still; the one that reached the
    // old end took what there was and is laid out again.
    if (!m_parts.empty() && m_parts.back().end >= oldEnd) {
        // With parts [0, 2100) and [2100, 3000) and an old end of 3000, the second is dropped,
        // m_pos returns to 2100 and cached document 1 goes, since index 1 will soon mean a new
        // part.
        const size_t keep = m_parts.size() - 1;
        m_pos = m_parts.back().start;
        m_parts.pop_back();
        std::erase_if(m_cache, [&](const auto& c) { return c.first >= int(keep); });
        m_height = keep > 0 ? m_parts.back().top + m_parts.back().height : 0;
        // The widest line may have been in the dropped part, so the maximum is taken afresh from
        // those that remain.
        m_natural = 0;
        for (const Part& part : m_parts)
            m_natural = std::max(m_natural, part.natural);
    }
    m_end = std::max(m_end, std::clamp<qsizetype>(showUpTo, 0, m_text.size()));
}

double LongMarkdown::estimatedHeight() const {
    // Besides the finished case, this keeps the division below from having a zero divisor. For the
    // rest, 500 px from 2000 source characters with m_end at 6000 gives 500 + 0.25 * 4000 = 1500.
    if (isDone() || m_pos <= 0)
        return m_height;
    return m_height + m_height / double(m_pos) * double(m_end - m_pos);
}

bool LongMarkdown::layoutUntil(const QDeadlineTimer& deadline, bool atLeastOne) {
    bool any = false;
    // The deadline is looked at between parts, not within one, so a call can overrun by the time
    // one part takes.
    while (!isDone() && ((atLeastOne && !any) || !deadline.hasExpired())) {
        layoutPart();
        any = true;
    }
    return any;
}

std::unique_ptr<MarkdownDocument> LongMarkdown::layoutOf(const Part& part) const {
    const QString& text = m_text;
    auto doc = std::make_unique<MarkdownDocument>(text.sliced(part.start, part.end - part.start), m_font,
                                                  m_foreground, m_width);
    return doc;
}

// Measures the next part and records what later queries need without its document. The new part is
// chained to m_parts.back(), so it must be complete before it is pushed, and m_pos moves on to its
// end.
void LongMarkdown::layoutPart() {
    Part part;
    part.start = m_pos;
    part.end = m_text.size() <= m_wholeChars
                   ? m_text.size()
                   : MarkdownSource::nextBlockStart(m_text, m_pos, m_partChars, true);
    std::unique_ptr<MarkdownDocument> doc = layoutOf(part);
    part.length = doc->length();
    part.natural = doc->naturalWidth();
    part.bottomMargin = doc->lastBottomMargin();
    part.bottomEdge = doc->bottomEdge();
    part.codeCount = int(doc->codeBlocks().size());
    part.shown = doc->textBetween(0, part.length);
    // For example, with the part before at top 0, height 100, bottom margin 12 and bottom edge 4,
    // and a first top margin of 16 with top edge 2 here, the top is 100 + 16 - 4 - 2 = 110.
    if (!m_parts.empty()) {
        const Part& before = m_parts.back();
        // The extra one is the line feed between the parts: after a part at 0 with length 120, the
        // next starts at 121, and 120 is the end of the first.
        part.pos = before.pos + before.length + 1;
        // Two blocks of one document are as far apart as the larger of their margins.
        // less what each part holds of it inside its own height.
        part.top = before.top + before.height + std::max(before.bottomMargin, doc->firstTopMargin()) -
                   before.bottomEdge - doc->topEdge();
        // Code blocks are numbered through the whole text; copyAt adds this offset and copyText
        // takes it off again.
        part.firstCode = before.firstCode + before.codeCount;
    }
    part.height = doc->height();
    m_height = part.top + part.height;
    m_natural = std::max(m_natural, part.natural);
    m_pos = part.end;
    m_parts.push_back(std::move(part));
    ++m_laidOut;
    // The index is that of the part just pushed, so this has to follow push_back. The document
    // enters at the front and the least recently used one leaves at the back.
    m_cache.insert(m_cache.begin(), {int(m_parts.size()) - 1, std::move(doc)});
    if (m_cache.size() > CachedParts)
        m_cache.pop_back();
}

// The reference stays good until the document is evicted or the cache is cleared, so use it before
// asking for other parts. The index must be that of a laid out part.
MarkdownDocument& LongMarkdown::docOf(int index) const {
    auto hit = std::find_if(m_cache.begin(), m_cache.end(), [&](const auto& c) { return c.first == index; });
    if (hit == m_cache.end()) {
        m_cache.insert(m_cache.begin(), {index, layoutOf(m_parts[size_t(index)])});
        if (m_cache.size() > CachedParts)
            m_cache.pop_back();
    } else if (hit != m_cache.begin()) {
        // Moves the hit to the front and shifts those before it back by one, which keeps the order
        // of use.
        std::rotate(m_cache.begin(), hit, hit + 1);
    }
    MarkdownDocument& doc = *m_cache.front().second;
    // Done on each access and not just on creation, because m_natural may have grown with parts
    // laid out since this document was made.
    doc.widenTo(m_natural);
    return doc;
}

// With parts at 0 and 121, position 120 gives part 0 and 121 gives part 1. Negative positions give
// 0, and so does an empty list, so callers check for parts first.
int LongMarkdown::partOfPos(int pos) const {
    // The last part that starts at or before the position.
    auto it =
        std::partition_point(m_parts.begin(), m_parts.end(), [&](const Part& p) { return p.pos <= pos; });
    return std::max(0, int(it - m_parts.begin()) - 1);
}

// A height in the gap between two parts gives the lower one. Without parts the result is -1, which
// callers must rule out beforehand.
int LongMarkdown::partAtY(double y) const {
    // The first part that ends below the height (the last when none does).
    auto it = std::partition_point(m_parts.begin(), m_parts.end(),
                                   [&](const Part& p) { return p.top + p.height <= y; });
    return std::min(int(it - m_parts.begin()), int(m_parts.size()) - 1);
}

int LongMarkdown::length() const {
    return m_parts.empty() ? 0 : m_parts.back().pos + m_parts.back().length;
}

int LongMarkdown::positionAt(QPointF point) const {
    if (m_parts.empty())
        return 0;
    const int k = partAtY(point.y());
    const Part& part = m_parts[size_t(k)];
    if (point.y() < part.top) // between two parts: the end of the one above
        return k > 0 ? part.pos - 1 : 0;
    return part.pos + docOf(k).positionAt(point - QPointF(0, drawTop(part)));
}

QRectF LongMarkdown::lineRect(int pos) const {
    if (m_parts.empty() || pos < 0 || pos > length())
        return {};
    const int k = partOfPos(pos);
    const Part& part = m_parts[size_t(k)];
    const QRectF r = docOf(k).lineRect(std::min(pos - part.pos, part.length));
    return r.isNull() ? r : r.translated(0, drawTop(part));
}

// Takes the ends in either order and reads the stored text, so copying a long selection lays out
// no documents. An empty range starts the loop at its end.
QString LongMarkdown::textBetween(int from, int to) const {
    const int lo = std::clamp(std::min(from, to), 0, length());
    const int hi = std::clamp(std::max(from, to), 0, length());
    QString out;
    for (int k = lo < hi ? partOfPos(lo) : int(m_parts.size()); k < int(m_parts.size()); ++k) {
        const Part& part = m_parts[size_t(k)];
        if (part.pos >= hi)
            break;
        // With parts at 0 (length 120) and 121, the range 118 to 123 gives two characters, the
        // line feed and two more.
        if (part.pos > lo)
            out += u'\n';
        const int a = std::max(lo, part.pos) - part.pos, b = std::min(hi, part.pos + part.length) - part.pos;
        if (b > a)
            out += QStringView(part.shown).sliced(a, b - a);
    }
    return out;
}

std::pair<int, int> LongMarkdown::wordAt(int pos) const {
    if (m_parts.empty())
        return {0, 0};
    const int k = partOfPos(pos);
    const Part& part = m_parts[size_t(k)];
    const auto [from, to] = docOf(k).wordAt(std::clamp(pos - part.pos, 0, part.length));
    return {part.pos + from, part.pos + to};
}

std::pair<int, int> LongMarkdown::paragraphAt(int pos) const {
    if (m_parts.empty())
        return {0, 0};
    const int k = partOfPos(pos);
    const Part& part = m_parts[size_t(k)];
    const auto [from, to] = docOf(k).paragraphAt(std::clamp(pos - part.pos, 0, part.length));
    return {part.pos + from, part.pos + to};
}

QString LongMarkdown::linkAt(QPointF point) const {
    if (m_parts.empty())
        return {};
    const int k = partAtY(point.y());
    return docOf(k).linkAt(point - QPointF(0, drawTop(m_parts[size_t(k)])));
}

// The document numbers its own code blocks from 0, so block 1 in a part whose firstCode is 3 is
// reported as 4.
int LongMarkdown::copyAt(QPointF point) const {
    if (m_parts.empty())
        return -1;
    const int k = partAtY(point.y());
    const int copy = docOf(k).copyAt(point - QPointF(0, drawTop(m_parts[size_t(k)])));
    return copy < 0 ? -1 : m_parts[size_t(k)].firstCode + copy;
}

// Parts without code are passed over: with counts 3, 0 and 2 the running ends are 3, 3 and 5, so
// copy 3 is block 0 of the third part. Negative and too large numbers give an empty string.
QString LongMarkdown::copyText(int copy) const {
    auto it = std::partition_point(m_parts.begin(), m_parts.end(),
                                   [&](const Part& p) { return p.firstCode + p.codeCount <= copy; });
    if (it == m_parts.end() || copy < it->firstCode)
        return {};
    return docOf(int(it - m_parts.begin())).copyText(copy - it->firstCode);
}

void LongMarkdown::paint(QPainter& p, QPointF origin, const QRectF& clip, const TextPaint& how) const {
    // A change of theme: the parts' documents hold the colours they were made in.
    if (how.foreground != m_foreground) {
        // Only the documents are dropped; the parts keep their geometry and docOf makes the
        // documents again in the new colour.
        m_foreground = how.foreground;
        m_cache.clear();
    }
    const double top = clip.top() - origin.y(), bottom = clip.bottom() - origin.y();
    std::vector<TextMark> marks;
    // Code backgrounds reach past a part's own bottom: the part above the clip may show.
    for (int k = m_parts.empty() ? 0 : std::max(0, partAtY(top) - 1); k < int(m_parts.size()); ++k) {
        const Part& part = m_parts[size_t(k)];
        if (part.top > bottom)
            break;
        // A part ending at 100 is still drawn for a clip that starts at 110, but not for one that
        // starts at 117.
        if (part.top + part.height + 16 < top)
            continue;
        const int end = part.pos + part.length;
        int selFrom = -1, selTo = -1;
        // The comparisons include both ends, so a selection that begins on the line feed touches
        // both parts: 120 to 125 becomes the empty range 120 to 120 in the part at 0, and 0 to 4
        // in the part at 121.
        if (how.selFrom >= 0 && how.selTo > how.selFrom && how.selFrom <= end && how.selTo >= part.pos) {
            selFrom = std::max(how.selFrom, part.pos) - part.pos;
            selTo = std::min(how.selTo, end) - part.pos;
        }
        marks.clear();
        // A mark across two parts is split: from 118 with length 6 it becomes two characters at
        // 118 in the first part and three at 0 in the second; the line feed between takes none.
        if (how.marks)
            for (const TextMark& m : *how.marks)
                if (m.from < end && m.from + m.length > part.pos) {
                    TextMark local = m;
                    local.from = std::max(m.from, part.pos) - part.pos;
                    local.length = std::min(m.from + m.length, end) - part.pos - local.from;
                    marks.push_back(local);
                }
        docOf(k).draw(p, origin + QPointF(0, drawTop(part)), selFrom, selTo, how.highlight,
                      how.highlightedText, marks.empty() ? nullptr : &marks);
    }
}

// Heights, positions and textBetween go on working from the part records; docOf lays out a
// document again when one is needed.
void LongMarkdown::releaseCache() const {
    m_cache.clear();
}
