#include "completion/CompletionRequest.h"

#include <utility>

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
    if (!options.systemPrompt.isEmpty()) {
        json::dumpTo(out, *MakeMsg(QStringLiteral("system"), options.systemPrompt));
        first = false;
    }
    for (const Message& m : history) {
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
