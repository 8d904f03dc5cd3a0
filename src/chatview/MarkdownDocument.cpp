#include "chatview/MarkdownDocument.h"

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

QStringView leading(QStringView line, int* spaces) {
    int n = 0;
    while (n < line.size() && line[n] == u' ')
        ++n;
    if (spaces)
        *spaces = n;
    return line.mid(n);
}

bool isBlank(QStringView line) {
    return line.trimmed().isEmpty();
}

// A fence's character and length, when the line is one (up to three spaces before it).
struct Fence {
    QChar mark;
    qsizetype length = 0;
};
std::optional<Fence> fenceOf(QStringView line) {
    int spaces = 0;
    const QStringView s = leading(line, &spaces);
    if (spaces >= 4 || s.isEmpty() || (s[0] != u'`' && s[0] != u'~'))
        return std::nullopt;
    qsizetype n = 0;
    while (n < s.size() && s[n] == s[0])
        ++n;
    if (n < 3)
        return std::nullopt;
    return Fence{s[0], n};
}

// Whether a line ends the code that a fence opened: the same mark, at least as long, and
// nothing after it.
bool closes(const Fence& open, QStringView line) {
    const std::optional<Fence> f = fenceOf(line);
    return f && f->mark == open.mark && f->length >= open.length &&
           leading(line, nullptr).mid(f->length).trimmed().isEmpty();
}

// Whether a line is indented as far as code (a tab, or four spaces).
bool indentedAsCode(QStringView line) {
    int spaces = 0;
    const QStringView s = leading(line, &spaces);
    return spaces >= 4 || s.startsWith(u'\t');
}

// The column where a list item's text starts, or -1 when the line is no list item with text.
int listItemContent(QStringView line) {
    int spaces = 0;
    const QStringView s = leading(line, &spaces);
    qsizetype marker = 0;
    if (!s.isEmpty() && (s[0] == u'-' || s[0] == u'+' || s[0] == u'*')) {
        marker = 1;
    } else {
        while (marker < s.size() && marker < 9 && s[marker].isDigit())
            ++marker;
        if (marker == 0 || marker >= s.size() || (s[marker] != u'.' && s[marker] != u')'))
            return -1;
        ++marker;
    }
    qsizetype gap = marker;
    while (gap < s.size() && s[gap] == u' ')
        ++gap;
    if (gap == marker || gap >= s.size())
        return -1;
    return spaces + int(gap);
}

// A line made only of one repeated mark (a rule or a heading's underline).
bool isRuleLike(QStringView body) {
    const QString s = body.toString().remove(u' ');
    return !s.isEmpty() && QStringView(u"-*_=").contains(s[0]) && s.count(s[0]) == s.size();
}

// Where a tab stands while the importer reads the source: it would make leading tabs of code
// spaces and drop those that begin a line of a paragraph. Put back as tabs after the import.
constexpr QChar KeptTab(0xFDEF);

// A line of a paragraph indented as code goes on the paragraph (an indent cannot start code
// there), and the importer would drop its indent: it is kept as no-break spaces and kept tabs,
// less the columns where a list item's text starts.
void appendKeepingIndent(QString& out, QStringView line, int dropColumns) {
    qsizetype n = 0;
    int column = 0;
    for (; n < line.size() && (line[n] == u' ' || line[n] == u'\t'); ++n) {
        const int next = line[n] == u'\t' ? (column / 4 + 1) * 4 : column + 1;
        if (next > dropColumns)
            out += line[n] == u'\t' ? KeptTab : QChar(QChar::Nbsp);
        column = next;
    }
    out += line.mid(n);
}

// Whether a line opens a block of its own (so the line before it does not go on into it).
bool startsBlock(QStringView line) {
    if (line.startsWith(u'\t'))
        return true;
    int spaces = 0;
    const QStringView s = leading(line, &spaces);
    if (spaces >= 4 || s.isEmpty())
        return true;
    const QChar c = s[0];
    if (c == u'>' || c == u'|' || s.startsWith(u"```") || s.startsWith(u"~~~"))
        return true;
    // A list item, a heading, a rule or a heading's underline; "-5" or "#tag" go on the line.
    const bool spaced = s.size() == 1 || s[1] == u' ' || s[1] == u'\t';
    const bool repeated = s.trimmed().count(c) == s.trimmed().size();
    if ((c == u'-' || c == u'+' || c == u'*') && (spaced || repeated))
        return true;
    if (c == u'#' && (spaced || repeated || s.startsWith(u"## ") || s.startsWith(u"###")))
        return true;
    if (c == u'=' && repeated)
        return true;
    int digits = 0;
    while (digits < s.size() && s[digits].isDigit())
        ++digits;
    return digits > 0 && digits < 10 && digits < s.size() && (s[digits] == u'.' || s[digits] == u')');
}

void importMarkdown(QTextDocument& doc, const QString& text) {
    QString source = MarkdownDocument::keepingLineBreaks(text);
    const bool tabs = source.contains(KeptTab);
    doc.setMarkdown(source, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                            QTextDocument::MarkdownNoHTML));
    if (!tabs)
        return;
    QTextCursor cursor(&doc);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QString t = b.text();
        for (qsizetype k = t.indexOf(KeptTab); k >= 0; k = t.indexOf(KeptTab, k + 1)) {
            cursor.setPosition(b.position() + int(k));
            cursor.setPosition(b.position() + int(k) + 1, QTextCursor::KeepAnchor);
            cursor.insertText(QStringLiteral("\t"), cursor.charFormat());
        }
    }
}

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

