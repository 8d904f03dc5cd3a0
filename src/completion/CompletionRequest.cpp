/*
 * Writes a message history into a request body, as a Json value or directly as text, and estimates
 * the text's size. In the text form the fixed parts are appended by hand while values go through
 * json::dumpTo, which does the quoting and escaping. The body without options fills in a default
 * RequestOptions and calls the full one.
 */
#include "completion/CompletionRequest.h"

#include <utility>

namespace {

// Strings count their bytes, everything else a little; nested values as deep as they go.
size_t roughSizeOf(const Json& value) {
    // The 2 is for the quotes; escapes are not counted. {"role":"user"} gives 8 for the object, 4
    // + 3 for the name and 4 + 2 for the value: 21, against 15 real bytes.
    if (value.is_string())
        return value.get_ref<const std::string&>().size() + 2;
    size_t n = 8;
    if (value.is_object())
        for (const auto& [name, member] : value.items())
            n += name.size() + 3 + roughSizeOf(member);
    else if (value.is_array())
        for (const Json& element : value)
            n += 1 + roughSizeOf(element);
    return n;
}

} // namespace

Json CompletionRequest::build(const QString& model, const std::vector<Message>& history) {
    Json messages = Json::array();
    for (const Message& m : history)
        messages.push_back(m ? *m : Json());
    Json req = Json::object();
    req["model"] = json::toStd(model);
    req["messages"] = std::move(messages);
    req["temperature"] = Temperature;
    return req;
}

QByteArray CompletionRequest::body(const QString& model, const std::vector<Message>& history) {
    RequestOptions options;
    options.model = model;
    return body(options, history);
}

QByteArray CompletionRequest::body(const RequestOptions& options, const std::vector<Message>& history) {
    std::string out;
    out.append("{\"model\":");
    json::dumpTo(out, Json(json::toStd(options.model)));
    out.append(",\"messages\":[");
    bool first = true;
    // The prompt takes the first place in the array, so clearing the flag makes the first history
    // message start with a comma.
    if (!options.systemPrompt.isEmpty()) {
        json::dumpTo(out, *MakeMsg(QStringLiteral("system"), options.systemPrompt));
        first = false;
    }
    for (const Message& m : history) {
        // exchange returns the old flag and clears it, so the comma is skipped just once, before
        // the array's first element.
        if (!std::exchange(first, false))
            out.push_back(',');
        json::dumpTo(out, m ? *m : Json());
    }
    out.append("],\"temperature\":");
    json::dumpTo(out, Json(options.temperature));
    if (options.stream)
        out.append(",\"stream\":true");
    if (options.stream && options.includeUsage)
        out.append(",\"stream_options\":{\"include_usage\":true}");
    out.push_back('}');
    return QByteArray(out.data(), qsizetype(out.size()));
}

size_t CompletionRequest::roughSize(const std::vector<Message>& history) {
    size_t n = 0;
    // A null message is written as "null", hence 4.
    for (const Message& m : history)
        n += m ? roughSizeOf(*m) : 4;
    return n;
}
