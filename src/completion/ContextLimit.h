#pragma once

#include "store/Chat.h"

#include <QString>
#include <optional>
#include <vector>

// A request refused as too long for the model's context, and how much of the history to send
// instead.
class ContextLimit {
public:
    // The service's error says the messages do not fit ("context_length_exceeded" or words
    // to that effect).
    static bool isTooLong(const QString& error);
    // The token limit the error names, when it names one.
    static std::optional<qint64> limitIn(const QString& error);
    // A rough count of a message's tokens: a token is about four bytes of its JSON.
    static qint64 estimate(const Message& m);
    // How many of the last messages to send: as many as fit the limit by the estimate (a tenth
    // left for the answer), else half of the history; at least one, fewer than all.
    static int keepCount(const std::vector<Message>& history, std::optional<qint64> limit);
};
