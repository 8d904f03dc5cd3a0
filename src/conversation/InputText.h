#pragma once

#include <QString>

class QPlainTextEdit;

// The text of the input box as the user typed it. QPlainTextEdit::toPlainText() turns
// no-break spaces into spaces and line separators into line feeds; here only the breaks
// between paragraphs (Enter with Shift) become line feeds, every other character stays.
QString inputText(const QPlainTextEdit* box);
