#pragma once

#include "completion/CompletionResponse.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Reads a streamed chat-completions answer as it arrives: Server-Sent Events lines, each
// "data: {json}" carrying choices[0].delta.content, until "data: [DONE]". A body that starts
// as JSON instead is a plain answer and is left to the usual reader.
class SseReader {
public:
    // Takes the next bytes; true when they added text.
    bool feed(QByteArrayView bytes);

    // Known once the first non-blank byte has come.
    bool isPlain() const { return m_mode == Mode::Plain; }
    bool isStream() const { return m_mode == Mode::Stream; }
    // Whether "[DONE]" has come.
    bool done() const { return m_done; }
    // The answer's text so far.
    const QString& text() const { return m_text; }
    // The token counts of the piece that carried them (asked for with "include_usage").
    const std::optional<TokenUsage>& usage() const { return m_usage; }

private:
    void line(QByteArrayView line);

    enum class Mode { Unknown, Plain, Stream };
    Mode m_mode = Mode::Unknown;
    QByteArray m_pending; // an incomplete last line
    QString m_text;
    bool m_done = false;
    bool m_added = false;
    std::optional<TokenUsage> m_usage;
};
