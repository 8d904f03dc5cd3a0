#include "store/WrittenForm.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace written {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    return isDigit(c)             ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The escape the writer uses for a control character below 0x20 other than these, "\u00xx".
bool hasShortEscape(int unit) {
    return unit == '\b' || unit == '\f' || unit == '\n' || unit == '\r' || unit == '\t';
}

// A recursive-descent check of JSON text. asWritten is cleared (the text stays valid) where the
// writer would write it otherwise; false is returned where the text is not JSON at all.
class Scanner {
public:
    Scanner(std::string_view text, int maxNesting)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_maxNesting(maxNesting) {
    }

    bool chats(std::vector<ChatSpan>& out) {
        if (!opening())
            return false;
        if (at(']'))
            return finish();
        return elements(out, nullptr) == Ended::Done;
    }

    // Past the array's opening bracket and its blanks; false when there is none.
    bool opening() {
        blanks();
        if (!at('['))
            return false;
        ++m_p;
        blanks();
        return true;
    }

    // Where elements(..) stopped: the array and the text ended as they must, or not, or the
    // next element starts at or past `until`.
    enum class Ended { Done, Bad, Until };
    // The array's elements from here to its end; with `until`, only up to the first element that
    // starts at or past it.
    Ended elements(std::vector<ChatSpan>& out, const size_t* until) {
        for (;;) {
            if (until && offset() >= *until)
                return Ended::Until;
            ChatSpan span;
            span.begin = offset();
            if (at('[')) {
                // The older form: the array is the chat's messages.
                span.hasMessages = true;
                span.arrayBegin = offset();
                if (!messages(2, span))
                    return Ended::Bad;
                span.arrayEnd = offset();
            } else if (at('{')) {
                if (!chatObject(span))
                    return Ended::Bad;
            } else {
                return Ended::Bad;
            }
            span.end = offset();
            out.push_back(std::move(span));
            blanks();
            if (at(',')) {
                ++m_p;
                blanks();
                continue;
            }
            if (at(']'))
                return finish() ? Ended::Done : Ended::Bad;
            return Ended::Bad;
        }
    }

    size_t offset() const { return size_t(m_p - m_begin); }
    void moveTo(size_t at) { m_p = m_begin + at; }
    // At the array's closing bracket: true when only blanks follow it.
    bool finishHere() { return finish(); }

private:
    bool at(char c) const { return m_p < m_end && *m_p == c; }

    // White space between tokens; true when there was some (the writer writes none).
    bool blanks() {
        const char* const from = m_p;
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
        return m_p != from;
    }

    bool finish() {
        ++m_p;
        blanks();
        return m_p == m_end;
    }

    // Past an opening bracket and its blanks; true when the closing one follows at once (read).
    bool opensEmpty(char close, bool& asWritten) {
        ++m_p;
        if (blanks())
            asWritten = false;
        if (!at(close))
            return false;
        ++m_p;
        return true;
    }

    enum class Next { More, Closed, Bad };
    // After an item of a list: its blanks, then a comma and another item, or the closing bracket
    // (read).
    Next next(char close, bool& asWritten) {
        if (blanks())
            asWritten = false;
        if (at(',')) {
            ++m_p;
            if (blanks())
                asWritten = false;
            return Next::More;
        }
        if (!at(close))
            return Next::Bad;
        ++m_p;
        return Next::Closed;
    }

    bool chatObject(ChatSpan& span) {
        if (2 > m_maxNesting && m_maxNesting > 0)
            return false;
        m_surrogate = false;
        const bool ok = chatMembers(span);
        // Anywhere in the chat, also in a member that is dropped: the parser reads it, and
        // says whether a lone one needed a repair.
        if (m_surrogate)
            span.asWritten = false;
        return ok;
    }

