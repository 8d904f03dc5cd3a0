#pragma once

#include "store/Chat.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The chat file's content: bytes of "chats.json" to chats and back. UI-free and thread-free,
// so the page runs it on a worker.
class ChatFileCodec {
public:
    // A chat as read. The default title depends on the page's chats at the moment it is
    // appended, so it is given there when the file has none.
    struct DecodedChat {
        ChatPtr chat;
        bool hasTitle = false;
    };
    struct Decoded {
        std::vector<DecodedChat> chats; // the chats read before a failure stay
        std::optional<QString> error;
        // The text needed a repair to be read: an invalid UTF-8 sequence or a lone surrogate
        // escape became U+FFFD.
        bool repaired = false;
    };
    // What a save writes: taken on the UI thread, shares the message objects.
    struct ChatSnapshot {
        QString title;
        std::vector<Message> messages;
        // When set, the messages' text as it is written (and messages is unused).
        EncodedPtr encoded = nullptr;
        // The chat's other members, written after the messages; null when none.
        std::shared_ptr<const Json> members = nullptr;
    };

    // The file's bytes as UTF-8 text: a BOM is dropped, UTF-16 with a BOM is converted, and an
    // invalid sequence becomes U+FFFD. Valid UTF-8 is returned as it is.
    static QByteArray toUtf8Text(QByteArray bytes);
    // Reads the whole file's bytes as the chat array, as toUtf8Text and decode would, but checks
    // the UTF-8 only when the parser refuses the text; never throws.
    static Decoded decodeFile(QByteArray bytes);
    // The same, with chats kept as their text sharing bytes (a mapping of the file) instead of
    // a copy of them.
    static Decoded decodeFile(std::shared_ptr<const QByteArray> bytes);
    // Empty or white space only: not a failure, the file holds no chats.
    static bool isBlank(const QByteArray& utf8);
    // Reads the text (already UTF-8) as the chat array; never throws. Chats in the form the
    // writer writes keep their messages' text until it is used.
    static Decoded decode(const QByteArray& utf8);
    // The same with the general parser alone, every message object made at once.
    static Decoded decodeGeneral(const QByteArray& utf8);

    static std::vector<ChatSnapshot> snapshot(const std::vector<ChatPtr>& chats);
    // Compact JSON: an array of {"title", "messages", other members…} objects. Large content is serialised by
    // several threads; sink gets the text in order, piece by piece, on the calling thread, so
    // writing overlaps serialising. When sink throws, the rest is abandoned and it rethrows.
    using Sink = std::function<void(const char* data, size_t size)>;
    static void encodeTo(const std::vector<ChatSnapshot>& chats, const Sink& sink);
    static std::string encode(const std::vector<ChatSnapshot>& chats);

    static QString defaultTitle(size_t chatsBefore);
};
