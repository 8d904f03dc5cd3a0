/*
 * Turns a Markdown text into a laid-out rich text document once, in the constructor, and then
 * serves drawing, hit tests and text queries from that result. Text changes come first, then
 * formats; the width is set after that, and line positions are read last to build the rectangles
 * of code blocks, list numbers and quote bars. One set of character positions links it all: a
 * position from a hit test indexes the document and the plain copy of its text alike. Drawing
 * fills the decorations first and lets the document paint over them.
 */
#include "chatview/MarkdownDocument.h"

#include "chatview/MarkdownSource.h"

#include "chatview/MarkdownLooks.h"

#include "chatview/CodeHighlighter.h"

#include "chatview/Element.h"
#include "chatview/ElementPainter.h"
#include "platform/ThemeColors.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <algorithm>
#include <optional>

namespace {

// Never loads a resource: an image's source is not fetched nor read from a file.
class OfflineDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// An image shows its alternative text (or its title), never the picture.
void replaceImagesIn(QTextDocument& doc) {
    QTextCursor cursor(&doc);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Gathered first and replaced afterwards, because an insertion changes the fragments this
        // loop walks.
        std::vector<std::pair<int, QString>> images;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat())
                continue;
            const QTextImageFormat img = f.charFormat().toImageFormat();
            QString alt = img.property(QTextFormat::ImageAltText).toString();
            if (alt.isEmpty())
                alt = img.property(QTextFormat::ImageTitle).toString();
            // An image takes one character, and neighbours with equal formats share a fragment: a
            // fragment of length 2 gives two entries with the same text.
            for (int k = 0; k < f.length(); ++k)
                images.emplace_back(f.position() + k, alt);
        }
        // Last to first, so that putting five letters at position 9 does not move an image waiting
        // at position 4.
        for (auto it = images.rbegin(); it != images.rend(); ++it) {
            cursor.setPosition(it->first);
            cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
            // Inserting over the selection removes the image's character, so an image with neither
            // text nor title simply disappears.
            cursor.insertText(it->second, QTextCharFormat());
        }
    }
}

// Changes characters in place and never the length of s, whose indexes must stay document
// positions. Column 0 is skipped, so its mark stays a line feed and starts the row: cells a, b
// over c, d read as a line feed, a, tab, b, line feed, c, tab, d, line feed. The recursion reaches
// tables inside other frames.
void markTableCells(const QTextFrame* frame, QString& s) {
    for (const QTextFrame* child : frame->childFrames()) {
        if (const auto* table = qobject_cast<const QTextTable*>(child)) {
            // Each cell's text follows a mark of its own: a tab between cells of a row.
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 1; c < table->columns(); ++c) {
                    // A cell's first position lies just after its mark, hence the minus one.
                    const int mark = table->cellAt(r, c).firstPosition() - 1;
                    if (mark >= 0 && mark < s.size() && s[mark] == u'\n')
                        s[mark] = u'\t';
                }
        }
        markTableCells(child, s);
    }
}

// The document's text as shown, one character per position: blocks, line breaks and the
// marks that begin and end a table's rows as line feeds, the marks between the cells of a
// row as tabs, no-break spaces as spaces.
QString plainTextOf(const QTextDocument& doc) {
    QString s = doc.toRawText();
    // The character count includes the closing paragraph separator; without it the text is as long
    // as length() says.
    s.truncate(std::max(0, doc.characterCount() - 1));
    for (QChar& c : s) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xFDD0) ||
            c == QChar(0xFDD1))
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
    }
    // Must follow the loop above, since it looks for marks that have already become line feeds.
    markTableCells(doc.rootFrame(), s);
    return s;
}

} // namespace

const QString MarkdownDocument::CodeFamily = QStringLiteral("DejaVu Sans Mono");
const QString MarkdownDocument::CopyText = QStringLiteral("Копировать");

using namespace MarkdownLooks;

