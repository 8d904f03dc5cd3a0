#pragma once

#include <QString>
#include <QStringView>

class QTextDocument;

// Reading an answer's Markdown source. MarkdownDocument's static checks of a source (whether it
// holds Markdown, its line breaks kept) and of addresses (which open, the one in a plain text)
// are defined beside this, in MarkdownSource.cpp.
namespace MarkdownSource {

// Reads the source into the document as GitHub's dialect with raw HTML kept as text, keeping
// the line breaks, indents and tabs that the importer would drop.
void read(QTextDocument& doc, const QString& text);

// Where the first top-level block at or after `from + atLeast` starts, when `from` starts one:
// the start of a line after a blank line, outside code, at the left edge and no list item, quote
// table or rule, nor a table, rule or code block just before it, so the parts on either side read as they
// do in the whole source. `text.size()` when there is none. With `complete`, only a line that
// ends before the text does counts (a line still growing could turn into a list item).
qsizetype nextBlockStart(QStringView text, qsizetype from, qsizetype atLeast, bool complete = false);

} // namespace MarkdownSource
