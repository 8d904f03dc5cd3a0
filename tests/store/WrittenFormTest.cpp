#include "store/WrittenForm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string described(const std::vector<written::ChatSpan>& spans) {
    std::string out;
    for (const written::ChatSpan& s : spans) {
        out += std::to_string(s.begin) + '-' + std::to_string(s.end) + (s.hasTitle ? " t" : " -") +
               std::to_string(s.titleBegin) + ':' + std::to_string(s.titleEnd) +
               (s.hasMessages ? " m" : " -") + std::to_string(s.arrayBegin) + ':' +
               std::to_string(s.arrayEnd) + (s.asWritten ? " w" : " p") + " [";
        for (const size_t at : s.starts)
            out += std::to_string(at) + ',';
        out += "] {";
        for (const written::MemberSpan& m : s.members)
            out += std::to_string(m.nameBegin) + ':' + std::to_string(m.valueEnd) + ',';
        out += "}\n";
    }
    return out;
}

// Chats of the writer's form, with what a guessed start of a piece may meet: messages and
// members that look like the start of a chat, a chat in the older form, one with blanks.
std::string chats(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        switch (i % 5) {
        case 0:
            out += R"({"title":"чат )" + std::to_string(i) +
                   R"(","messages":[{"role":"user","content":"a,{\"title\":b"}]})";
            break;
        case 1:
            // A message whose first member is a title: the pattern of a chat's start inside a chat.
            out +=
                R"({"title":"t","messages":[{"role":"user","content":"x"},{"title":"не чат","role":"assistant","content":"y"}]})";
            break;
        case 2:
            out += R"([{"role":"user","content":"старый вид"}])";
            break;
        case 3:
            out +=
                R"({"title":"с пробелом", "messages":[{"content":"z"}],"pinned":true,"extra":[{"title":1}]})";
            break;
        default:
            out += R"({"messages":[{"role":"user","content":"без названия"}]})";
        }
    }
    return out + "]";
}

} // namespace

// Checking a large file in pieces on several threads gives what one pass gives: the same chats,
// spans and forms, and the same refusal wherever the text stops being JSON of the file's shape.
TEST(WrittenFormTest, PiecesCheckedAtOnceGiveTheResultOfOnePass) {
    const std::string whole = chats(40);
    std::vector<std::string> texts{
        whole,
        "[]",
        "  [ ]  ",
        chats(1),
        chats(7),
        whole.substr(0, whole.size() - 1), // cut at its end
        whole.substr(0, whole.size() / 2), // cut in the middle
        whole + "x",                       // something after the array
        whole.substr(0, whole.size() * 3 / 4) + "}" + whole.substr(whole.size() * 3 / 4), // a fault inside
        "[] ,{\"title\":\"после конца\",\"messages\":[]}",
        "{\"title\":\"не массив\"}",
    };
    // A chat that breaks the shape in a later piece only.
    std::string late = whole;
    late.insert(late.rfind(R"({"title":"t")"), R"({"title":5},)");
    texts.push_back(late);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        std::vector<written::ChatSpan> one;
        const bool oneOk = written::scanChatsInPieces(text, 1000, one, 1);
        for (int pieces = 2; pieces <= 9; ++pieces) {
            SCOPED_TRACE(pieces);
            std::vector<written::ChatSpan> got;
            const bool ok = written::scanChatsInPieces(text, 1000, got, pieces);
            EXPECT_EQ(ok, oneOk);
            if (ok) {
                EXPECT_EQ(described(got), described(one));
            }
        }
    }
    // One pass is the scanner as it has always been.
    std::vector<written::ChatSpan> spans, inPieces;
    ASSERT_TRUE(written::scanChats(whole, 1000, spans));
    ASSERT_TRUE(written::scanChatsInPieces(whole, 1000, inPieces, 4));
    EXPECT_EQ(spans.size(), 40u);
    EXPECT_EQ(described(inPieces), described(spans));
}

// The nesting limit holds in every piece as in one pass.
TEST(WrittenFormTest, PiecesKeepTheNestingLimit) {
    const std::string deep = std::string(30, '[') + std::string(30, ']');
    const std::string text =
        chats(10).insert(1, R"({"title":"глубоко","messages":[{"content":)" + deep + "}]},");
    for (const int limit : {5, 40}) {
        SCOPED_TRACE(limit);
        std::vector<written::ChatSpan> one, got;
        const bool oneOk = written::scanChatsInPieces(text, limit, one, 1);
        EXPECT_EQ(oneOk, limit == 40);
        for (int pieces = 2; pieces <= 5; ++pieces)
            EXPECT_EQ(written::scanChatsInPieces(text, limit, got, pieces), oneOk);
    }
}
