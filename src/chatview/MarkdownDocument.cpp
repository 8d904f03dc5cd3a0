#include "chatview/MarkdownDocument.h"

#include "chatview/MarkdownSource.h"

#include "chatview/Element.h"
#include "chatview/ElementPainter.h"
#include "platform/ThemeColors.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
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
        std::vector<std::pair<int, QString>> images;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat())
                continue;
            const QTextImageFormat img = f.charFormat().toImageFormat();
            QString alt = img.property(QTextFormat::ImageAltText).toString();
            if (alt.isEmpty())
                alt = img.property(QTextFormat::ImageTitle).toString();
            for (int k = 0; k < f.length(); ++k)
                images.emplace_back(f.position() + k, alt);
        }
        for (auto it = images.rbegin(); it != images.rend(); ++it) {
            cursor.setPosition(it->first);
            cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
            cursor.insertText(it->second, QTextCharFormat());
        }
    }
}

void markTableCells(const QTextFrame* frame, QString& s) {
    for (const QTextFrame* child : frame->childFrames()) {
        if (const auto* table = qobject_cast<const QTextTable*>(child)) {
            // Each cell's text follows a mark of its own: a tab between cells of a row.
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 1; c < table->columns(); ++c) {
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
    s.truncate(std::max(0, doc.characterCount() - 1));
    for (QChar& c : s) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xFDD0) ||
            c == QChar(0xFDD1))
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
    }
    markTableCells(doc.rootFrame(), s);
    return s;
}

} // namespace

const QString MarkdownDocument::CodeFamily = QStringLiteral("DejaVu Sans Mono");
const QString MarkdownDocument::CopyText = QStringLiteral("Копировать");

MarkdownDocument::MarkdownDocument(const QString& text, const QFont& font, QRgb foreground, double width)
    : m_doc(std::make_unique<OfflineDocument>()), m_font(font), m_foreground(foreground),
      m_colours(ThemeColors::current()), m_width(width) {
    m_doc->setUndoRedoEnabled(false);
    m_doc->setDefaultFont(font);
    m_doc->setDocumentMargin(0);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_doc->setDefaultTextOption(option);
    MarkdownSource::read(*m_doc, text);
    replaceImages();
    styleCode();
    m_plain = plainTextOf(*m_doc);
    m_doc->setTextWidth(width);
    collectCode();
    m_natural = std::min(width, m_doc->idealWidth());
    const QFontMetricsF fm(m_font);
    const double copyWidth = fm.horizontalAdvance(CopyText);
    if (!m_code.empty())
        m_natural = std::max(m_natural, std::min(width, copyWidth + 16));
    for (CodeBlock& c : m_code) {
        c.rect.setRight(m_natural);
        c.copy = QRectF(m_natural - copyWidth - 8, c.rect.top() + 2, copyWidth, fm.lineSpacing());
    }
    m_height = m_doc->size().height();
}

MarkdownDocument::~MarkdownDocument() = default;

void MarkdownDocument::widenTo(double natural) {
    natural = std::min(m_width, natural);
    if (natural <= m_natural)
        return;
    m_natural = natural;
    const QFontMetricsF fm(m_font);
    const double copyWidth = fm.horizontalAdvance(CopyText);
    for (CodeBlock& c : m_code) {
        c.rect.setRight(m_natural);
        c.copy.moveLeft(m_natural - copyWidth - 8);
    }
}

void MarkdownDocument::replaceImages() {
    replaceImagesIn(*m_doc);
}

QString MarkdownDocument::shownText(const QString& text) {
    OfflineDocument doc;
    doc.setUndoRedoEnabled(false);
    MarkdownSource::read(doc, text);
    replaceImagesIn(doc);
    return plainTextOf(doc);
}

void MarkdownDocument::styleCode() {
    QTextCursor cursor(m_doc.get());
    const QFontMetricsF small(m_font);
    bool prevCode = false;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        const bool code = bf.hasProperty(QTextFormat::BlockCodeFence) || bf.nonBreakableLines();
        if (code) {
            bf.setNonBreakableLines(false); // long lines wrap
            bf.setLeftMargin(8);
            bf.setRightMargin(8);
            if (!prevCode)
                bf.setTopMargin(bf.topMargin() + small.lineSpacing() + 4); // room for the action
            const QTextBlock next = b.next();
            if (!next.isValid() || !(next.blockFormat().hasProperty(QTextFormat::BlockCodeFence) ||
                                     next.blockFormat().nonBreakableLines()))
                bf.setBottomMargin(std::max(bf.bottomMargin(), 6.0) + 6); // room below the last line
            bf.setProperty(QTextFormat::UserProperty, true);
            cursor.setPosition(b.position());
            cursor.setBlockFormat(bf);
        }
        prevCode = code;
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
                if (!code)
                    cf.setBackground(QColor::fromRgba(m_colours.codeBackground));
            }
            if (link) {
                cf.setForeground(QColor::fromRgba(m_colours.link));
                cf.setFontUnderline(true);
            }
            cursor.setPosition(f.position());
            cursor.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(cf);
        }
    }
    // Tables: thin grey rules and some room in the cells.
    for (QTextFrame* frame : m_doc->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat tf = table->format();
            tf.setBorderBrush(QColor::fromRgba(m_colours.rule));
            tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            tf.setBorder(1);
            tf.setCellSpacing(0);
            tf.setCellPadding(4);
            tf.setBorderCollapse(true);
            table->setFormat(tf);
        }
    }
    // Paragraph spacing only between blocks, not above the first nor below the last.
    QTextBlock first = m_doc->begin();
    if (first.isValid())
        m_firstTop = first.blockFormat().topMargin();
    if (first.isValid() && !first.blockFormat().hasProperty(QTextFormat::UserProperty)) {
        QTextBlockFormat bf = first.blockFormat();
        bf.setTopMargin(0);
        cursor.setPosition(first.position());
        cursor.setBlockFormat(bf);
    }
    QTextBlock last = m_doc->lastBlock();
    if (last.isValid())
        m_lastBottom = last.blockFormat().bottomMargin();
    if (last.isValid()) {
        QTextBlockFormat bf = last.blockFormat();
        bf.setBottomMargin(0);
        cursor.setPosition(last.position());
        cursor.setBlockFormat(bf);
    }
}

