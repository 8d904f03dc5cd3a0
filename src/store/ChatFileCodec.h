#pragma once

#include "store/Chat.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
    // Where written text goes: piece by piece, or several pieces at once for one gathered
    // write. A sink made of a plain function gets a gathered write's pieces one by one.
    class Sink {
    public:
        using Write = std::function<void(const char* data, size_t size)>;
        using Gather = std::function<void(const std::string_view* parts, size_t count)>;
        template <typename F>
        requires std::is_invocable_v<F&, const char*, size_t> Sink(F write) : m_write(std::move(write)) {}
        Sink(Write write, Gather gather) : m_write(std::move(write)), m_gather(std::move(gather)) {}
        void operator()(const char* data, size_t size) const { m_write(data, size); }
        // The parts are valid only during the call.
        void gather(const std::string_view* parts, size_t count) const;

    private:
        Write m_write;
        Gather m_gather;
    };
    // Compact JSON: an array of {"title", "messages", other members…} objects. Large content is serialised by
    // several threads; sink gets the text in order, piece by piece, on the calling thread, so
    // writing overlaps serialising. When sink throws, the rest is abandoned and it rethrows.
    static void encodeTo(const std::vector<ChatSnapshot>& chats, const Sink& sink);
    static std::string encode(const std::vector<ChatSnapshot>& chats);

    static QString defaultTitle(size_t chatsBefore);
};