    bool chatMembers(ChatSpan& span) {
        // Blanks between the chat's own members do not count: the writer writes those anew.
        bool spaced = true;
        if (opensEmpty('}', spaced))
            return true;
        for (;;) {
            std::string_view name;
            const size_t nameAt = offset();
            bool plain = true;
            if (!at('"') || !string(plain, &name))
                return false;
            // An escaped name may spell "title" or "messages": the parser reads it.
            if (std::memchr(m_begin + nameAt, '\\', offset() - nameAt))
                span.asWritten = false;
            blanks();
            if (!at(':'))
                return false;
            ++m_p;
            blanks();
            if (name == "title") {
                if (span.hasTitle)
                    span.asWritten = false;
                // Not a string: the general reading names the fault.
                if (!at('"'))
                    return false;
                span.hasTitle = true;
                span.titleBegin = offset();
                bool ignored = true;
                if (!string(ignored, nullptr))
                    return false;
                span.titleEnd = offset();
            } else if (name == "messages") {
                if (span.hasMessages)
                    span.asWritten = false;
                if (!at('['))
                    return false;
                span.hasMessages = true;
                span.arrayBegin = offset();
                span.starts.clear();
                if (!messages(3, span))
                    return false;
                span.arrayEnd = offset();
            } else {
                for (const MemberSpan& m : span.members)
                    if (std::string_view(m_begin + m.nameBegin + 1, m.nameEnd - m.nameBegin - 2) == name)
                        span.asWritten = false;
                MemberSpan m{nameAt, nameAt + name.size() + 2, offset(), 0};
                if (!value(3, span.asWritten))
                    return false;
                m.valueEnd = offset();
                span.members.push_back(m);
            }
            const Next n = next('}', spaced);
            if (n != Next::More)
                return n == Next::Closed;
        }
    }

    // The messages array at level depth; each message must be an object.
    bool messages(int depth, ChatSpan& span) {
        if (m_maxNesting > 0 && depth > m_maxNesting)
            return false;
        const char* const begin = m_p;
        if (opensEmpty(']', span.asWritten))
            return true;
        for (;;) {
            if (!at('{'))
                return false;
            span.starts.push_back(size_t(m_p - begin));
            if (!value(depth + 1, span.asWritten))
                return false;
            const Next n = next(']', span.asWritten);
            if (n != Next::More)
                return n == Next::Closed;
        }
    }

