#pragma once

#include "platform/Json.h"
#include "store/Chat.h"

#include <QString>
#include <vector>

// The chat-completions request body: "model", "messages" and "temperature", in that order.
class CompletionRequest {
public:
    static constexpr double Temperature = 0.7;

    // The history's message objects go in as they are, in order.
    static Json build(const QString& model, const std::vector<Message>& history);
};