// The order of steps matters. Images are replaced before findCode records positions and text, and
// the steps after that change formats only, so what was recorded stays valid. Whatever reads line
// geometry comes after setTextWidth.
MarkdownDocument::MarkdownDocument(const QString& text, const QFont& font, QRgb foreground, double width)
    : m_doc(std::make_unique<OfflineDocument>()), m_font(font), m_foreground(foreground),
      m_colours(ThemeColors::current()), m_width(width) {
    m_doc->setUndoRedoEnabled(false);
    m_doc->setDefaultFont(font);
    m_doc->setDocumentMargin(0);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    // A word longer than the line is broken instead of running past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_doc->setDefaultTextOption(option);
    // QFontInfo gives pixels even for a font sized in points; the floor of 1 keeps the spacing
    // unit positive.
    m_em = std::max(1, QFontInfo(font).pixelSize());
    MarkdownSource::read(*m_doc, text);
    replaceImages();
    const std::vector<CodeRange> code = findCode();
    styleCode();
    styleBlocks(code);
    styleTables();
    numberLists(text);
    m_plain = plainTextOf(*m_doc);
    // Colours known already go on before the layout; the others when they are found.
    const bool onUiThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    // Blocks go by index, which stays valid because m_code gets no entries after findCode. A block
    // without a language is never sent for highlighting.
    for (size_t i = 0; onUiThread && i < m_code.size(); ++i) {
        if (m_code[i].language.isEmpty())
            continue;
        auto ready = std::make_shared<CodeHighlighter::Waiter>(
            [this, i](const std::shared_ptr<const CodeSpans>& spans) { colourCode(i, *spans); });
        // A null result means the spans are not there yet: the waiter is kept, and colourCode is
        // reached through it instead.
        if (const auto spans = CodeHighlighter::shared().spans(m_code[i].language, m_code[i].code, ready))
            colourCode(i, *spans);
        else
            m_waiting.push_back(std::move(ready));
    }
    m_doc->setTextWidth(width);
    m_height = m_doc->size().height(); // lays every block out, for what is read of their lines below
    collectCode(code);
    collectDecorations();
    m_natural = std::min(width, m_doc->idealWidth());
    const QFontMetricsF fm(m_font);
    const double copyWidth = fm.horizontalAdvance(CopyText);
    const double pad = CodePad * m_em;
    for (const CodeBlock& c : m_code) {
        // The header row must fit too. With left 0, pad 8, a language 30 wide and a copy text of
        // 70, it needs 8 + 38 + 70 + 8 = 124, so a text only 90 wide is widened to 124 where the
        // width allows.
        const double header = c.rect.left() + pad +
                              (c.language.isEmpty() ? 0 : fm.horizontalAdvance(c.language) + pad) +
                              copyWidth + pad;
        m_natural = std::max(m_natural, std::min(width, header));
    }
    for (const ListNumber& n : m_numbers)
        m_natural = std::max(m_natural, std::min(width, n.rect.right()));
    // A horizontal rule is drawn across the whole width.
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
        if (b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            m_natural = width;
    // Needs the final m_natural, which sets the right edge of the code backgrounds.
    placeCopyActions();
    m_height = m_doc->size().height();
}

MarkdownDocument::~MarkdownDocument() = default;

// Only ever grows, and never past the layout width: at width 600 and natural width 400, a call
// with 700 gives 600 and one with 300 changes nothing. Lines are not laid out again; only the code
// rectangles move.
void MarkdownDocument::widenTo(double natural) {
    natural = std::min(m_width, natural);
    if (natural <= m_natural)
        return;
    m_natural = natural;
    placeCopyActions();
}

void MarkdownDocument::placeCopyActions() {
    const double copyWidth = QFontMetricsF(m_font).horizontalAdvance(CopyText);
    const double pad = CodePad * m_em;
    for (CodeBlock& c : m_code) {
        c.rect.setRight(std::max(c.rect.left(), m_natural));
        c.header.setRight(c.rect.right());
        // The copy text ends one pad inside the right edge: with the edge at 300, pad 8 and a text
        // of 70, it spans 222 to 292.
        c.copy = QRectF(c.rect.right() - pad - copyWidth, c.header.top(), copyWidth, c.header.height());
    }
}

void MarkdownDocument::replaceImages() {
    replaceImagesIn(*m_doc);
}

// Takes the same reading and image steps as the constructor and skips the styling, which changes
// no characters, so positions found in this text also hold in a laid-out document.
QString MarkdownDocument::shownText(const QString& text) {
    OfflineDocument doc;
    doc.setUndoRedoEnabled(false);
    MarkdownSource::read(doc, text);
    replaceImagesIn(doc);
    return plainTextOf(doc);
}

// Each line of code is a block of its own, and a run of them makes one entry: three lines from
// block 4 on give first 4 and blocks 3. The returned ranges and m_code share their indexes, which
// collectCode relies on.
std::vector<MarkdownDocument::CodeRange> MarkdownDocument::findCode() {
    std::vector<CodeRange> ranges;
    bool prevCode = false;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        const bool code = isCodeBlock(bf);
        if (code && !prevCode) {
            ranges.push_back({b.blockNumber(), 0, bf.stringProperty(QTextFormat::BlockCodeLanguage)});
            m_code.push_back({});
            CodeBlock& c = m_code.back();
            c.language = ranges.back().language.trimmed();
            c.position = b.position();
            c.code = b.text();
        } else if (code) {
            CodeBlock& c = m_code.back();
            // One line feed stands for one block separator, so an offset in the code plus the
            // block's position is a document position. colourCode places its colours by that sum.
            c.code += u'\n';
            c.code += b.text();
        }
        if (code)
            ++ranges.back().blocks;
        prevCode = code;
    }
    return ranges;
}

