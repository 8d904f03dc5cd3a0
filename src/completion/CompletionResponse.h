#pragma once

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
};
