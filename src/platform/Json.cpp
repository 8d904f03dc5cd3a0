#include "platform/Json.h"

#include "platform/UserError.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <simdjson.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

namespace {

// Marks a binary value as the text of a number. No JSON text gives a binary value, so one of
// these is always a number that was read.
constexpr std::uint64_t NumberTextSubtype = 0x4e554d; // "NUM"

bool isNumberText(const Json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == NumberTextSubtype;
}

using Writer = nlohmann::detail::serializer<Json>;

} // namespace

QString typeName(const Json& v) {
    if (isNumberText(v))
        return QStringLiteral("число");
    switch (v.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::object:
        return QStringLiteral("объект");
    case Json::value_t::array:
        return QStringLiteral("массив");
    case Json::value_t::string:
        return QStringLiteral("строка");
    case Json::value_t::boolean:
        return QStringLiteral("логическое значение");
    case Json::value_t::binary:
        return QStringLiteral("двоичные данные");
    case Json::value_t::discarded:
        return QStringLiteral("пропущенное значение");
    default:
        return QStringLiteral("число");
    }
}

// Sixteen bytes at a time where the processor allows.
const char* findEscape(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);
        const __m128i hit =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\')
            return p;
    }
    return end;
}

namespace {

// --- Scanning ------------------------------------------------------------------------------

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the JSON number that starts at p, or nullptr when the text there is not one. The
// same tokens as the library's reader makes: "01" is the number 0 followed by the number 1.
const char* numberEnd(const char* p, const char* end) {
    if (p != end && *p == '-')
        ++p;
    if (p == end || !isDigit(*p))
        return nullptr;
    if (*p++ != '0')
        while (p != end && isDigit(*p))
            ++p;
    if (p != end && *p == '.') {
        if (++p == end || !isDigit(*p))
            return nullptr;
        while (p != end && isDigit(*p))
            ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        if (++p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return nullptr;
        while (p != end && isDigit(*p))
            ++p;
    }
    return p;
}

// The UTF-16 code unit of the escape "\uXXXX" at p, or -1 when there is none.
int escapedUnit(const char* p, const char* end) {
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return -1;
    int unit = 0;
    for (int i = 2; i < 6; ++i) {
        const char c = p[i];
        const int digit = isDigit(c)             ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHigh(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Walks JSON text as the readers split it: the numbers outside strings in order and, when
// asked, the lone surrogate escapes inside them. The walk ends at the first place where the
// text cannot be JSON, since the readers fail there too (or just after, reading nothing more).
class TextWalk {
public:
    TextWalk(const char* begin, const char* end, bool findLoneSurrogates)
        : m_begin(begin), m_p(begin), m_end(end), m_findLone(findLoneSurrogates) {}

    // The next number's text; empty at the end of the walk.
    std::string_view nextNumber() {
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                skipString();
            } else if (c == '-' || isDigit(c)) {
                const char* const e = numberEnd(m_p, m_end);
                // Only white space or a bracket or comma may follow a number in JSON.
                if (!e || (e != m_end && !std::strchr(" \t\r\n,]}", *e)))
                    break;
                const std::string_view text(m_p, size_t(e - m_p));
                m_p = e;
                return text;
            } else {
                ++m_p;
            }
        }
        m_p = m_end;
        return {};
    }

    // Offsets of the four hex digits of each lone surrogate escape passed so far.
    const std::vector<size_t>& loneSurrogates() const { return m_lone; }

private:
    void skipString() {
        const char* p = m_p + 1;
        while (p < m_end) {
            p = findEscape(p, m_end);
            if (p == m_end)
                break;
            if (*p == '"') {
                ++p;
                break;
            }
            if (*p != '\\') { // a control character: the readers fail here
                ++p;
                continue;
            }
            if (m_findLone) {
                const int unit = escapedUnit(p, m_end);
                if (isHigh(unit) && isLow(escapedUnit(p + 6, m_end))) {
                    p += 12;
                    continue;
                }
                if (isHigh(unit) || isLow(unit)) {
                    m_lone.push_back(size_t(p + 2 - m_begin));
                    p += 6;
                    continue;
                }
            }
            p += m_end - p >= 2 ? 2 : 1;
        }
        m_p = p;
    }

    const char* const m_begin;
    const char* m_p;
    const char* const m_end;
    const bool m_findLone;
    std::vector<size_t> m_lone;
};

// --- Reading -------------------------------------------------------------------------------
// The chat file runs to tens of megabytes, and the general parser reads it byte by byte. A
// SIMD parser validates and splits it several times faster; its tree is then copied into ours.
// Whatever it rejects or reads differently is handed to the general parser, which gives the
// result or the failure with its position exactly as before.

struct NotFast {};

// What the copy of the SIMD parser's tree needs beside the tree.
struct FastCopy {
    FastCopy(const QByteArray& utf8, const ParseOptions& options)
        : maxNesting(options.maxNesting), exactNumbers(options.exactNumbers),
          walk(utf8.constData(), utf8.constData() + utf8.size(), false) {}

    // The text of the number at index i of the tree (in the order of the text). Asked for in
    // rising order, and only for the few numbers whose value may not give back their text.
    std::string_view numberText(size_t i) {
        while (walked <= i) {
            last = walk.nextNumber();
            ++walked;
            if (last.empty())
                throw NotFast{};
        }
        return last;
    }

    const int maxNesting;
    const bool exactNumbers;
    size_t numbers = 0; // numbers met in the tree so far
private:
    TextWalk walk;
    size_t walked = 0;
    std::string_view last;
};

// level: the nesting level of e if it is an array or an object (the root's is 1).
Json fromDom(simdjson::dom::element e, int level, FastCopy& copy) {
    using Type = simdjson::dom::element_type;
    const Type type = e.type();
    if ((type == Type::ARRAY || type == Type::OBJECT) && copy.maxNesting > 0 && level > copy.maxNesting)
        throw NotFast{}; // the scan below names the place
    switch (type) {
    case Type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = e.get_array().value_unsafe();
        items.reserve(array.size());
        for (simdjson::dom::element item : array)
            items.push_back(fromDom(item, level + 1, copy));
        return out;
    }
    case Type::OBJECT: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        const simdjson::dom::object object = e.get_object().value_unsafe();
        // A repeated name keeps its first place and its last value, as the general parser does.
        for (simdjson::dom::key_value_pair member : object)
            members[std::string(member.key)] = fromDom(member.value, level + 1, copy);
        return out;
    }
    case Type::STRING:
        return Json(std::string(e.get_string().value_unsafe()));
    case Type::INT64: {
        const size_t index = copy.numbers++;
        // Non-negative integers are unsigned numbers in our tree, as the general parser makes them.
        const int64_t v = e.get_int64().value_unsafe();
        // Any other integer's value gives back its text; a zero may have been "-0".
        if (v == 0 && copy.exactNumbers)
            return exactNumber(copy.numberText(index));
        return v < 0 ? Json(v) : Json(uint64_t(v));
    }
    case Type::UINT64:
        ++copy.numbers;
        return Json(e.get_uint64().value_unsafe());
    case Type::DOUBLE: {
        const size_t index = copy.numbers++;
        if (copy.exactNumbers)
            return exactNumber(copy.numberText(index));
        return Json(e.get_double().value_unsafe());
    }
    case Type::BOOL:
        return Json(e.get_bool().value_unsafe());
    case Type::NULL_VALUE:
        return Json(nullptr);
    }
    throw NotFast{};
}

std::optional<Json> parseFast(const QByteArray& utf8, const ParseOptions& options) {
    // A UTF-8 byte order mark is skipped by the general parser only.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(utf8.constData(), size_t(utf8.size())).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        FastCopy copy(utf8, options);
        return fromDom(root, 1, copy);
    } catch (const NotFast&) {
        return std::nullopt;
    }
}