void MarkdownDocument::styleCode() {
    QTextCursor cursor(m_doc.get());
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        const bool code = isCodeBlock(b.blockFormat());
        // Monospace runs (code blocks and inline code) in DejaVu Sans Mono.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QTextCharFormat cf = f.charFormat();
            const QStringList fams = cf.fontFamilies().toStringList();
            const bool mono = code || cf.fontFixedPitch() || fams.contains(QStringLiteral("monospace"));
            const bool link = cf.isAnchor();
            if (!mono && !link)
                continue;
            if (mono) {
                cf.setFontFamilies({CodeFamily, QStringLiteral("monospace")});
                cf.setFontFixedPitch(true);
                // Only inline code gets a background on its characters; for a code block draw()
                // fills the whole rectangle.
                if (!code)
                    cf.setBackground(QColor::fromRgba(m_colours.codeBackground));
            }
            if (link) {
                cf.setForeground(QColor::fromRgba(m_colours.link));
                cf.setFontUnderline(true);
            }
            cursor.setPosition(f.position());
            cursor.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            // This replaces the whole format, which is why cf starts as a copy of the fragment's
            // own: bold or a link's address would be lost otherwise.
            cursor.setCharFormat(cf);
        }
    }
}

void MarkdownDocument::collectCode(const std::vector<CodeRange>& ranges) {
    const QFontMetricsF fm(m_font);
    // Must stay the same formula as in styleBlocks, which reserves this room above the code; a
    // larger value here would cover the text before it.
    const double header = std::round(fm.lineSpacing() + 2 * HeaderPad * m_em);
    const double pad = CodePad * m_em;
    for (size_t i = 0; i < ranges.size() && i < m_code.size(); ++i) {
        const QTextBlock firstBlock = m_doc->findBlockByNumber(ranges[i].first);
        const QTextBlock lastBlock = m_doc->findBlockByNumber(ranges[i].first + ranges[i].blocks - 1);
        const QTextLayout* a = firstBlock.layout();
        const QTextLayout* z = lastBlock.layout();
        // Without lines there is no geometry to read, and the entry's rectangles are not set here.
        if (!a || !z || a->lineCount() == 0 || z->lineCount() == 0)
            continue;
        const QTextLine firstLine = a->lineAt(0);
        const QTextLine lastLine = z->lineAt(z->lineCount() - 1);
        const double top = a->position().y() + firstLine.y();
        const double bottom = z->position().y() + lastLine.y() + lastLine.height();
        // styleBlocks indents the code by one pad, so the background starts that much to the left
        // of the text.
        const double left = std::max(0.0, a->position().x() + firstLine.x() - pad);
        CodeBlock& c = m_code[i];
        c.header = QRectF(left, top - header, m_width - left, header);
        // With the first line at 40, the last ending at 100, a header of 24 and a pad of 8, the
        // background runs from 16 to 108. Its right edge is provisional until placeCopyActions.
        c.rect = QRectF(left, top - header, m_width - left, bottom + pad - (top - header));
    }
}

int MarkdownDocument::copyAt(QPointF point) const {
    // The target is a little larger than the drawn text, by 4 at the sides and 2 above and below.
    // The index returned is what copyText takes.
    for (size_t i = 0; i < m_code.size(); ++i)
        if (m_code[i].copy.adjusted(-4, -2, 4, 2).contains(point))
            return int(i);
    return -1;
}

QString MarkdownDocument::linkAt(QPointF point) const {
    return m_doc->documentLayout()->anchorAt(point);
}

int MarkdownDocument::positionAt(QPointF point) const {
    // A fuzzy hit gives the nearest position for a point beside the text; a miss, reported as -1,
    // becomes 0.
    return std::max(0, m_doc->documentLayout()->hitTest(point, Qt::FuzzyHit));
}

int MarkdownDocument::length() const {
    return std::max(0, m_doc->characterCount() - 1);
}

std::pair<int, int> MarkdownDocument::wordAt(int pos) const {
    QTextCursor c(m_doc.get());
    // QTextCursor refuses a position outside the document, hence the clamp. Where there is no word
    // the range comes back empty.
    c.setPosition(std::clamp(pos, 0, length()));
    c.select(QTextCursor::WordUnderCursor);
    return {c.selectionStart(), c.selectionEnd()};
}

