#include "search/SearchResults.h"

#include "platform/Json.h"

#include <algorithm>

namespace {

struct ResultFormat {
    const char* list;
    const char* title;
    const char* snippet;
    const char* link;
};

// A member that is absent or not a string reads as the empty text, so one odd result does
// not hide the others.
QString stringMember(const Json& obj, const char* name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string())
        return QString();
    return json::toQ(it->get_ref<const std::string&>());
}

bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}

QString condense(const QString& text, int take, int limit, const ResultFormat& format) {
    const Json root = json::parse(text);
    json::asObject(root);
    const auto list = root.find(format.list);
    if (list == root.end())
        return QString();
    const Json& items = json::asArray(*list);

    static const QString crlf = QStringLiteral("\r\n");
    QString out;
    int n = 0;
    for (const Json& element : items) {
        // Checked before the element is touched: later elements are never read.
        if (n >= take)
            break;
        const Json& item = json::asObject(element);
        const QString title = stringMember(item, format.title);
        const QString snippet = stringMember(item, format.snippet);
        const QString link = stringMember(item, format.link);
        if (isBlank(title) && isBlank(snippet))
            continue;
        out += QStringLiteral("• ") + title + crlf;
        if (!isBlank(snippet))
            out += snippet + crlf;
        if (!isBlank(link))
            out += link + crlf;
        out += crlf;
        ++n;
    }

    out = out.trimmed();
    const qsizetype cap = std::max(limit, 0);
    if (out.size() > cap) {
        qsizetype cut = cap;
        // Never leave the first half of a surrogate pair before the ellipsis.
        if (cut > 0 && out.at(cut - 1).isHighSurrogate() && out.at(cut).isLowSurrogate())
            --cut;
        out = out.left(cut) + QChar(0x2026);
    }
    return out;
}

} // namespace

QString ExtractInfoFromGoogle(const QString& json, int take, int limit) {
    return condense(json, take, limit, {"items", "title", "snippet", "link"});
}

QString ExtractInfoFromSearxng(const QString& json, int take, int limit) {
    return condense(json, take, limit, {"results", "title", "content", "url"});
}
