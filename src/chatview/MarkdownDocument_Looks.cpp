// The looks of an answer's Markdown beyond what the importer gives: the room around blocks,
// tables, the numbers of lists that do not start at 1, quote bars and code in colour.
#include "chatview/CodeHighlighter.h"
#include "chatview/MarkdownDocument.h"
#include "chatview/MarkdownLooks.h"
#include "platform/ThemeColors.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <md4c.h>
#include <optional>
#include <utility>

using namespace MarkdownLooks;

namespace {

bool isOrdered(const QTextListFormat& f) {
    switch (f.style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        return true;
    default:
        return false;
    }
}

// The start of each ordered list, in the order the lists begin, as md4c reads the source the
// importer was given (the importer itself counts every list from 1).
std::vector<unsigned> orderedListStarts(const QString& source, QTextDocument::MarkdownFeatures features) {
    std::vector<unsigned> starts;
    MD_PARSER parser{};
    parser.flags = unsigned(features);
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* user) {
        if (type == MD_BLOCK_OL)
            static_cast<std::vector<unsigned>*>(user)->push_back(
                static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start);
        return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
    const QByteArray utf8 = source.toUtf8();
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &starts) != 0)
        starts.clear();
    return starts;
}

std::optional<QRgb> tokenColour(const ThemeColors& c, CodeToken t) {
    switch (t) {
    case CodeToken::Keyword:
        return c.codeKeyword;
    case CodeToken::Type:
        return c.codeType;
    case CodeToken::String:
        return c.codeString;
    case CodeToken::Comment:
        return c.codeComment;
    case CodeToken::Number:
        return c.codeNumber;
    case CodeToken::Preprocessor:
        return c.codePreprocessor;
    case CodeToken::Function:
        return c.codeFunction;
    }
    return std::nullopt;
}

template <typename F> void forEachTable(QTextFrame* frame, const F& f) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child))
            f(table);
        forEachTable(child, f);
    }
}

} // namespace

// The room around each block: the same in ems whatever the theme. The layout collapses a
// block's bottom margin with the next one's top margin, so a gap is the larger of the two.
void MarkdownDocument::styleBlocks(const std::vector<CodeRange>& code) {
    const QFontMetricsF fm(m_font);
    // Vertical room in whole pixels: a part of a longer answer then lies exactly where the
    // same block lies in one document.
    const auto px = [this](double ems) { return std::round(ems * m_em); };
    const double header = std::round(fm.lineSpacing() + 2 * HeaderPad * m_em);
    std::vector<int> codeFirst, codeLast;
    for (const CodeRange& r : code) {
        codeFirst.push_back(r.first);
        codeLast.push_back(r.first + r.blocks - 1);
    }
    const auto has = [](const std::vector<int>& v, int n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    QTextCursor cursor(m_doc.get());
    const QTextBlock first = m_doc->begin();
    const QTextBlock last = m_doc->lastBlock();
    bool afterTable = false;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        cursor.setPosition(b.position());
        if (cursor.currentTable()) {
            // A table that opens a part of a longer answer stands as far below the part before.
            if (b == first)
                m_firstTop = px(BlockGap);
            afterTable = true;
            continue; // a cell's room is its padding
        }
        // The importer leaves an empty line after a table; the table's margin is the room there.
        if (std::exchange(afterTable, false) && b.text().isEmpty() &&
            !bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            bf.setLineHeight(0, QTextBlockFormat::FixedHeight);
            bf.setTopMargin(0);
            bf.setBottomMargin(0);
            cursor.setBlockFormat(bf);
            continue;
        }
        const int level = bf.intProperty(QTextFormat::BlockQuoteLevel);
        const double quote = level * QuoteIndent * m_em;
        const QTextBlock next = b.next();
        double top = 0, bottom = BlockGap;
        if (isCodeBlock(bf)) {
            const int n = b.blockNumber();
            bf.setNonBreakableLines(false); // long lines wrap
            bf.setLeftMargin(quote + CodePad * m_em);
            bf.setRightMargin(CodePad * m_em);
            top = has(codeFirst, n) ? px(BlockGap) + header : 0;
            bottom = has(codeLast, n) ? px(CodePad) + px(BlockGap) : 0;
            // The layout drops the first block's top margin and the last one's bottom margin:
            // the document's own margins make the room for the header row and below the code.
            if (b == first || b == last) {
                QTextFrameFormat root = m_doc->rootFrame()->frameFormat();
                if (b == first)
                    root.setTopMargin(header);
                if (b == last)
                    root.setBottomMargin(px(CodePad));
                m_doc->rootFrame()->setFrameFormat(root);
            }
            // What a part of a longer answer keeps from the parts beside it; the header row and
            // the room below the code are in the document's own margins.
            if (b == first) {
                m_firstTop = top;
                m_topEdge = header;
            }
            if (b == last) {
                m_lastBottom = bottom;
                m_bottomEdge = px(CodePad);
            }
            if (b == first)
                top = 0;
            if (b == last)
                bottom = 0;
            bf.setTopMargin(top);
            bf.setBottomMargin(bottom);
            cursor.setBlockFormat(bf);
            continue;
        }
        if (bf.headingLevel() > 0) {
            top = HeadingAbove;
            bottom = HeadingBelow;
        } else if (b.textList()) {
            const bool lastItem = !next.isValid() || !next.textList() || isCodeBlock(next.blockFormat());
            bottom = lastItem ? BlockGap : ItemGap;
        }
        if (level > 0) {
            bf.setLeftMargin(quote);
            bf.setRightMargin(0);
        }
        // The edges are flush; a part of a longer answer keeps what they would have had.
        if (b == first)
            m_firstTop = px(top);
        if (b == last)
            m_lastBottom = px(bottom);
        bf.setTopMargin(b == first ? 0 : px(top));
        bf.setBottomMargin(b == last ? 0 : px(bottom));
        cursor.setBlockFormat(bf);
    }
}

