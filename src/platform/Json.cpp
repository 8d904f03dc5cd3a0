#include "platform/Json.h"

#include "platform/UserError.h"

#include <charconv>
#include <optional>
#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

QString typeName(const Json& v) {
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

namespace {

// --- Reading -------------------------------------------------------------------------------
// The chat file runs to tens of megabytes, and the general parser reads it byte by byte. A
// SIMD parser validates and splits it several times faster; its tree is then copied into ours.
// Whatever it rejects or reads differently is handed to the general parser, which gives the
// result or the failure with its position exactly as before.

struct NotFast {};

// level: the nesting level of e if it is an array or an object (the root's is 1).
Json fromDom(simdjson::dom::element e, int level, int maxNesting) {
    using Type = simdjson::dom::element_type;
    const Type type = e.type();
    if ((type == Type::ARRAY || type == Type::OBJECT) && maxNesting > 0 && level > maxNesting)
        throw NotFast{}; // the scan below names the place
    switch (type) {
    case Type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = e.get_array().value_unsafe();
        items.reserve(array.size());
        for (simdjson::dom::element item : array)
            items.push_back(fromDom(item, level + 1, maxNesting));
        return out;
    }
    case Type::OBJECT: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        const simdjson::dom::object object = e.get_object().value_unsafe();
        // A repeated name keeps its first place and its last value, as the general parser does.
        for (simdjson::dom::key_value_pair member : object)
            members[std::string(member.key)] = fromDom(member.value, level + 1, maxNesting);
        return out;
    }
    case Type::STRING:
        return Json(std::string(e.get_string().value_unsafe()));
    case Type::INT64: {
        // Non-negative integers are unsigned numbers in our tree, as the general parser makes them.
        const int64_t v = e.get_int64().value_unsafe();
        return v < 0 ? Json(v) : Json(uint64_t(v));
    }
    case Type::UINT64:
        return Json(e.get_uint64().value_unsafe());
    case Type::DOUBLE: {
        return Json(e.get_double().value_unsafe());
    }
    case Type::BOOL:
        return Json(e.get_bool().value_unsafe());
    case Type::NULL_VALUE:
        return Json(nullptr);
    }
    throw NotFast{};
}

std::optional<Json> parseFast(const QByteArray& utf8, int maxNesting) {
    // A UTF-8 byte order mark is skipped by the general parser only.
    if (utf8.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.parse(utf8.constData(), size_t(utf8.size())).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        return fromDom(root, 1, maxNesting);
    } catch (const NotFast&) {
        return std::nullopt;
    }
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

using Writer = nlohmann::detail::serializer<Json>;

// The first byte at or after p that a JSON string must escape (a control character, a quote
// or a backslash), or end. Sixteen bytes at a time where the processor allows.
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

Json parse(const QByteArray& utf8, int maxNesting) {
    if (std::optional<Json> fast = parseFast(utf8, maxNesting))
        return std::move(*fast);
    if (maxNesting > 0)
        checkNesting(utf8, maxNesting);
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::parse_error& e) {
        throw UserError(QStringLiteral("Неверный JSON: ошибка разбора в позиции %1.").arg(e.byte));
    } catch (const Json::exception&) {
        throw UserError(QStringLiteral("Неверный JSON."));
    }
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
