#include "store/ChatFileCodec.h"

#include "platform/FileMapping.h"
#include "platform/Json.h"
#include "platform/UserError.h"
#include "store/WrittenForm.h"

#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// "… позиции 5." + " (чат 3)" → "… позиции 5 (чат 3)."
QString withPlace(QString message, const QString& place) {
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message + QStringLiteral(" (") + place + QStringLiteral(").");
}

Message takeMessage(Json& element, size_t chatNo, size_t msgNo) {
    try {
        json::asObject(element);
    } catch (const UserError& e) {
        throw UserError(
            withPlace(e.message(), QStringLiteral("чат %1, сообщение %2").arg(chatNo).arg(msgNo)));
    }
    // Moved, not copied: the parsed tree is dropped afterwards anyway.
    return std::make_shared<const Json>(std::move(element));
}

void takeMessages(Json& array, Chat& chat, size_t chatNo) {
    chat.Messages.reserve(array.size());
    size_t msgNo = 0;
    for (Json& element : array)
        chat.Messages.push_back(takeMessage(element, chatNo, ++msgNo));
}

ChatFileCodec::DecodedChat takeChat(Json& element, size_t chatNo) {
    ChatFileCodec::DecodedChat out{std::make_shared<Chat>(), false};
    if (element.is_array()) {
        // The older form: the array is the chat's messages, and it has no title.
        takeMessages(element, *out.chat, chatNo);
        return out;
    }
    try {
        json::asObject(element);
        if (element.contains("title")) {
            out.chat->Title = json::namedString(element, "title", QString());
            out.hasTitle = true;
        }
        if (auto it = element.find("messages"); it != element.end())
            json::asArray(*it);
    } catch (const UserError& e) {
        throw UserError(withPlace(e.message(), QStringLiteral("чат %1").arg(chatNo)));
    }
    if (auto it = element.find("messages"); it != element.end())
        takeMessages(*it, *out.chat, chatNo);
    // Members of later releases (or of ours) are kept and written back as they were read.
    Json members = Json::object();
    for (auto& [name, value] : element.items())
        if (name != "title" && name != "messages")
            members[name] = std::move(value);
    if (!members.empty())
        out.chat->Members = std::make_shared<const Json>(std::move(members));
    return out;
}

// Messages are kept whole and written back (and sent) by recursive code, so a file nested
// deeper than this would overflow the stack at the next save instead of failing its load.
constexpr int MaxNesting = 1000;

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Drops a UTF-8 byte order mark and converts UTF-16 with one; other bytes are kept as they are.
// repaired: set when the UTF-16 held something that is not text.
QByteArray withoutByteOrderMark(QByteArray bytes, bool* repaired = nullptr) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 text written by another editor; the decoder takes the byte order from the mark
        // and drops it.
        QStringDecoder decoder(QStringDecoder::Utf16);
        const QString text = decoder.decode(bytes);
        if (repaired && decoder.hasError())
            *repaired = true;
        return text.toUtf8();
    }
    return bytes;
}

// 1-based, like the parser's positions: where the value of the whole text begins.
qsizetype valueStart(const QByteArray& utf8) {
    qsizetype i = utf8.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < utf8.size() && isAsciiSpace(utf8[i]))
        ++i;
    return i + 1;
}

QString titleOf(const QByteArray& utf8, const written::ChatSpan& span) {
    const char* const quoted = utf8.constData() + span.titleBegin;
    const size_t size = span.titleEnd - span.titleBegin;
    if (!std::memchr(quoted, '\\', size))
        return QString::fromUtf8(quoted + 1, qsizetype(size - 2));
    return json::toQ(json::parse(QByteArray::fromRawData(quoted, qsizetype(size))).get<std::string>());
}

