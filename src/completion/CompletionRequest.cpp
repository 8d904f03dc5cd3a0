#include "completion/CompletionRequest.h"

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
    std::string out;
    out.append("{\"model\":");
    json::dumpTo(out, Json(json::toStd(model)));
    out.append(",\"messages\":[");
    for (size_t i = 0; i < history.size(); ++i) {
        if (i)
            out.push_back(',');
        json::dumpTo(out, history[i] ? *history[i] : Json());
    }
    out.append("],\"temperature\":");
    json::dumpTo(out, Json(Temperature));
    out.push_back('}');
    return QByteArray(out.data(), qsizetype(out.size()));
}
