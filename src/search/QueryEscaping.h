#pragma once

#include <QString>

// Percent-encoding of a query value as URI data: the unreserved characters (letters, digits,
// "-", ".", "_", "~") stay; every other byte of the UTF-8 form becomes %XX in upper case,
// so a space is %20 and never "+".
QString escapeQueryValue(const QString& value);
