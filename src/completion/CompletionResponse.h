#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

// The token counts a response reports in "usage".
struct TokenUsage {
    qint64 prompt = 0;
    qint64 completion = 0;
};

// Reads the answer text of a successful chat-completions response.
class CompletionResponse {
public:
    // The text shown when the answer's message carries no (or a null) "content".
    static QString emptyAnswer() { return QStringLiteral("(пусто)"); }

    // choices[0].message.content, trimmed. Throws UserError (Russian, naming where the body is
    // wrong) on text that is not JSON, a missing or empty "choices", a missing "message" or a
    // member of the wrong type.
    static QString answerText(const QByteArray& body);

    // Parses JSON of the service as the chat file is read: a lone surrogate escape and invalid
    // UTF-8 read as U+FFFD, so one damaged character does not cost the whole text. Throws
    // UserError on text that is not JSON.
    static Json parse(const QByteArray& body);

    // "usage": prompt_tokens and completion_tokens, when both are whole numbers of 0 or more.
    static std::optional<TokenUsage> usageOf(const Json& root);
    // The answer text as answerText gives it, with the usage, from one reading of the body.
    static std::pair<QString, std::optional<TokenUsage>> read(const QByteArray& body);
};