std::pair<int, int> MarkdownDocument::paragraphAt(int pos) const {
    pos = std::clamp(pos, 0, length());
    const QTextBlock b = m_doc->findBlock(pos);
    // A line break kept from the source ends a paragraph as it does in a plain text.
    const QString text = b.text();
    const int at = std::clamp(pos - b.position(), 0, int(text.size()));
    int from = at, to = at;
    // Spreads both ways until a line separator or the block's edge. In a block at 10 holding ab, a
    // separator and cd, position 14 gives [13, 15).
    while (from > 0 && text[from - 1] != QChar::LineSeparator)
        --from;
    while (to < text.size() && text[to] != QChar::LineSeparator)
        ++to;
    return {b.position() + from, b.position() + to};
}

QString MarkdownDocument::textBetween(int from, int to) const {
    // The ends may come in either order, as from a selection dragged backwards: 9 and 4 give the
    // same text as 4 and 9.
    const int lo = std::clamp(std::min(from, to), 0, int(m_plain.size()));
    const int hi = std::clamp(std::max(from, to), 0, int(m_plain.size()));
    return m_plain.mid(lo, hi - lo);
}

QRectF MarkdownDocument::lineRect(int pos) const {
    pos = std::clamp(pos, 0, length());
    const QTextBlock b = m_doc->findBlock(pos);
    if (!b.isValid())
        return {};
    const QRectF block = m_doc->documentLayout()->blockBoundingRect(b);
    const QTextLayout* layout = b.layout();
    // Lines count positions from the start of their block. When no line is found, the box of the
    // whole block is the answer.
    const QTextLine line = layout ? layout->lineForTextPosition(pos - b.position()) : QTextLine();
    if (!line.isValid())
        return block;
    return QRectF(block.left() + line.x(), block.top() + line.y(), line.width(), line.height());
}

void MarkdownDocument::draw(QPainter& p, QPointF origin, int selFrom, int selTo, QRgb highlight,
                            QRgb highlightedText, const std::vector<TextMark>* marks) const {
    p.save();
    p.translate(origin);
    const double pad = CodePad * m_em;
    for (const CodeBlock& c : m_code) {
        p.fillRect(c.rect, QColor::fromRgba(m_colours.codeBackground));
        // The header row a shade apart from the code, with the language and the copy action.
        p.fillRect(c.header, QColor::fromRgba(m_colours.codeHeader));
        p.setFont(m_font);
        p.setPen(QColor::fromRgba(m_colours.copyAction));
        if (!c.language.isEmpty())
            p.drawText(c.header.adjusted(pad, 0, -pad, 0), Qt::AlignLeft | Qt::AlignVCenter, c.language);
        p.drawText(c.copy, Qt::AlignRight | Qt::AlignVCenter, CopyText);
    }
    for (const QRectF& bar : m_bars)
        p.fillRect(bar, QColor::fromRgba(m_colours.rule));
    p.setPen(QColor::fromRgba(m_foreground));
    // These lists had their own style removed in numberLists, so the layout draws no number for
    // them.
    for (const ListNumber& n : m_numbers) {
        p.setFont(n.font);
        p.drawText(n.rect, Qt::AlignLeft | Qt::AlignVCenter, n.text);
    }
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, QColor::fromRgba(m_foreground));
    ctx.palette.setColor(QPalette::Dark, QColor::fromRgba(m_colours.rule)); // horizontal rules
    if (marks) {
        for (const TextMark& m : *marks) {
            QAbstractTextDocumentLayout::Selection mark;
            mark.cursor = QTextCursor(m_doc.get());
            // Both ends are clamped, so a mark reaching past the text is cut short and one wholly
            // beyond it becomes empty.
            mark.cursor.setPosition(std::clamp(m.from, 0, length()));
            mark.cursor.setPosition(std::clamp(m.from + m.length, 0, length()), QTextCursor::KeepAnchor);
            mark.format.setBackground(QColor::fromRgba(m.background));
            mark.format.setForeground(QColor::fromRgba(m.foreground));
            ctx.selections.append(mark);
        }
    }
    // The default of -1 means no selection, and an empty or reversed range draws none. It is
    // appended after the marks so that it shows over them.
    if (selFrom >= 0 && selTo > selFrom) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = QTextCursor(m_doc.get());
        sel.cursor.setPosition(std::min(selFrom, length()));
        sel.cursor.setPosition(std::min(selTo, length()), QTextCursor::KeepAnchor);
        sel.format.setBackground(QColor::fromRgba(highlight));
        sel.format.setForeground(QColor::fromRgba(highlightedText));
        ctx.selections.append(sel);
    }
    // Comes after the fills above, which would otherwise hide the text.
    m_doc->documentLayout()->draw(&p, ctx);
    p.restore();
}

void MarkdownDocument::paint(QPainter& p, QPointF origin, const QRectF&, const TextPaint& how) const {
    draw(p, origin, how.selFrom, how.selTo, how.highlight, how.highlightedText, how.marks);
}
