#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

// Keeps members in creation order and keeps unknown members of loaded objects.
using Json = nlohmann::ordered_json;

namespace json {

// Parses text as JSON; throws UserError with a Russian message naming the position of the fault.
// With maxNesting, arrays and objects nested deeper than that fail too (recursive code that
// walks the tree later would overflow the stack on them).
Json parse(const QByteArray& utf8, int maxNesting = 0);
inline Json parse(const QString& text) {
    return parse(text.toUtf8());
}

// Compact text form. Invalid UTF-8 inside strings is replaced, so writing never fails.
QByteArray dump(const Json& value);
// The same text appended to out, for writers that put many values into one buffer.
void dumpTo(std::string& out, const Json& value);

inline std::string toStd(const QString& s) {
    return s.toStdString();
}
inline QString toQ(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Typed reads in the style of GetNamedString / GetNamedArray / GetObject: a missing member gives
// the default, a member of another type (or a non-object) throws UserError.
const Json& asObject(const Json& v);
// The kind of a value in Russian ("объект", "строка", ...), for messages about wrong types.
QString typeName(const Json& v);
const Json& asArray(const Json& v);
QString namedString(const Json& obj, const char* name, const QString& fallback);

} // namespace json
