#pragma once

#include "store/Chat.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// The search across chats: which chats' titles or messages hold a text, ignoring case and
// the difference of "ё" and "е", with the line that holds the first match. Runs on a worker;
// the folded text of each message is kept between searches (messages never change), so a
// keystroke only scans.
class ChatSearch {
public:
    struct Source {
        ChatPtr chat;
        QString title;
        std::vector<Message> messages;
        // A chat not yet opened: its messages' text (and messages is unused).
        EncodedPtr encoded = nullptr;
        // The messages of the chat's versions not shown, looked at after the shown ones.
        std::vector<Message> others = {};
    };
    struct Hit {
        ChatPtr chat;
        int message = -1;   // the message of the line, -1 when only the title matched; from
                            // the count of the shown messages on, one of `others`
        QString line;       // the matching line (part of it when long)
        int matchStart = 0; // the match within line
        int matchLength = 0;
    };

    // Case folded, "ё" as "е".
    static QString fold(const QString& text);
    // The chats of sources that match, in their order; nothing once cancelled is set. One
    // search runs at a time; a new one waits for the one before to see its cancel.
    std::optional<std::vector<Hit>> run(const std::vector<Source>& sources, const QString& query,
                                        const std::atomic<bool>& cancelled);

private:
    struct Folded {
        Message message; // held, so the key is never reused while the entry lives
        QByteArray utf8;
        unsigned generation = 0;
    };
    // The folded text of a chat not yet opened, message by message, made from its text.
    struct FoldedText {
        EncodedPtr encoded; // held, as message is above
        std::vector<QByteArray> utf8;
        unsigned generation = 0;
    };
    const QByteArray& folded(const Message& message);
    const std::vector<QByteArray>& folded(const EncodedPtr& encoded);
    std::mutex m_mutex;
    std::unordered_map<const Json*, Folded> m_folded;
    std::unordered_map<const EncodedMessages*, FoldedText> m_foldedText;
    unsigned m_generation = 0;
    // A chat's text was folded in this run: its pages go back once the run ends.
    bool m_foldedNew = false;
};