    bool value(int depth, bool& asWritten) {
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '{':
            return object(depth, asWritten);
        case '[':
            return array(depth, asWritten);
        case '"':
            return string(asWritten, nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool literal(std::string_view word) {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    // Every spelling of a number is written back as it is spelt.
    bool number() {
        if (at('-'))
            ++m_p;
        if (m_p >= m_end || !isDigit(*m_p))
            return false;
        if (*m_p++ != '0')
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        if (at('.')) {
            ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        if (at('e') || at('E')) {
            ++m_p;
            if (at('+') || at('-'))
                ++m_p;
            if (m_p >= m_end || !isDigit(*m_p))
                return false;
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        }
        return true;
    }

    bool string(bool& asWritten, std::string_view* raw) {
        const char* p = m_p + 1;
        const char* const from = p;
        for (;;) {
            p = json::findEscape(p, m_end);
            if (p == m_end || static_cast<unsigned char>(*p) < 0x20)
                return false;
            if (*p == '"')
                break;
            if (m_end - p < 2)
                return false;
            switch (p[1]) {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                continue;
            case '/':
                asWritten = false;
                p += 2;
                continue;
            case 'u': {
                if (m_end - p < 6)
                    return false;
                int unit = 0;
                for (int i = 2; i < 6; ++i) {
                    const int d = hexDigit(p[i]);
                    if (d < 0)
                        return false;
                    unit = unit * 16 + d;
                }
                // The writer escapes only control characters, in lower case; surrogates (lone ones
                // become U+FFFD) are left to the parser.
                const bool lower = hexDigit(p[5]) < 10 || (p[5] >= 'a' && p[5] <= 'f');
                if (unit >= 0xD800 && unit <= 0xDFFF)
                    m_surrogate = true;
                if (unit >= 0x20 || hasShortEscape(unit) || !lower)
                    asWritten = false;
                p += 6;
                continue;
            }
            default:
                return false;
            }
        }
        if (raw)
            *raw = std::string_view(from, size_t(p - from));
        m_p = p + 1;
        return true;
    }

    bool object(int depth, bool& asWritten) {
        if (m_maxNesting > 0 && depth > m_maxNesting)
            return false;
        if (opensEmpty('}', asWritten))
            return true;
        // Names in the written form are spelt one way, so equal text is an equal name.
        std::string_view inlineNames[8];
        std::vector<std::string_view> moreNames;
        size_t count = 0;
        for (;;) {
            std::string_view name;
            if (!at('"') || !string(asWritten, &name))
                return false;
            if (asWritten) {
                for (size_t i = 0; i < count && asWritten; ++i)
                    if ((i < 8 ? inlineNames[i] : moreNames[i - 8]) == name)
                        asWritten = false;
                if (count < 8)
                    inlineNames[count] = name;
                else
                    moreNames.push_back(name);
                ++count;
            }
            if (blanks())
                asWritten = false;
            if (!at(':'))
                return false;
            ++m_p;
            if (blanks())
                asWritten = false;
            if (!value(depth + 1, asWritten))
                return false;
            const Next n = next('}', asWritten);
            if (n != Next::More)
                return n == Next::Closed;
        }
    }

    bool array(int depth, bool& asWritten) {
        if (m_maxNesting > 0 && depth > m_maxNesting)
            return false;
        if (opensEmpty(']', asWritten))
            return true;
        for (;;) {
            if (!value(depth + 1, asWritten))
                return false;
            const Next n = next(']', asWritten);
            if (n != Next::More)
                return n == Next::Closed;
        }
    }

    const char* const m_begin;
    const char* m_p;
    const char* const m_end;
    const int m_maxNesting;
    bool m_surrogate = false; // a surrogate escape since the chat began
};

// Reads text the scanner found in the written form: no blanks, short escapes only.
class Reader {
public:
    explicit Reader(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    Json value() {
        switch (*m_p) {
        case '{': {
            ++m_p;
            Json out = Json::object();
            auto& members = out.get_ref<Json::object_t&>();
            if (*m_p == '}') {
                ++m_p;
                return out;
            }
            for (;;) {
                std::string name = string();
                ++m_p; // ':'
                members.emplace(std::move(name), value());
                if (*m_p++ == '}')
                    return out;
            }
        }
        case '[': {
            ++m_p;
            Json out = Json::array();
            auto& items = out.get_ref<Json::array_t&>();
            if (*m_p == ']') {
                ++m_p;
                return out;
            }
            for (;;) {
                items.push_back(value());
                if (*m_p++ == ']')
                    return out;
            }
        }
        case '"':
            return Json(string());
        case 't':
            m_p += 4;
            return Json(true);
        case 'f':
            m_p += 5;
            return Json(false);
        case 'n':
            m_p += 4;
            return Json(nullptr);
        default: {
            const char* const from = m_p;
            while (isDigit(*m_p) || *m_p == '-' || *m_p == '+' || *m_p == '.' || *m_p == 'e' || *m_p == 'E')
                ++m_p;
            return json::exactNumber(std::string_view(from, size_t(m_p - from)));
        }
        }
    }

private:
    std::string string() {
        const char* p = ++m_p;
        // Found first, so a long text is copied once into memory of its size.
        const char* close = p;
        for (;;) {
            close = json::findEscape(close, m_end);
            if (*close == '"')
                break;
            close += close[1] == 'u' ? 6 : 2;
        }
        std::string out;
        out.reserve(size_t(close - p));
        for (;;) {
            const char* const q = json::findEscape(p, close + 1);
            out.append(p, size_t(q - p));
            if (*q == '"') {
                m_p = q + 1;
                return out;
            }
            switch (q[1]) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u':
                out.push_back(char(hexDigit(q[4]) * 16 + hexDigit(q[5])));
                p = q + 6;
                continue;
            default: // '"', '\\'
                out.push_back(q[1]);
            }
            p = q + 2;
        }
    }

    const char* m_p;
    const char* const m_end;
};

} // namespace

namespace {

// Where a later piece of the array may start: a chat object as the writer writes it, right
// after the comma that ends the chat before. The pattern may also begin an object inside a
// chat (a message with a title member); the pieces' ends tell, below.
constexpr std::string_view ChatStart = ",{\"title\":";

} // namespace

bool scanChatsInPieces(std::string_view text, int maxNesting, std::vector<ChatSpan>& out, int pieces) {
    out.clear();
    Scanner first(text, maxNesting);
    if (!first.opening())
        return false;
    // Each piece is checked by a thread of its own from a guessed start; a piece counts only when
    // the piece before it ended exactly where it started, so every element is checked once, from
    // where the one before it ended, as one pass over the whole would.
    std::vector<size_t> starts{first.offset()};
    for (int k = 1; k < pieces; ++k) {
        const size_t from = std::max(starts.back() + 1, text.size() / size_t(pieces) * size_t(k));
        const size_t at = from < text.size() ? text.find(ChatStart, from) : std::string_view::npos;
        if (at == std::string_view::npos)
            break;
        starts.push_back(at + 1);
    }
    struct Piece {
        std::vector<ChatSpan> spans;
        Scanner::Ended ended = Scanner::Ended::Bad;
        size_t stop = 0;
        std::exception_ptr failure; // a failure to allocate, passed on from its thread
    };
    std::vector<Piece> done(starts.size());
    const auto checkPiece = [&](size_t k) {
        Scanner scanner(text, maxNesting);
        scanner.moveTo(starts[k]);
        const size_t* until = k + 1 < starts.size() ? &starts[k + 1] : nullptr;
        if (k == 0 && scanner.offset() < text.size() && text[scanner.offset()] == ']')
            done[k].ended = scanner.finishHere() ? Scanner::Ended::Done : Scanner::Ended::Bad;
        else
            done[k].ended = scanner.elements(done[k].spans, until);
        done[k].stop = scanner.offset();
    };
    const auto check = [&](size_t k) noexcept {
        try {
            checkPiece(k);
        } catch (...) {
            done[k].failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t k = 1; k < starts.size(); ++k)
            threads.emplace_back(check, k);
    } catch (const std::system_error&) {
        // Fewer threads: the pieces not started are checked below, in order.
    }
    check(0);
    for (std::thread& t : threads)
        t.join();
    for (size_t k = threads.size() + 1; k < starts.size(); ++k)
        check(k);
    for (size_t k = 0; k < done.size(); ++k) {
        Piece& piece = done[k];
        if (piece.failure)
            std::rethrow_exception(piece.failure);
        out.insert(out.end(), std::make_move_iterator(piece.spans.begin()),
                   std::make_move_iterator(piece.spans.end()));
        if (piece.ended != Scanner::Ended::Until)
            return piece.ended == Scanner::Ended::Done;
        if (piece.stop != starts[k + 1]) {
            // The next piece's start lay inside an element: the rest is checked from here.
            Scanner rest(text, maxNesting);
            rest.moveTo(piece.stop);
            return rest.elements(out, nullptr) == Scanner::Ended::Done;
        }
    }
    return false;
}

bool scanChats(std::string_view text, int maxNesting, std::vector<ChatSpan>& out) {
    // Below this one thread checks it in a few milliseconds.
    constexpr size_t PiecesFrom = size_t(16) << 20;
    if (text.size() < PiecesFrom) {
        out.clear();
        return Scanner(text, maxNesting).chats(out);
    }
    return scanChatsInPieces(text, maxNesting, out, 4);
}

Json read(std::string_view text) {
    return Reader(text).value();
}

} // namespace written
