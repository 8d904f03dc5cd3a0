#pragma once

#include <QString>

// The form texts are compared in when looking for a text: case folded, "ё" as "е". Each
// character folds to one of the same length, so a position in the folded text is the same
// position in the original.
inline QString foldForFind(const QString& text) {
    QString out = text.toCaseFolded();
    out.replace(QChar(u'ё'), QChar(u'е'));
    return out;
}
