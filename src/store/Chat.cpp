/*
 * Holds a chat's messages either as message objects or as a block of encoded text that becomes
 * objects on first use. A list built from a block answers its count from it, and items() runs
 * decode() once to fill m_items. The block stays beside the objects, so encoded() can still offer
 * its text while the two match. Assigning new items drops the block. The free functions build
 * messages and read or replace a chat's other members.
 */
#include "store/Chat.h"

#include "platform/FileMapping.h"
#include "store/ContentParts.h"
#include "store/WrittenForm.h"

#include <atomic>

namespace {

// Apart from any pointer's value, so a block's identity never equals a message's.
std::atomic<uint64_t> nextId{uint64_t(1) << 63};

} // namespace

EncodedMessages::EncodedMessages(std::shared_ptr<const QByteArray> source, size_t begin, size_t end,
                                 std::vector<size_t> starts)
    : m_source(std::move(source)), m_begin(begin), m_end(end), m_starts(std::move(starts)),
      m_id(nextId.fetch_add(1)) {}

// Needs i < count(). In "[{},{}]" the starts are 1 and 4: message 0 ends at 4 - 1 = 3, message 1
// at 7 - 1 = 6, and both give "{}".
std::string_view EncodedMessages::messageText(size_t i) const {
    const std::string_view all = text();
    // Messages are separated by a comma; the last ends before the closing bracket.
    const size_t end = i + 1 < m_starts.size() ? m_starts[i + 1] - 1 : all.size() - 1;
    return all.substr(m_starts[i], end - m_starts[i]);
}

void EncodedMessages::handBackPages() const {
    fileMapping::handBack(*m_source, m_begin, m_end);
}

std::vector<Message> EncodedMessages::decode() const {
    std::vector<Message> out;
    out.reserve(count());
    for (size_t i = 0; i < count(); ++i)
        out.push_back(decodeOne(i));
    return out;
}

Message EncodedMessages::decodeOne(size_t i) const {
    return std::make_shared<const Json>(written::read(messageText(i)));
}

// encoded must not be null: size() and decode() use it unchecked while m_decoded is false.
MessageList::MessageList(EncodedPtr encoded) : m_decoded(false), m_encoded(std::move(encoded)) {}

MessageList& MessageList::operator=(Items items) {
    m_items = std::move(items);
    m_decoded = true;
    m_encoded.reset();
    m_decodedLast = nullptr;
    return *this;
}

void MessageList::decode() const {
    if (m_decoded)
        return;
    m_items = m_encoded->decode();
    // Set only after decoding succeeds, so a throw leaves the list encoded.
    m_decoded = true;
    m_decodedLast = m_items.empty() ? nullptr : m_items.back().get();
}

const MessageList::Items& MessageList::items() const {
    decode();
    return m_items;
}

MessageList::Items& MessageList::items() {
    decode();
    return m_items;
}

EncodedPtr MessageList::encoded() const {
    if (!m_encoded)
        return nullptr;
    if (!m_decoded)
        return m_encoded;
    // Size and last pointer stand for the whole list: pushing a fourth message onto three gives
    // null, and removing it again gives the text back.
    const bool same = m_items.size() == m_encoded->count() &&
                      (m_items.empty() ? m_decodedLast == nullptr : m_items.back().get() == m_decodedLast);
    return same ? m_encoded : nullptr;
}

// from is only compared by address, never dereferenced.
void MessageList::adoptDecoded(Items items, const EncodedMessages* from) {
    if (m_decoded || m_encoded.get() != from || items.size() != m_encoded->count())
        return;
    m_items = std::move(items);
    m_decoded = true;
    m_decodedLast = m_items.empty() ? nullptr : m_items.back().get();
}

uint64_t MessageList::identity() const {
    if (const EncodedPtr e = encoded())
        return e->id();
    return m_items.empty() ? 0 : uint64_t(reinterpret_cast<uintptr_t>(m_items.back().get()));
}

Message MakeMsg(const QString& role, const QString& content) {
    auto msg = std::make_shared<Json>(Json::object());
    (*msg)["role"] = role.toStdString();
    (*msg)["content"] = content.toStdString();
    return msg;
}

QString messageField(const Json& msg, const char* name) {
    const auto it = msg.find(name);
    return it != msg.end() && it->is_string() ? json::toQ(it->get_ref<const std::string&>()) : QString();
}

// The pointer lies inside Members, so don't keep it across setChatMember().
const Json* chatMember(const Chat& chat, std::string_view name) {
    if (!chat.Members)
        return nullptr;
    const auto it = chat.Members->find(name);
    return it == chat.Members->end() ? nullptr : &*it;
}

void setChatMember(Chat& chat, const std::string& name, Json value) {
    auto members = std::make_shared<Json>(chat.Members ? *chat.Members : Json::object());
    if (value.is_null())
        members->erase(name);
    else
        (*members)[name] = std::move(value);
    // Keeps Members null rather than an empty object.
    if (members->empty())
        chat.Members.reset();
    else
        chat.Members = std::move(members);
}

QString messageContent(const Json& msg) {
    const auto it = msg.find("content");
    if (it != msg.end() && it->is_array())
        return contentParts::textOf(*it);
    return messageField(msg, "content");
}
