#pragma once

#include <QString>

class QTextDocument;

// Reading an answer's Markdown source. MarkdownDocument's static checks of a source (whether it
// holds Markdown, its line breaks kept) and of addresses (which open, the one in a plain text)
// are defined beside this, in MarkdownSource.cpp.
namespace MarkdownSource {

// Reads the source into the document as GitHub's dialect with raw HTML kept as text, keeping
// the line breaks, indents and tabs that the importer would drop.
void read(QTextDocument& doc, const QString& text);

} // namespace MarkdownSource