bool MarkdownDocument::holdsMarkdown(QStringView text) {
    static const QStringView marks(u"*_`~#>|[]<\\");
    for (const QChar c : text)
        if (marks.contains(c))
            return true;
    if (text.contains(u"://") || text.contains(u"www.", Qt::CaseInsensitive))
        return true;
    // An entity (&amp; &#42;) and a mail address become something else; a lone & or @ does not.
    static const QRegularExpression entityOrMail(QStringLiteral(R"(&#?\w+;|\w@\w)"));
    if (entityOrMail.match(text).hasMatch())
        return true;
    bool afterText = false;
    for (const QStringView line : text.tokenize(u'\n')) {
        // A line indented as code right after a line of text goes on that text: no code.
        if (!isBlank(line) && startsBlock(line) && !(afterText && indentedAsCode(line)))
            return true;
        afterText = !isBlank(line);
    }
    return false;
}

QString MarkdownDocument::keepingLineBreaks(QStringView text) {
    // The one character that stands for a kept tab cannot stand for itself.
    QString own;
    if (text.contains(KeptTab)) {
        own = text.toString().replace(KeptTab, QChar::ReplacementCharacter);
        text = own;
    }
    QList<QStringView> lines;
    for (const QStringView line : text.tokenize(u'\n'))
        lines.append(line.endsWith(u'\r') ? line.chopped(1) : line);
    QString out;
    out.reserve(text.size() + 16);
    std::optional<Fence> fence; // the fence whose code the lines are in
    bool paragraph = false;     // the line written last is a paragraph's text
    bool joined = false;        // it goes on the line before it
    bool continuation = false;  // it goes on a paragraph, indented as code
    int dropColumns = 0;        // where the paragraph's list item text starts
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        const bool inCode = fence && !closes(*fence, line);
        if (continuation) {
            appendKeepingIndent(out, line, dropColumns);
        } else if (inCode) {
            // The code's leading tabs, kept from the importer that would make them spaces.
            qsizetype n = 0;
            for (; n < line.size() && (line[n] == u' ' || line[n] == u'\t'); ++n)
                out += line[n] == u'\t' ? KeptTab : line[n];
            out += line.mid(n);
        } else {
            out += line;
        }
        const bool wentOn = continuation;
        const bool wasJoined = joined;
        continuation = joined = false;
        if (fence) {
            if (!inCode)
                fence.reset();
        } else if (!wentOn) {
            fence = fenceOf(line);
        }
        if (i + 1 == lines.size())
            break;
        const QStringView next = lines[i + 1];
        int spaces = 0;
        const QStringView body = leading(line, &spaces);
        const bool plainLine = !fence && !inCode && !isBlank(line) && spaces < 4 && !line.startsWith(u'\t') &&
                               !body.startsWith(u'#') && !line.contains(u'|') && !fenceOf(line);
        if (wentOn) {
            paragraph = true;
        } else if (plainLine && !isRuleLike(body)) {
            const int item = listItemContent(line);
            if (item >= 0)
                dropColumns = item;
            else if (!(paragraph && wasJoined))
                dropColumns = 0;
            paragraph = true;
        } else {
            paragraph = false;
        }
        if (paragraph && !isBlank(next) && (!startsBlock(next) || indentedAsCode(next))) {
            out += QChar::LineSeparator;
            joined = true;
            continuation = indentedAsCode(next);
            continue;
        }
        // A quote that goes on: its next line joins the same paragraph of the quote.
        int nextSpaces = 0;
        const QStringView nextBody = leading(next, &nextSpaces);
        if (plainLine && body.startsWith(u'>') && nextBody.startsWith(u'>') && nextSpaces < 4) {
            QStringView rest = nextBody.mid(1);
            if (rest.startsWith(u' '))
                rest = rest.mid(1);
            if (!isBlank(rest) && !startsBlock(rest)) {
                out += QChar::LineSeparator;
                out += rest;
                lines[i + 1] = QStringView(); // taken
                ++i;
                if (i + 1 == lines.size())
                    break;
            }
        }
        paragraph = false;
        out += u'\n';
    }
    return out;
}

bool MarkdownDocument::isOpenable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

QString MarkdownDocument::plainLinkAt(QStringView text, qsizetype pos) {
    static const QRegularExpression address(QStringLiteral(R"((?:https?://|mailto:)[^\s<>"]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (auto m = address.globalMatch(text); m.hasNext();) {
        const QRegularExpressionMatch hit = m.next();
        QStringView found = hit.capturedView();
        while (!found.isEmpty() && QStringView(u".,;:!?)]}'").contains(found.back()))
            found.chop(1);
        if (pos >= hit.capturedStart() && pos < hit.capturedStart() + found.size())
            return found.toString();
    }
    return {};
}

MarkdownDocument::MarkdownDocument(const QString& text, const QFont& font, QRgb foreground, double width)
    : m_doc(std::make_unique<OfflineDocument>()), m_font(font), m_foreground(foreground),
      m_colours(ThemeColors::current()), m_width(width) {
    m_doc->setUndoRedoEnabled(false);
    m_doc->setDefaultFont(font);
    m_doc->setDocumentMargin(0);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_doc->setDefaultTextOption(option);
    importMarkdown(*m_doc, text);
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

void MarkdownDocument::replaceImages() {
    replaceImagesIn(*m_doc);
}

QString MarkdownDocument::shownText(const QString& text) {
    OfflineDocument doc;
    doc.setUndoRedoEnabled(false);
    importMarkdown(doc, text);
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
    if (first.isValid() && !first.blockFormat().hasProperty(QTextFormat::UserProperty)) {
        QTextBlockFormat bf = first.blockFormat();
        bf.setTopMargin(0);
        cursor.setPosition(first.position());
        cursor.setBlockFormat(bf);
    }
    QTextBlock last = m_doc->lastBlock();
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
