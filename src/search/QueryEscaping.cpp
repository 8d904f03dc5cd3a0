#include "search/QueryEscaping.h"

#include <QByteArray>

QString escapeQueryValue(const QString& value) {
    // toPercentEncoding keeps exactly the unreserved set of RFC 3986 and writes upper-case hex.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}
