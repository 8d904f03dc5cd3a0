#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Keeps members in creation order and keeps unknown members of loaded objects.
using Json = nlohmann::ordered_json;

namespace json {

// How parse reads text that plain JSON readers refuse or change.
struct ParseOptions {
    // Arrays and objects nested deeper than this fail too (recursive code that walks the tree
    // later would overflow the stack on them); 0: no limit.
    int maxNesting = 0;
    // Every number is written back as the text spells it: one that a double or a 64-bit integer
    // would change (1e400, 123456789012345678901234567890, -0, 1E5) is held as its text.
    bool exactNumbers = false;
    // A lone surrogate escape ("\ud800") reads as U+FFFD instead of failing.
    bool replaceLoneSurrogates = false;
};
struct Parsed {
    Json value;
    bool replacedSurrogates = false;
};

// Parses text as JSON; throws UserError with a Russian message naming the position of the fault.
Parsed parse(const QByteArray& utf8, const ParseOptions& options);
inline Json parse(const QByteArray& utf8, int maxNesting = 0) {
    return parse(utf8, ParseOptions{maxNesting}).value;
}
inline Json parse(const QString& text) {
    return parse(text.toUtf8());
}

// The first byte at or after p that a JSON string must escape (a control character, a quote or
// a backslash), or end.
const char* findEscape(const char* p, const char* end);

// Whether the bytes are valid UTF-8; at memory speed.
bool isValidUtf8(const char* data, size_t size);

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

// The number a JSON number text spells, held so that it is written back as that text. Numbers
// that the writer spells the same way stay ordinary numbers; the others are held as their text
// (a binary value of a subtype of ours, which only our writer and typeName know).
Json exactNumber(std::string_view text);

// Typed reads in the style of GetNamedString / GetNamedArray / GetObject: a missing member gives
// the default, a member of another type (or a non-object) throws UserError.
const Json& asObject(const Json& v);
// The kind of a value in Russian ("объект", "строка", ...), for messages about wrong types.
QString typeName(const Json& v);
const Json& asArray(const Json& v);
QString namedString(const Json& obj, const char* name, const QString& fallback);

} // namespace json