// Tables: a border of thin rules, room in the cells and a header row on a background of its own.
void MarkdownDocument::styleTables() {
    forEachTable(m_doc->rootFrame(), [&](QTextTable* table) {
        QTextTableFormat tf = table->format();
        tf.setBorderBrush(QColor::fromRgba(m_colours.rule));
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorder(1);
        tf.setCellSpacing(0);
        tf.setCellPadding(0);
        tf.setBorderCollapse(true);
        // The layout keeps no block's margin next to a table: the table's own make the room.
        tf.setMargin(0);
        tf.setTopMargin(table->firstPosition() > 1 ? std::round(BlockGap * m_em) : 0);
        tf.setBottomMargin(std::round(BlockGap * m_em));
        table->setFormat(tf);
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                QTextTableCellFormat cf = cell.format().toTableCellFormat();
                cf.setLeftPadding(CellPadX * m_em);
                cf.setRightPadding(CellPadX * m_em);
                cf.setTopPadding(CellPadY * m_em);
                cf.setBottomPadding(CellPadY * m_em);
                if (r == 0)
                    cf.setBackground(QColor::fromRgba(m_colours.tableHeader));
                cell.setFormat(cf);
            }
    });
}

void MarkdownDocument::numberLists(const QString& text) {
    std::vector<QTextList*> lists;
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next())
        if (QTextList* list = b.textList();
            list && isOrdered(list->format()) && std::find(lists.begin(), lists.end(), list) == lists.end())
            lists.push_back(list);
    if (lists.empty())
        return;
    const std::vector<unsigned> starts = orderedListStarts(
        keepingLineBreaks(text), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                 QTextDocument::MarkdownNoHTML));
    if (starts.size() != lists.size())
        return; // read otherwise than the importer did: its numbers stay
    for (size_t i = 0; i < lists.size(); ++i) {
        if (starts[i] == 1)
            continue;
        QTextList* list = lists[i];
        QTextListFormat lf = list->format();
        const QString prefix = lf.numberPrefix(),
                      suffix = lf.numberSuffix().isEmpty() ? QStringLiteral(".") : lf.numberSuffix();
        for (int k = 0; k < list->count(); ++k)
            m_numbered.emplace_back(list->item(k).blockNumber(),
                                    prefix + QString::number(qint64(starts[i]) + k) + suffix);
        // The list keeps its indent; its numbers are drawn here, from its start.
        lf.setStyle(QTextListFormat::ListStyleUndefined);
        list->setFormat(lf);
    }
}

void MarkdownDocument::colourCode(size_t block, const CodeSpans& spans) {
    if (block >= m_code.size() || spans.empty())
        return;
    CodeBlock& c = m_code[block];
    QTextCursor cursor(m_doc.get());
    cursor.beginEditBlock();
    for (const CodeSpan& s : spans) {
        const std::optional<QRgb> colour = tokenColour(m_colours, s.token);
        if (!colour || s.from < 0 || s.length <= 0 || s.from + s.length > c.code.size())
            continue;
        QTextCharFormat f;
        f.setForeground(QColor::fromRgba(*colour));
        cursor.setPosition(c.position + s.from);
        cursor.setPosition(c.position + s.from + s.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(f);
    }
    cursor.endEditBlock();
    c.coloured = true;
}

void MarkdownDocument::collectDecorations() {
    for (const auto& [number, text] : m_numbered) {
        const QTextBlock b = m_doc->findBlockByNumber(number);
        const QTextLayout* layout = b.layout();
        if (!layout || layout->lineCount() == 0)
            continue;
        // Where the layout would put the number: right of it a space, then the item's text.
        const QFont font = m_font;
        const QFontMetrics fm(font);
        const QPoint at = (layout->position() + layout->lineAt(0).naturalTextRect().topLeft()).toPoint();
        const int w = fm.horizontalAdvance(text);
        m_numbers.push_back(
            {QRectF(at.x() - fm.horizontalAdvance(u' ') - w, at.y(), w, fm.height()), text, font});
    }
    // A bar per level of quote, through the room between the quote's blocks.
    std::vector<int> open; // per level, the bar it goes on
    const double step = QuoteIndent * m_em;
    const double barWidth = std::max(3.0, 0.2 * m_em);
    for (QTextBlock b = m_doc->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        const int level = b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
        if (!layout || layout->lineCount() == 0)
            continue;
        const double top = layout->position().y();
        const double bottom = top + layout->boundingRect().height();
        open.resize(size_t(std::max(0, level)), -1);
        for (int k = 0; k < level; ++k) {
            if (open[size_t(k)] >= 0) {
                m_bars[size_t(open[size_t(k)])].setBottom(bottom);
            } else {
                open[size_t(k)] = int(m_bars.size());
                m_bars.emplace_back(k * step + 0.15 * m_em, top, barWidth, bottom - top);
            }
        }
    }
}
