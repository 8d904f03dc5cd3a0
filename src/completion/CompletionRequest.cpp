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
