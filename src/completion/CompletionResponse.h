#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QString>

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
};
