// The fast reader and writer against the library's own parser and compact writer: same trees,
// same text, same failures.
#include "platform/Json.h"
#include "platform/UserError.h"

#include <gtest/gtest.h>
#include <random>

namespace {

std::string reference(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ours(const Json& v) {
    const QByteArray b = json::dump(v);
    return std::string(b.constData(), size_t(b.size()));
}

// What the library's parser makes of text: its compact text, or the failure we show for it.
std::string referenceParse(const std::string& text) {
    try {
        return reference(Json::parse(text));
    } catch (const Json::parse_error& e) {
        return "error at " + std::to_string(e.byte);
    } catch (const Json::exception&) {
        return "error";
    }
}

std::string oursParse(const std::string& text) {
    try {
        return reference(json::parse(QByteArray::fromStdString(text)));
    } catch (const UserError& e) {
        const QString m = e.message();
        const qsizetype at = m.indexOf(QStringLiteral("позиции "));
        return at < 0 ? std::string("error") : "error at " + m.mid(at + 8).chopped(1).toStdString();
    }
}

} // namespace

TEST(Json, ParsesLikeTheLibrary) {
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    const std::vector<std::string> cases = {
        R"([{"title":"Чат 1","messages":[{"role":"user","content":"Привет 🚀\n\t\"код\" \\ /"}]}])",
        R"({"a":1,"a":2,"b":3})",                          // a repeated name: first place, last value
        "[-0, -0.0, 0.0, 1.0, 1e2, 0.1, -5, 7]",           // integer and float kinds, signed zero
        "[18446744073709551615, -9223372036854775808]",    // the integer limits
        "[12345678901234567890123, -9223372036854775809]", // beyond them: floats
        R"(["\u0000x", "\ud83d\ude00", "\/", "\u00e9"])",
        R"(["\ud800"])",
        R"(["\udc00"])",
        R"(["\ud800\u0041"])", // lone surrogates
        "\xEF\xBB\xBF[1]",     // byte order mark
        " \n[1] \t",
        "[1,]",
        "[1] x",
        "",
        "5",
        "null",
        "\"s\"",
        "{\"k\":}",
        "[\"a\xC3\"]",
        "[\"\x01\"]", // invalid UTF-8, raw control character
        deep,         // deeper than the fast reader goes
    };
    for (const std::string& text : cases)
        EXPECT_EQ(oursParse(text), referenceParse(text)) << text.substr(0, 80);
}

TEST(Json, WritesLikeTheLibrary) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls.push_back(char(c));
    controls += "\x7F\"\\/";
    const std::vector<std::string> strings = {
        "",
        "plain",
        controls,
        "Русский текст, ёлка",
        "emoji 👨‍👩‍👧 🇷🇺",
        "\xF0\x9F\x98\x80",
        // Invalid UTF-8: a stray continuation, a cut sequence, overlong forms, a surrogate, too high.
        "a\x80z",
        "a\xD0",
        "\xE2\x82",
        "\xC0\x80",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF5",
        "ok \xFF then ok ёж",
    };
    for (const std::string& s : strings) {
        const Json v = s;
        EXPECT_EQ(ours(v), reference(v)) << s;
        Json obj = Json::object();
        obj[s] = v;
        EXPECT_EQ(ours(obj), reference(obj)) << s;
    }
    const Json mixed =
        Json::parse(R"({"n":[0,-1,18446744073709551615,-9223372036854775808,0.1,1e300,-0.0,2.5],
        "b":[true,false,null],"e":{},"a":[],"nested":{"x":[{"y":"z"}]}})");
    EXPECT_EQ(ours(mixed), reference(mixed));
    EXPECT_EQ(ours(Json(std::nan(""))), reference(Json(std::nan(""))));
}

TEST(Json, WritesRandomTextLikeTheLibrary) {
    // Seeded bytes of every kind, mostly valid text with some broken sequences.
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {"a", " ",    "\n",   "\"",       "\\",       "\x01", "ж", "€",
                                             "😀", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\x7F", "/"};
    Json chats = Json::array();
    for (int i = 0; i < 300; ++i) {
        std::string s;
        const int n = int(rng() % 40);
        for (int k = 0; k < n; ++k)
            s += pieces[rng() % pieces.size()];
        chats.push_back({{"role", "user"}, {"content", s}});
    }
    EXPECT_EQ(ours(chats), reference(chats));
    // Text that is valid reads back as the same tree.
    const Json clean = Json::parse(R"([{"role":"user","content":"Привет\n\"мир\" 😀"},{"k":[1,2.5,null]}])");
    EXPECT_EQ(json::parse(json::dump(clean)), clean);
}

