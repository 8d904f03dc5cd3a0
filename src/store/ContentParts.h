#pragma once

#include "platform/Json.h"

#include <QString>
#include <string_view>
#include <vector>

// A message's content given as an array of parts ({"type":"text","text":…},
// {"type":"image_url","image_url":{"url":…}}, or a kind this release does not know), as a
// question with an image is stored and sent, and as other clients write it.
namespace contentParts {

// Shown in place of a part of a kind that is not shown.
inline const QString UnknownPart = QStringLiteral("[вложение]");

// The text parts, one after the other, separated by a blank line: what search, find, copy and
// export use.
QString textOf(const Json& parts);

// What a bubble shows of the parts: the text parts, with a mark for each part of an unknown
// kind, and the images' addresses (data URLs or links), in order.
struct Shown {
    QString text;
    std::vector<std::string_view> images;
};
Shown shownOf(const Json& parts);

} // namespace contentParts