// Builds the general parser's tree as the library does, except that numbers take their text
// from the list of the text's numbers, and that a failure is kept with its position instead of
// thrown, so every failure, also a number out of range, can name its place.
class TreeBuilder {
public:
    TreeBuilder(Json& root, const std::vector<std::string_view>* numberTexts)
        : m_tree(root, false), m_texts(numberTexts) {}

    bool null() { return m_tree.null(); }
    bool boolean(bool v) { return m_tree.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return fromText() ? m_done : m_tree.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) {
        return fromText() ? m_done : m_tree.number_unsigned(v);
    }
    bool number_float(Json::number_float_t v, const std::string& s) {
        return fromText() ? m_done : m_tree.number_float(v, s);
    }
    bool string(std::string& s) { return m_tree.string(s); }
    bool binary(Json::binary_t& b) { return m_tree.binary(b); }
    bool start_object(std::size_t n) { return m_tree.start_object(n); }
    bool key(std::string& s) { return m_tree.key(s); }
    bool end_object() { return m_tree.end_object(); }
    bool start_array(std::size_t n) { return m_tree.start_array(n); }
    bool end_array() { return m_tree.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        m_errorAt = position;
        m_outOfRange = e.id == 406;
        return false;
    }

    std::size_t errorAt() const { return m_errorAt; }
    bool outOfRange() const { return m_outOfRange; }

private:
    // Adds the next number of the list to the tree; false when there is no list (or the list
    // ends, just before the parser fails).
    bool fromText() {
        if (!m_texts || m_next >= m_texts->size())
            return false;
        Json v = exactNumber((*m_texts)[m_next++]);
        switch (v.type()) {
        case Json::value_t::number_integer:
            m_done = m_tree.number_integer(v.get<Json::number_integer_t>());
            break;
        case Json::value_t::number_unsigned:
            m_done = m_tree.number_unsigned(v.get<Json::number_unsigned_t>());
            break;
        case Json::value_t::number_float:
            m_done = m_tree.number_float(v.get<Json::number_float_t>(), std::string());
            break;
        default:
            m_done = m_tree.binary(v.get_binary());
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_tree;
    const std::vector<std::string_view>* m_texts;
    size_t m_next = 0;
    bool m_done = true;
    std::size_t m_errorAt = 0;
    bool m_outOfRange = false;
};

// The general parser, on the text or on a copy of the same length in which each number is
// replaced by "0" at its end (after blanks) and each lone surrogate escape by "\ufffd": it
// takes every number then, and fails at the same places as on the text itself.
Parsed parseGeneral(const QByteArray& utf8, const ParseOptions& options) {
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    Parsed out;
    std::vector<std::string_view> numbers;
    std::string prepared;
    if (options.exactNumbers || options.replaceLoneSurrogates) {
        TextWalk walk(begin, end, options.replaceLoneSurrogates);
        for (std::string_view n = walk.nextNumber(); !n.empty(); n = walk.nextNumber())
            if (options.exactNumbers)
                numbers.push_back(n);
        if (!numbers.empty() || !walk.loneSurrogates().empty()) {
            prepared.assign(begin, end);
            for (std::string_view n : numbers) {
                char* const at = prepared.data() + (n.data() - begin);
                std::fill(at, at + n.size() - 1, ' ');
                at[n.size() - 1] = '0';
            }
            for (size_t at : walk.loneSurrogates())
                prepared.replace(at, 4, "fffd");
            out.replacedSurrogates = !walk.loneSurrogates().empty();
        }
    }
    TreeBuilder builder(out.value, options.exactNumbers ? &numbers : nullptr);
    const bool ok = prepared.empty() ? Json::sax_parse(begin, end, &builder)
                                     : Json::sax_parse(prepared.cbegin(), prepared.cend(), &builder);
    if (!ok) {
        if (builder.outOfRange())
            throw UserError(QStringLiteral("Неверный JSON: число вне допустимого диапазона в позиции %1.")
                                .arg(builder.errorAt()));
        throw UserError(QStringLiteral("Неверный JSON: ошибка разбора в позиции %1.").arg(builder.errorAt()));
    }
    return out;
}

// Throws when arrays and objects nest deeper than maxNesting. A plain scan: exact for valid
// JSON, and whatever it says of invalid text, the parser refuses that anyway.
void checkNesting(const QByteArray& utf8, int maxNesting) {
    int depth = 0;
    bool inString = false;
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxNesting)
                throw UserError(QStringLiteral("Неверный JSON: вложенность глубже %1 уровней в позиции %2.")
                                    .arg(maxNesting)
                                    .arg(p - begin + 1));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// --- Writing -------------------------------------------------------------------------------
// The same text as the library's compact writer (non-ASCII kept as it is, control characters
// escaped, invalid UTF-8 replaced), several times faster on the long texts of a chat.

class FastWriter {
public:
    explicit FastWriter(std::string& out) : m_out(out) {}

    void value(const Json& v) {
        switch (v.type()) {
        case Json::value_t::object: {
            const auto& members = v.get_ref<const Json::object_t&>();
            m_out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : members) {
                if (!first)
                    m_out.push_back(',');
                first = false;
                string(name);
                m_out.push_back(':');
                value(member);
            }
            m_out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            const auto& items = v.get_ref<const Json::array_t&>();
            m_out.push_back('[');
            bool first = true;
            for (const Json& item : items) {
                if (!first)
                    m_out.push_back(',');
                first = false;
                value(item);
            }
            m_out.push_back(']');
            return;
        }
        case Json::value_t::string:
            string(v.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            m_out.append(v.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::null:
            m_out.append("null");
            return;
        case Json::value_t::number_integer:
            integer(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            integer(v.get<uint64_t>());
            return;
        case Json::value_t::binary:
            if (isNumberText(v)) {
                const auto& text = v.get_binary();
                m_out.append(reinterpret_cast<const char*>(text.data()), text.size());
                return;
            }
            writer().dump(v, false, false, 0);
            return;
        default:
            // Floating-point numbers and the rare kinds: the library's own text.
            writer().dump(v, false, false, 0);
        }
    }

    void string(const std::string& s) {
        if (!simdjson::validate_utf8(s.data(), s.size())) {
            // Invalid UTF-8: the library's writer replaces it in its own way.
            writer().dump(Json(s), false, false, 0);
            return;
        }
        m_out.reserve(m_out.size() + s.size() + 2);
        m_out.push_back('"');
        const char* p = s.data();
        const char* const end = p + s.size();
        for (;;) {
            const char* const q = findEscape(p, end);
            m_out.append(p, size_t(q - p));
            if (q == end)
                break;
            escape(static_cast<unsigned char>(*q));
            p = q + 1;
        }
        m_out.push_back('"');
    }

private:
    void escape(unsigned char c) {
        switch (c) {
        case '"':
            m_out.append("\\\"");
            return;
        case '\\':
            m_out.append("\\\\");
            return;
        case '\b':
            m_out.append("\\b");
            return;
        case '\f':
            m_out.append("\\f");
            return;
        case '\n':
            m_out.append("\\n");
            return;
        case '\r':
            m_out.append("\\r");
            return;
        case '\t':
            m_out.append("\\t");
            return;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            m_out.append(u, sizeof u);
        }
        }
    }

    template <typename T> void integer(T v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        m_out.append(buf, size_t(r.ptr - buf));
    }

    Writer& writer() {
        if (!m_writer)
            m_writer.emplace(nlohmann::detail::output_adapter<char>(m_out), ' ',
                             Json::error_handler_t::replace);
        return *m_writer;
    }

    std::string& m_out;
    std::optional<Writer> m_writer;
};

} // namespace

Parsed parse(const QByteArray& utf8, const ParseOptions& options) {
    // The SIMD parser refuses lone surrogates, so its tree never needs their repair.
    if (std::optional<Json> fast = parseFast(utf8, options))
        return {std::move(*fast), false};
    if (options.maxNesting > 0)
        checkNesting(utf8, options.maxNesting);
    return parseGeneral(utf8, options);
}

Json exactNumber(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        // An integer's text is the only spelling of its value, except "-0".
        if (text.starts_with('-')) {
            int64_t v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end && v != 0)
                return Json(v);
        } else {
            uint64_t v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end)
                return Json(v);
        }
    } else {
        double v = 0;
        const auto r = std::from_chars(begin, end, v);
        if (r.ec == std::errc() && r.ptr == end && std::isfinite(v)) {
            // Kept as a double when the writer spells it the same way ("0.1", "2.5", "1.0").
            std::string spelled;
            Writer(nlohmann::detail::output_adapter<char>(spelled), ' ').dump(Json(v), false, false, 0);
            if (spelled == text)
                return Json(v);
        }
    }
    return Json::binary(Json::binary_t::container_type(begin, end), NumberTextSubtype);
}

bool isValidUtf8(const char* data, size_t size) {
    return simdjson::validate_utf8(data, size);
}

void dumpTo(std::string& out, const Json& value) {
    FastWriter(out).value(value);
}

QByteArray dump(const Json& value) {
    std::string s;
    dumpTo(s, value);
    return QByteArray(s.data(), qsizetype(s.size()));
}

const Json& asObject(const Json& v) {
    if (!v.is_object())
        throw UserError(QStringLiteral("Неверный JSON: ожидался объект, а не %1.").arg(typeName(v)));
    return v;
}

const Json& asArray(const Json& v) {
    if (!v.is_array())
        throw UserError(QStringLiteral("Неверный JSON: ожидался массив, а не %1.").arg(typeName(v)));
    return v;
}

QString namedString(const Json& obj, const char* name, const QString& fallback) {
    auto it = asObject(obj).find(name);
    if (it == obj.end())
        return fallback;
    if (!it->is_string())
        throw UserError(QStringLiteral("Неверный JSON: член \"%1\" должен быть строкой, а не %2.")
                            .arg(QLatin1String(name), typeName(*it)));
    return toQ(it->get_ref<const std::string&>());
}

} // namespace json