// The file as our writer writes it, read without building its message objects: each chat
// keeps its messages' text until they are used. Nothing when the text is not of that form
// (or not JSON at all): the general reading then decides, and names any fault.
// whole: the array utf8 was given in, held elsewhere too (a mapping of the file), or null.
std::optional<ChatFileCodec::Decoded> decodeWritten(const QByteArray& utf8,
                                                    std::shared_ptr<const QByteArray> whole = nullptr) {
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    std::vector<written::ChatSpan> spans;
    // A large text's UTF-8 is checked beside the scan, which has threads of its own.
    constexpr size_t CheckBesideFrom = size_t(16) << 20;
    std::future<bool> valid;
    if (text.size() >= CheckBesideFrom) {
        try {
            valid = std::async(std::launch::async,
                               [text] { return json::isValidUtf8(text.data(), text.size()); });
        } catch (const std::system_error&) {
            // No thread to spare: checked in turn below.
        }
    }
    if (!valid.valid() && !json::isValidUtf8(text.data(), text.size()))
        return std::nullopt;
    bool scanned = false;
    try {
        scanned = written::scanChats(text, MaxNesting, spans);
    } catch (...) {
        if (valid.valid())
            valid.wait();
        throw;
    }
    if ((valid.valid() && !valid.get()) || !scanned)
        return std::nullopt;
    // Shared, not copied: every chat's text lies in the file's bytes.
    const auto source = whole ? std::move(whole) : std::make_shared<const QByteArray>(utf8);
    ChatFileCodec::Decoded out;
    out.chats.reserve(spans.size());
    try {
        size_t chatNo = 0;
        for (written::ChatSpan& span : spans) {
            ++chatNo;
            if (!span.asWritten) {
                // Read by the parser as the whole file would be; one level down in the file.
                json::Parsed parsed = json::parse(
                    QByteArray::fromRawData(utf8.constData() + span.begin, qsizetype(span.end - span.begin)),
                    {MaxNesting - 1, true, true});
                out.repaired = out.repaired || parsed.replacedSurrogates;
                out.chats.push_back(takeChat(parsed.value, chatNo));
                continue;
            }
            ChatFileCodec::DecodedChat chat{std::make_shared<Chat>(), span.hasTitle};
            if (span.hasTitle)
                chat.chat->Title = titleOf(utf8, span);
            if (span.hasMessages)
                chat.chat->Messages = MessageList(std::make_shared<const EncodedMessages>(
                    source, span.arrayBegin, span.arrayEnd, std::move(span.starts)));
            if (!span.members.empty()) {
                Json members = Json::object();
                for (const written::MemberSpan& m : span.members)
                    members[std::string(utf8.constData() + m.nameBegin + 1, m.nameEnd - m.nameBegin - 2)] =
                        written::read(
                            std::string_view(utf8.constData() + m.valueBegin, m.valueEnd - m.valueBegin));
                chat.chat->Members = std::make_shared<const Json>(std::move(members));
            }
            out.chats.push_back(std::move(chat));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

} // namespace

QByteArray ChatFileCodec::toUtf8Text(QByteArray bytes) {
    bytes = withoutByteOrderMark(std::move(bytes));
    if (bytes.isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

ChatFileCodec::Decoded ChatFileCodec::decodeFile(QByteArray bytes) {
    bool repaired = false;
    bytes = withoutByteOrderMark(std::move(bytes), &repaired);
    // The parser accepts only valid UTF-8, so a text it reads needs no check of its own; a
    // whole pass over tens of megabytes is spared on every start.
    Decoded out = decode(bytes);
    if (out.error && !bytes.isValidUtf8()) {
        out = decode(QString::fromUtf8(bytes).toUtf8());
        repaired = true;
    }
    out.repaired = out.repaired || repaired;
    return out;
}

ChatFileCodec::Decoded ChatFileCodec::decodeFile(std::shared_ptr<const QByteArray> bytes) {
    // The writer's form keeps its chats' text in these bytes, shared.
    if (std::optional<Decoded> written = decodeWritten(*bytes, bytes))
        return std::move(*written);
    // Anything else is read from bytes of its own, so nothing read refers into a mapping.
    if (!fileMapping::holds(*bytes))
        return decodeFile(*bytes);
    return decodeFile(QByteArray(bytes->constData(), bytes->size()));
}

bool ChatFileCodec::isBlank(const QByteArray& utf8) {
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (isAsciiSpace(utf8[i]))
            continue;
        // Other white space is rare enough that decoding for it costs nothing in practice.
        if (static_cast<unsigned char>(utf8[i]) >= 0x80)
            return QString::fromUtf8(utf8.constData() + i, utf8.size() - i).trimmed().isEmpty();
        return false;
    }
    return true;
}

ChatFileCodec::Decoded ChatFileCodec::decode(const QByteArray& utf8) {
    Decoded out;
    if (isBlank(utf8))
        return out;
    if (std::optional<Decoded> written = decodeWritten(utf8))
        return std::move(*written);
    return decodeGeneral(utf8);
}

ChatFileCodec::Decoded ChatFileCodec::decodeGeneral(const QByteArray& utf8) {
    Decoded out;
    if (isBlank(utf8))
        return out;
    try {
        // Messages are held whole and written back, so their numbers keep their text.
        json::Parsed parsed = json::parse(utf8, {MaxNesting, true, true});
        out.repaired = parsed.replacedSurrogates;
        Json& root = parsed.value;
        try {
            json::asArray(root);
        } catch (const UserError& e) {
            throw UserError(withPlace(e.message(), QStringLiteral("в позиции %1").arg(valueStart(utf8))));
        }
        out.chats.reserve(root.size());
        size_t chatNo = 0;
        for (Json& element : root)
            out.chats.push_back(takeChat(element, ++chatNo));
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
    }
    return out;
}

std::vector<ChatFileCodec::ChatSnapshot> ChatFileCodec::snapshot(const std::vector<ChatPtr>& chats) {
    std::vector<ChatSnapshot> out;
    out.reserve(chats.size());
    for (const ChatPtr& chat : chats) {
        // A chat not changed since it was read is written as its text, never decoded for it.
        if (EncodedPtr encoded = chat->Messages.encoded())
            out.push_back({chat->Title, {}, std::move(encoded), chat->Members});
        else
            out.push_back({chat->Title, chat->Messages.items(), nullptr, chat->Members});
    }
    return out;
}

namespace {

// A place in the written text: chat c, item k (0 its head, 1..n its messages, n + 1 its end).
struct Place {
    size_t chat = 0, item = 0;
    bool operator==(const Place&) const = default;
};

// Roughly a quarter megabyte of text per piece: enough to keep a thread busy, small enough
// that even a small file is shared out and writing starts early.
constexpr size_t PieceBytes = size_t(256) << 10;

size_t roughSize(const Json& msg) {
    size_t n = 8;
    if (msg.is_object())
        for (const auto& [name, value] : msg.get_ref<const Json::object_t&>())
            n += name.size() + (value.is_string() ? value.get_ref<const std::string&>().size() : 16) + 6;
    return n;
}

// A chat's items: its messages, or its written text as one item.
size_t itemCount(const ChatFileCodec::ChatSnapshot& chat) {
    if (chat.encoded)
        return chat.encoded->count() ? 1 : 0;
    return chat.messages.size();
}

// The messages' written text between the array's brackets.
std::string_view innerText(const EncodedMessages& encoded) {
    const std::string_view t = encoded.text();
    return t.substr(1, t.size() - 2);
}

// Less text than this made from message objects is made on the calling thread alone.
constexpr size_t SerialiseAlone = 4 * PieceBytes;

// Written text this long goes to the sink as it is, a piece of its own, never copied.
constexpr size_t VerbatimBytes = PieceBytes / 4;

// One thread's output: written text is handed over where it lies, never copied; what is made
// from message objects goes into one buffer; both leave in gathered writes.
class Gathered {
public:
    Gathered(const ChatFileCodec::Sink& sink, size_t made) : m_sink(sink) { m_made.reserve(made); }

    // Text that stays where it is until the end of the save.
    void borrow(std::string_view text) {
        if (text.empty())
            return;
        m_parts.push_back({text.data(), 0, text.size()});
        if (m_parts.size() >= MaxParts)
            flush();
    }
    // Made text is appended here; made() then hands over what was appended since from.
    std::string& buffer() { return m_made; }
    void made(size_t from) {
        if (m_made.size() == from)
            return;
        if (!m_parts.empty() && !m_parts.back().data && m_parts.back().at + m_parts.back().size == from)
            m_parts.back().size += m_made.size() - from;
        else
            m_parts.push_back({nullptr, from, m_made.size() - from});
        if (m_made.size() >= MadeBytes || m_parts.size() >= MaxParts)
            flush();
    }
    void flush() {
        if (m_parts.empty())
            return;
        // The buffer may have moved while it grew, so made parts are found by their offset now.
        m_views.clear();
        for (const Part& p : m_parts)
            m_views.emplace_back(p.data ? p.data : m_made.data() + p.at, p.size);
        m_sink.gather(m_views.data(), m_views.size());
        m_parts.clear();
        m_made.clear();
    }

private:
    // A few megabytes of made text, or as many parts as one gathered write takes.
    static constexpr size_t MadeBytes = size_t(4) << 20;
    static constexpr size_t MaxParts = 1024;
    struct Part {
        const char* data; // null: in the buffer at `at`
        size_t at, size;
    };
    const ChatFileCodec::Sink& m_sink;
    std::string m_made;
    std::vector<Part> m_parts;
    std::vector<std::string_view> m_views;
};

class Pieces {
public:
    explicit Pieces(const std::vector<ChatFileCodec::ChatSnapshot>& chats) : m_chats(chats) {
        Place p;
        size_t bytes = 0;
        start(p);
        while (p.chat < m_chats.size()) {
            const std::string_view verbatim = verbatimAt(p);
            if (!verbatim.empty()) {
                // The chat's head before it is a piece of its own.
                if (bytes > 0)
                    start(p);
                m_verbatim.back() = verbatim;
                advance(p);
                start(p);
                bytes = 0;
                continue;
            }
            bytes += sizeAt(p);
            if (!m_chats[p.chat].encoded)
                m_serialised += sizeAt(p);
            advance(p);
            if (bytes >= PieceBytes && p.chat < m_chats.size()) {
                start(p);
                bytes = 0;
            }
        }
    }

    size_t count() const { return m_starts.size(); }
    // About how much text is made from message objects; written text is only copied.
    size_t serialisedBytes() const { return m_serialised; }
    // A piece that is written text to hand over as it is; empty for the others.
    std::string_view verbatim(size_t i) const { return m_verbatim[i]; }

    // The text of piece i; pieces are independent, so several threads make them at once.
    void write(size_t i, std::string& out) const {
        const Place end = i + 1 < m_starts.size() ? m_starts[i + 1] : Place{m_chats.size(), 0};
        for (Place p = m_starts[i]; !(p == end); advance(p))
            item(p, out);
    }
    // The same text, with a chat's written text handed over where it lies.
    void write(size_t i, Gathered& out) const {
        const Place end = i + 1 < m_starts.size() ? m_starts[i + 1] : Place{m_chats.size(), 0};
        for (Place p = m_starts[i]; !(p == end); advance(p)) {
            const ChatFileCodec::ChatSnapshot& chat = m_chats[p.chat];
            if (chat.encoded && p.item >= 1 && p.item <= itemCount(chat)) {
                out.borrow(innerText(*chat.encoded));
                continue;
            }
            const size_t from = out.buffer().size();
            item(p, out.buffer());
            out.made(from);
        }
    }

private:
    void start(const Place& p) {
        m_starts.push_back(p);
        m_verbatim.emplace_back();
    }

    std::string_view verbatimAt(const Place& p) const {
        const ChatFileCodec::ChatSnapshot& chat = m_chats[p.chat];
        if (!chat.encoded || p.item != 1 || itemCount(chat) != 1)
            return {};
        const std::string_view inner = innerText(*chat.encoded);
        return inner.size() >= VerbatimBytes ? inner : std::string_view();
    }

    size_t sizeAt(const Place& p) const {
        const ChatFileCodec::ChatSnapshot& chat = m_chats[p.chat];
        if (p.item < 1 || p.item > itemCount(chat))
            return 32;
        return chat.encoded ? chat.encoded->text().size() : roughSize(*chat.messages[p.item - 1]);
    }

    void advance(Place& p) const {
        if (++p.item == itemCount(m_chats[p.chat]) + 2) {
            ++p.chat;
            p.item = 0;
        }
    }

    void item(const Place& p, std::string& out) const {
        const ChatFileCodec::ChatSnapshot& chat = m_chats[p.chat];
        if (p.item == 0) {
            out.append(p.chat == 0 ? "{\"title\":" : ",{\"title\":");
            json::dumpTo(out, Json(chat.title.toStdString()));
            out.append(",\"messages\":[");
        } else if (p.item <= itemCount(chat)) {
            if (chat.encoded) {
                out.append(innerText(*chat.encoded));
                return;
            }
            if (p.item > 1)
                out.push_back(',');
            json::dumpTo(out, *chat.messages[p.item - 1]);
        } else {
            out.push_back(']');
            if (chat.members)
                for (const auto& [name, value] : chat.members->items()) {
                    out.push_back(',');
                    json::dumpTo(out, Json(name));
                    out.push_back(':');
                    json::dumpTo(out, value);
                }
            out.push_back('}');
        }
    }

    const std::vector<ChatFileCodec::ChatSnapshot>& m_chats;
    std::vector<Place> m_starts;
    std::vector<std::string_view> m_verbatim;
    size_t m_serialised = 0;
};

// One thread: each piece is made in turn; the file gets a few large gathered writes.
void writeInTurn(const Pieces& pieces, const ChatFileCodec::Sink& sink) {
    // Room for what is made from message objects, and for the chats' heads and ends.
    Gathered out(sink, std::min(pieces.serialisedBytes() + 64 * pieces.count(), size_t(4) << 20) + 4096);
    out.borrow("[");
    for (size_t i = 0; i < pieces.count(); ++i)
        pieces.write(i, out);
    out.borrow("]");
    out.flush();
}

// Helper threads make the pieces; the calling thread hands them to the sink in order. Helpers
// keep only a few pieces ahead of the writing, and the written buffers are handed back for
// later pieces: the text is never all in memory at once, and fresh memory for every piece
// would cost a page fault per page.
class PiecePipeline {
public:
    PiecePipeline(const Pieces& pieces, size_t threads)
        : m_pieces(pieces), m_count(pieces.count()), m_threads(threads), m_ahead(2 * threads),
          m_slots(new Slot[m_count]) {}

    // Whatever happens, the helpers stop and are joined before the slots go.
    ~PiecePipeline() {
        m_stop = true;
        // Wakes the helpers that wait to get ahead; they see the stop and leave.
        m_written.fetch_add(1);
        m_written.notify_all();
        for (std::thread& t : m_helpers)
            t.join();
    }

    // When a piece fails or the sink throws, the rest is abandoned and it rethrows.
    void writeTo(const ChatFileCodec::Sink& sink) {
        m_helpers.reserve(m_threads);
        for (size_t t = 0; t < m_threads; ++t)
            m_helpers.emplace_back([this] { work(); });
        for (size_t i = 0; i < m_count; ++i) {
            Slot& slot = m_slots[i];
            slot.ready.wait(false, std::memory_order_acquire);
            if (slot.error)
                std::rethrow_exception(slot.error);
            if (const std::string_view v = m_pieces.verbatim(i); !v.empty())
                sink(v.data(), v.size());
            else
                sink(slot.text.data(), slot.text.size());
            handBack(slot.text);
            m_written.store(i + 1, std::memory_order_release);
            m_written.notify_all();
        }
    }

private:
    struct Slot {
        std::string text;
        std::exception_ptr error;
        std::atomic<bool> ready{false};
    };

    // Helpers take pieces in order, so the one the sink needs next is always being made.
    void work() {
        while (!m_stop.load(std::memory_order_relaxed)) {
            const size_t i = m_next.fetch_add(1);
            if (i >= m_count || !waitForRoom(i))
                return;
            make(i, m_slots[i]);
        }
    }

    // Waits until piece i is few enough pieces ahead of the writing; false once stopped.
    bool waitForRoom(size_t i) {
        for (size_t w = m_written.load(std::memory_order_acquire); i >= w + m_ahead;
             w = m_written.load(std::memory_order_acquire)) {
            if (m_stop.load(std::memory_order_relaxed))
                return false;
            m_written.wait(w, std::memory_order_acquire);
        }
        return !m_stop.load(std::memory_order_relaxed);
    }

    void make(size_t i, Slot& slot) {
        if (!m_pieces.verbatim(i).empty()) {
            slot.ready.store(true, std::memory_order_release);
            slot.ready.notify_one();
            return;
        }
        try {
            takeSpare(slot.text);
            slot.text.clear();
            slot.text.reserve(PieceBytes + PieceBytes / 4);
            m_pieces.write(i, slot.text);
        } catch (...) {
            slot.error = std::current_exception();
        }
        slot.ready.store(true, std::memory_order_release);
        slot.ready.notify_one();
    }

    void takeSpare(std::string& text) {
        const std::lock_guard<std::mutex> hold(m_spareLock);
        if (!m_spare.empty()) {
            text = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }

    void handBack(std::string& text) {
        const std::lock_guard<std::mutex> hold(m_spareLock);
        m_spare.push_back(std::move(text));
    }

    const Pieces& m_pieces;
    const size_t m_count;
    const size_t m_threads;
    const size_t m_ahead;
    const std::unique_ptr<Slot[]> m_slots;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_written{0};
    std::mutex m_spareLock;
    std::vector<std::string> m_spare;
    std::vector<std::thread> m_helpers;
};

} // namespace

void ChatFileCodec::encodeTo(const std::vector<ChatSnapshot>& chats, const Sink& sink) {
    const Pieces pieces(chats);
    // Copying written text is faster than waking helpers for it: they are for message objects.
    // The cores this process may run on, not the machine's: more helpers than those only take
    // turns with the writing.
    const size_t threads =
        pieces.serialisedBytes() < SerialiseAlone
            ? 1
            : std::min<size_t>({pieces.count(), size_t(std::max(1, QThread::idealThreadCount())), 8});
    if (threads <= 1) {
        writeInTurn(pieces, sink);
        return;
    }
    sink("[", 1);
    PiecePipeline(pieces, threads).writeTo(sink);
    sink("]", 1);
}

void ChatFileCodec::Sink::gather(const std::string_view* parts, size_t count) const {
    if (m_gather) {
        m_gather(parts, count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        m_write(parts[i].data(), parts[i].size());
}

std::string ChatFileCodec::encode(const std::vector<ChatSnapshot>& chats) {
    std::string out;
    encodeTo(chats, [&out](const char* data, size_t size) { out.append(data, size); });
    return out;
}

QString ChatFileCodec::defaultTitle(size_t chatsBefore) {
    return QStringLiteral("Чат %1").arg(chatsBefore + 1);
}