void MarkdownDocument::collectCode() {
    QAbstractTextDocumentLayout* layout = m_doc->documentLayout();
    const QFontMetricsF fm(m_font);
    CodeBlock* open = nullptr;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat bf = b.blockFormat();
        if (!bf.hasProperty(QTextFormat::UserProperty)) {
            open = nullptr;
            continue;
        }
        const QRectF r = layout->blockBoundingRect(b);
        if (!open) {
            m_code.push_back({});
            open = &m_code.back();
            const double header = fm.lineSpacing() + 4;
            const double top = r.top() + bf.topMargin() - header;
            open->rect = QRectF(0, top, m_width, 0);
            open->code = b.text();
        } else {
            open->code += u'\n';
            open->code += b.text();
        }
        // Down to the block's last line and a little room.
        const QTextLayout* lines = b.layout();
        open->rect.setBottom(r.top() + bf.topMargin() + lines->boundingRect().height() + 6);
    }
}

int MarkdownDocument::copyAt(QPointF point) const {
    for (size_t i = 0; i < m_code.size(); ++i)
        if (m_code[i].copy.adjusted(-4, -2, 4, 2).contains(point))
            return int(i);
    return -1;
}

QString MarkdownDocument::linkAt(QPointF point) const {
    return m_doc->documentLayout()->anchorAt(point);
}

int MarkdownDocument::positionAt(QPointF point) const {
    return std::max(0, m_doc->documentLayout()->hitTest(point, Qt::FuzzyHit));
}

int MarkdownDocument::length() const {
    return std::max(0, m_doc->characterCount() - 1);
}

std::pair<int, int> MarkdownDocument::wordAt(int pos) const {
    QTextCursor c(m_doc.get());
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
    while (from > 0 && text[from - 1] != QChar::LineSeparator)
        --from;
    while (to < text.size() && text[to] != QChar::LineSeparator)
        ++to;
    return {b.position() + from, b.position() + to};
}

QString MarkdownDocument::textBetween(int from, int to) const {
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
    const QTextLine line = layout ? layout->lineForTextPosition(pos - b.position()) : QTextLine();
    if (!line.isValid())
        return block;
    return QRectF(block.left() + line.x(), block.top() + line.y(), line.width(), line.height());
}

void MarkdownDocument::draw(QPainter& p, QPointF origin, int selFrom, int selTo, QRgb highlight,
                            QRgb highlightedText, const std::vector<TextMark>* marks) const {
    p.save();
    p.translate(origin);
    for (const CodeBlock& c : m_code) {
        p.fillRect(c.rect, QColor::fromRgba(m_colours.codeBackground));
        p.setFont(m_font);
        p.setPen(QColor::fromRgba(m_colours.copyAction));
        p.drawText(c.copy, Qt::AlignRight | Qt::AlignVCenter, CopyText);
    }
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, QColor::fromRgba(m_foreground));
    if (marks) {
        for (const TextMark& m : *marks) {
            QAbstractTextDocumentLayout::Selection mark;
            mark.cursor = QTextCursor(m_doc.get());
            mark.cursor.setPosition(std::clamp(m.from, 0, length()));
            mark.cursor.setPosition(std::clamp(m.from + m.length, 0, length()), QTextCursor::KeepAnchor);
            mark.format.setBackground(QColor::fromRgba(m.background));
            mark.format.setForeground(QColor::fromRgba(m.foreground));
            ctx.selections.append(mark);
        }
    }
    if (selFrom >= 0 && selTo > selFrom) {
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = QTextCursor(m_doc.get());
        sel.cursor.setPosition(std::min(selFrom, length()));
        sel.cursor.setPosition(std::min(selTo, length()), QTextCursor::KeepAnchor);
        sel.format.setBackground(QColor::fromRgba(highlight));
        sel.format.setForeground(QColor::fromRgba(highlightedText));
        ctx.selections.append(sel);
    }
    m_doc->documentLayout()->draw(&p, ctx);
    p.restore();
}

void MarkdownDocument::paint(QPainter& p, QPointF origin, const QRectF&, const TextPaint& how) const {
    draw(p, origin, how.selFrom, how.selTo, how.highlight, how.highlightedText, how.marks);
}
