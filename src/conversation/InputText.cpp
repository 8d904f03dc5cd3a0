/*
 * Reads the document's raw text and changes only paragraph separators; a null box gives an empty
 * string.
 */
#include "conversation/InputText.h"

#include <QPlainTextEdit>
#include <QTextDocument>

QString inputText(const QPlainTextEdit* box) {
    if (!box)
        return QString();
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}
