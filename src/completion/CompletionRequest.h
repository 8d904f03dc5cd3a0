#pragma once

#include "platform/Json.h"
#include "store/Chat.h"

#include <QByteArray>
#include <QString>
#include <vector>

// What a request carries besides the history.
struct RequestOptions {
    QString model;
    double temperature = 0.7;
    // Sent as the first message when not empty; never part of a chat.
    QString systemPrompt;
    // Adds "stream": true after the three members.
    bool stream = false;
    // With stream: asks for the token counts in the last piece ("stream_options").
    bool includeUsage = false;
};

// The chat-completions request body: "model", "messages" and "temperature", in that order.
class CompletionRequest {
public:
    static constexpr double Temperature = 0.7;

    // The body with the given options; with the defaults it is body(model, history) exactly.
    static QByteArray body(const RequestOptions& options, const std::vector<Message>& history);

    // The history's message objects go in as they are, in order.
    static Json build(const QString& model, const std::vector<Message>& history);
    // The same body as text, written straight from the history with no copy of its messages
    // (a long chat is sent whole with every question).
    static QByteArray body(const QString& model, const std::vector<Message>& history);
    // About how many bytes the history's text takes in a body, without writing it.
    static size_t roughSize(const std::vector<Message>& history);
};
