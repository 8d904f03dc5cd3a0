#include "chatview/MarkdownSource.h"
#include "chatview/MarkdownDocument.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <optional>

namespace {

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

// Whether a quote's line is a fence or code inside one, following the quote's fences.
bool inQuotedCode(std::optional<Fence>& fence, QStringView body) {
    QStringView content = body.mid(1);
    if (content.startsWith(u' '))
        content = content.mid(1);
    if (fence) {
        if (closes(*fence, content))
            fence.reset();
        return true;
    }
    fence = fenceOf(content);
    return fence.has_value();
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

// A table right after a quote gets an empty block at the start of its first cell from the
// importer, and that cell's text loses the header's weight: both put right.
void mendFirstCells(QTextFrame* frame) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child);
            table && table->rows() > 0 && table->columns() > 0) {
            const QTextTableCell cell = table->cellAt(0, 0);
            QTextCursor c = cell.firstCursorPosition();
            if (c.block().text().isEmpty() &&
                c.block().position() + c.block().length() <= cell.lastPosition()) {
                c.deleteChar();
                if (table->columns() > 1) {
                    const QTextCharFormat header = table->cellAt(0, 1).firstCursorPosition().charFormat();
                    QTextCharFormat weight;
                    weight.setFontWeight(header.fontWeight());
                    QTextCursor text = table->cellAt(0, 0).firstCursorPosition();
                    text.setPosition(table->cellAt(0, 0).lastPosition(), QTextCursor::KeepAnchor);
                    text.mergeCharFormat(weight);
                }
            }
        }
        mendFirstCells(child);
    }
}

} // namespace

qsizetype MarkdownSource::nextBlockStart(QStringView text, qsizetype from, qsizetype atLeast, bool complete) {
    const auto opensItem = [](QStringView line) {
        if (listItemContent(line) >= 0)
            return true;
        if (QStringView(u"-+*").contains(line[0]))
            return line.size() == 1 || line[1].isSpace();
        qsizetype digits = 0;
        while (digits < line.size() && line[digits].isDigit())
            ++digits;
        return digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')') &&
               (digits + 1 == line.size() || line[digits + 1].isSpace());
    };
    const qsizetype n = text.size();
    std::optional<Fence> fence;
    bool blankBefore = false; // the line before is blank
    bool lastCode = false;    // the last line with text was code or closed it
    bool lastTable = false;   // the last line with text may be a table's or a rule
    for (qsizetype at = from; at < n;) {
        qsizetype eol = text.indexOf(u'\n', at);
        if (eol < 0) {
            if (complete)
                return n;
            eol = n;
        }
        QStringView line = text.sliced(at, eol - at);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (fence) {
            if (closes(*fence, line))
                fence.reset();
            lastCode = true;
            blankBefore = false;
        } else if (isBlank(line)) {
            blankBefore = true;
        } else {
            const QChar c = line[0];
            // A part that begins or ends with a table or a rule gets an empty block beside it.
            const bool table = line.contains(u'|') || isRuleLike(line);
            if (at >= from + atLeast && blankBefore && !c.isSpace() && c != u'>' && !table && !lastTable &&
                !opensItem(line) && !(lastCode && fenceOf(line)))
                return at;
            const bool indented = indentedAsCode(line);
            fence = fenceOf(line);
            lastCode = fence.has_value() || (indented && (blankBefore || lastCode));
            lastTable = table;
            blankBefore = false;
        }
        at = eol + 1;
    }
    return n;
}

void MarkdownSource::read(QTextDocument& doc, const QString& text) {
    QString source = MarkdownDocument::keepingLineBreaks(text);
    const bool tabs = source.contains(KeptTab);
    doc.setMarkdown(source, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                            QTextDocument::MarkdownNoHTML));
    mendFirstCells(doc.rootFrame());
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
    std::optional<Fence> fence;       // the fence whose code the lines are in
    bool paragraph = false;           // the line written last is a paragraph's text
    bool joined = false;              // it goes on the line before it
    bool continuation = false;        // it goes on a paragraph, indented as code
    int dropColumns = 0;              // where the paragraph's list item text starts
    std::optional<Fence> quotedFence; // the fence whose code a quote's lines are in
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
        // A quote that goes on: its next line joins the same paragraph of the quote, unless the
        // quote holds code there.
        int nextSpaces = 0;
        const QStringView nextBody = leading(next, &nextSpaces);
        const bool quotedCode = plainLine && body.startsWith(u'>') && inQuotedCode(quotedFence, body);
        if (!body.startsWith(u'>'))
            quotedFence.reset();
        if (plainLine && body.startsWith(u'>') && !quotedCode && nextBody.startsWith(u'>') &&
            nextSpaces < 4) {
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
