#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

// A message object is never changed after it is made, so a chat, a save's snapshot and a
// request history share it safely.
using Message = std::shared_ptr<const Json>;

// A chat's messages as the chat file holds them: the text of the messages array, "[...]",
// exactly as the writer writes it. A chat that is never opened is kept (and saved) as this
// text, a fraction of the memory of its message objects. Never changed once made, so any
// thread may read or decode it.
class EncodedMessages {
public:
    // text: where the array lies in source; starts: where each message begins, relative to
    // the array's first byte. The text must be what the writer writes for these messages.
    EncodedMessages(std::shared_ptr<const QByteArray> source, size_t begin, size_t end,
                    std::vector<size_t> starts);
    EncodedMessages(const EncodedMessages&) = delete;
    EncodedMessages& operator=(const EncodedMessages&) = delete;

    std::string_view text() const { return {m_source->constData() + m_begin, m_end - m_begin}; }
    size_t count() const { return m_starts.size(); }
    // The text of message i alone.
    std::string_view messageText(size_t i) const;
    // A number no other block has had in this run, so a list's identity outlives the block.
    uint64_t id() const { return m_id; }

    // Hands the pages of the text back to the page cache when it lies in a mapping of the file
    // (platform/FileMapping): for a reader that went through all of it and keeps what it made.
    void handBackPages() const;

    // The message objects (the text was checked when it was read).
    std::vector<Message> decode() const;
    Message decodeOne(size_t i) const;

private:
    std::shared_ptr<const QByteArray> m_source;
    size_t m_begin, m_end;
    std::vector<size_t> m_starts;
    uint64_t m_id;
};
using EncodedPtr = std::shared_ptr<const EncodedMessages>;

// A chat's messages: a vector of messages, or, for a chat read from the file and not yet
// opened, its encoded text, decoded at the first use of the messages themselves (the count is
// known without it). Messages are only ever added or removed, never replaced in place.
class MessageList {
public:
    using Items = std::vector<Message>;
    using iterator = Items::iterator;
    using const_iterator = Items::const_iterator;
    using value_type = Message;

    MessageList() = default;
    MessageList(std::initializer_list<Message> items) : m_items(items) {}
    MessageList(Items items) : m_items(std::move(items)) {}
    explicit MessageList(EncodedPtr encoded);
    MessageList& operator=(Items items);
    MessageList& operator=(std::initializer_list<Message> items) { return *this = Items(items); }

    size_t size() const { return m_decoded ? m_items.size() : m_encoded->count(); }
    bool empty() const { return size() == 0; }
    bool isDecoded() const { return m_decoded; }

    // The messages themselves, decoded first when need be.
    const Items& items() const;
    Items& items();
    operator const Items&() const { return items(); }
    operator Items&() { return items(); }

    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    iterator begin() { return items().begin(); }
    iterator end() { return items().end(); }
    auto rbegin() { return items().rbegin(); }
    auto rend() { return items().rend(); }
    auto rbegin() const { return items().rbegin(); }
    auto rend() const { return items().rend(); }
    const Message& operator[](size_t i) const { return items()[i]; }
    Message& operator[](size_t i) { return items()[i]; }
    const Message& at(size_t i) const { return items().at(i); }
    const Message& back() const { return items().back(); }
    const Message& front() const { return items().front(); }
    // Message i, without decoding the others: a decoded one, or one made for the caller alone.
    Message peek(size_t i) const { return m_decoded ? m_items[i] : m_encoded->decodeOne(i); }
    void push_back(Message m) { items().push_back(std::move(m)); }
    void reserve(size_t n) { items().reserve(n); }
    void resize(size_t n) { items().resize(n); }
    void clear() { *this = Items(); }

    // The encoded text while the messages are still what it holds (added or removed ones
    // make it stale); null otherwise. A save writes it as it is.
    EncodedPtr encoded() const;
    // Takes messages decoded elsewhere (a worker) from from; ignored unless that is still the
    // undecoded text of this list.
    void adoptDecoded(Items items, const EncodedMessages* from);
    // Stands for the whole list in a fingerprint: a change of the messages changes it, their
    // decoding does not.
    uint64_t identity() const;

private:
    void decode() const;

    mutable Items m_items;
    mutable bool m_decoded = true;
    EncodedPtr m_encoded;
    mutable const Json* m_decodedLast = nullptr;
};

// One conversation. Chats are compared by identity.
struct Chat {
    QString Title;
    MessageList Messages;
    // The chat object's other members, in the order read, written after "messages"; null when
    // it has none. Never changed in place, only replaced, so a save's snapshot shares it.
    std::shared_ptr<const Json> Members = nullptr;
};
using ChatPtr = std::shared_ptr<Chat>;

// The member's value, or null when the chat has no such member.
const Json* chatMember(const Chat& chat, std::string_view name);
// Sets (or, with a null Json, removes) one member, replacing Members with a changed copy.
void setChatMember(Chat& chat, const std::string& name, Json value);

// A new message object with "role" then "content".
Message MakeMsg(const QString& role, const QString& content);
// A message's string member ("role", "content"); empty when it is missing or not a string.
QString messageField(const Json& msg, const char* name);
// The content as text: the string, or the text parts of content given as an array of parts.
QString messageContent(const Json& msg);