TEST(Json, RefusesDeepNestingWhenAsked) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        std::string expected; // empty: parses
    };
    const std::vector<Case> cases = {
        {nested(1000), ""},
        {nested(1001), "Неверный JSON: вложенность глубже 1000 уровней в позиции 1001."},
        {nested(1030), "Неверный JSON: вложенность глубже 1000 уровней в позиции 1001."},
        {R"([{"a":)" + nested(999) + "}]", "Неверный JSON: вложенность глубже 1000 уровней в позиции 1005."},
        // Brackets inside strings do not count; invalid text deep inside still fails as too deep.
        {"[\"" + std::string(2000, '[') + "\"]", ""},
        {nested(1001).substr(0, 1500), "Неверный JSON: вложенность глубже 1000 уровней в позиции 1001."},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            json::parse(QByteArray::fromStdString(c.text), 1000);
        } catch (const UserError& e) {
            got = e.message().toStdString();
        }
        EXPECT_EQ(got, c.expected) << c.text.substr(0, 40);
    }
    EXPECT_NO_THROW(json::parse(QByteArray::fromStdString(nested(1030))));
}

TEST(Json, ANumberBeyondTheRangeOfDoublesFailsAtItsPosition) {
    // The library's parser names no position for it.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"[1E400]", "Неверный JSON: число вне допустимого диапазона в позиции 6."},
             {R"({"a":[1, -1e999]})", "Неверный JSON: число вне допустимого диапазона в позиции 15."},
         }) {
        std::string got;
        try {
            json::parse(QByteArray::fromStdString(text));
        } catch (const UserError& e) {
            got = e.message().toStdString();
        }
        EXPECT_EQ(got, expected) << text;
    }
}

TEST(Json, ReadingNumbersExactlyFailsWhereTheLibraryFails) {
    // The general reader is given the numbers as "0" and lone surrogates as U+FFFD; text that
    // is not JSON must still fail at the same place.
    const std::vector<std::string> cases = {
        "[1.5.3]",
        "[1e5e5]",
        "[1e5E]",
        "[1 2]",
        "[0123]",
        "[-01]",
        "[1true]",
        "[1\"a\"]",
        "[--1]",
        "[+1]",
        "[.5]",
        "[1.]",
        "[1e]",
        "[-]",
        "{1:2}",
        "{\"a\":1 \"b\":2}",
        "[1,2",
        "[12345678901234567890123,",
        "[\"\\ud800\" 5]",
        "[\"\\ud800\\u12\"]",
        "[\"a\x01\", 7]",
        "[1]]",
        "[1e400,]",
        "[0.1x]",
        "[tru1]",
    };
    for (const std::string& text : cases) {
        std::string got = "parsed";
        try {
            json::parse(QByteArray::fromStdString(text), json::ParseOptions{0, true, true});
        } catch (const UserError& e) {
            const QString m = e.message();
            got = "error at " + m.mid(m.indexOf(QStringLiteral("позиции ")) + 8).chopped(1).toStdString();
        }
        // The library refuses the same text with lone surrogates repaired and numbers as 0.
        std::string reference = text;
        for (size_t at = reference.find("\\ud800"); at != std::string::npos; at = reference.find("\\ud800"))
            reference.replace(at + 2, 4, "fffd");
        for (size_t at = reference.find("1e400"); at != std::string::npos; at = reference.find("1e400"))
            reference.replace(at, 5, "    0");
        EXPECT_EQ(got, referenceParse(reference)) << text;
    }
    // Valid text: the same tree from both readers (the general one behind a byte order mark),
    // and numbers written back as they were.
    const std::string numbers =
        R"({"a":[0,-0,1.0,1E5,0.1,-7,1e400,123456789012345678901234567890,"1e5"],"b":{"c":-0.0}})";
    for (const std::string& start : {std::string(), std::string("\xEF\xBB\xBF")}) {
        const json::Parsed p =
            json::parse(QByteArray::fromStdString(start + numbers), json::ParseOptions{0, true, false});
        EXPECT_EQ(ours(p.value), numbers);
        EXPECT_EQ(json::typeName(p.value["a"][6]), QStringLiteral("число"));
        EXPECT_TRUE(p.value["a"][0].is_number_unsigned()) << "a number spelled as written stays a number";
    }
}
