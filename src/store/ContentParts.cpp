/*
 * Turns a message's array of content parts into display text and image addresses. Both public
 * functions walk the array in order and give an empty result for anything but an array; textOf
 * ignores what is not text, while shownOf marks what it cannot show.
 */
#include "store/ContentParts.h"

namespace contentParts {

namespace {

const std::string* member(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const std::string* imageUrl(const Json& part) {
    if (!part.is_object())
        return nullptr;
    const auto it = part.find("image_url");
    if (it == part.end())
        return nullptr;
    // {"url": …} as OpenAI writes it; a bare string as some clients do.
    return it->is_string() ? &it->get_ref<const std::string&>() : member(*it, "url");
}

bool isText(const Json& part) {
    const std::string* type = member(part, "type");
    return type && *type == "text" && member(part, "text");
}

// Leading empty pieces get no separator: an empty piece followed by "a" gives just "a".
void join(QString& out, const QString& piece) {
    if (!out.isEmpty())
        out += QStringLiteral("\n\n");
    out += piece;
}

} // namespace

QString textOf(const Json& parts) {
    QString out;
    if (!parts.is_array())
        return out;
    for (const Json& part : parts)
        if (isText(part))
            join(out, json::toQ(*member(part, "text")));
    return out;
}

Shown shownOf(const Json& parts) {
    Shown out;
    if (!parts.is_array())
        return out;
    for (const Json& part : parts) {
        if (isText(part)) {
            join(out.text, json::toQ(*member(part, "text")));
            continue;
        }
        const std::string* type = member(part, "type");
        const std::string* url = type && *type == "image_url" ? imageUrl(part) : nullptr;
        // The images are views into `parts`, so they must not be used after it is gone. A text
        // part whose `text` is not a string also ends up with the mark here.
        if (url)
            out.images.emplace_back(*url);
        else
            join(out.text, UnknownPart);
    }
    return out;
}

} // namespace contentParts
