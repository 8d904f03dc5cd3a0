#include "view/TextStatsOf.h"

#include "chatview/ConversationView.h"

#include <algorithm>
#include <cstring>

namespace textStats {

namespace {

// Three bytes at most make a unit.
constexpr size_t CountedBytes = size_t(ConversationView::CollapsedChars) * 3;

struct Counts {
    qsizetype units = 0, feeds = 0, returns = 0;

    void byte(unsigned char b) {
        units += (b & 0xC0) != 0x80; // a character starts here
        units += b >= 0xF0;          // beyond the basic plane: two units
        feeds += b == '\n';
        returns += b == '\r';
    }
    // byte() over each byte of the run, in a loop without branches.
    void run(std::string_view bytes) {
        qsizetype u = 0, f = 0, r = 0;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            u += ((b & 0xC0) != 0x80) + (b >= 0xF0);
            f += b == '\n';
            r += b == '\r';
        }
        units += u;
        feeds += f;
        returns += r;
    }
    TextStats stats() const {
        TextStats st;
        st.paragraphs = int(std::min<qsizetype>(feeds + 1, 1 << 30));
        st.chars = units - feeds - returns;
        return st;
    }
};

int hexValue(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v *= 16;
        if (c >= '0' && c <= '9')
            v += c - '0';
        else if (c >= 'a' && c <= 'f')
            v += c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v += c - 'A' + 10;
        else
            return -1;
    }
    return v;
}

} // namespace

TextStats ofUtf8(std::string_view text) {
    Counts c;
    c.run(text.substr(0, std::min(text.size(), CountedBytes)));
    return c.stats();
}

TextStats ofWrittenMessage(std::string_view messageJson) {
    // The writer writes names as they are, so the name with its quotes and colon is found as
    // written; inside a string value its quotes would be escaped.
    static constexpr std::string_view Name = "\"content\":\"";
    const size_t at = messageJson.find(Name);
    if (at == std::string_view::npos)
        return {};
    Counts c;
    size_t i = at + Name.size();
    const size_t stop = std::min(messageJson.size(), i + CountedBytes);
    // The bytes up to the next quote or escape are counted in one run: a chat that opens
    // counts thousands of its last messages at once. A quote found may be an escaped one.
    size_t runEnd = 0;
    while (i < stop) {
        const char* const from = messageJson.data() + i;
        if (runEnd < i) {
            const auto* quote = static_cast<const char*>(std::memchr(from, '"', stop - i));
            runEnd = quote ? size_t(quote - messageJson.data()) : stop;
        }
        const auto* escape = static_cast<const char*>(std::memchr(from, '\\', runEnd - i));
        const size_t plainEnd = escape ? size_t(escape - messageJson.data()) : runEnd;
        c.run(std::string_view(from, plainEnd - i));
        i = plainEnd;
        if (!escape)
            break;
        const char e = i + 1 < messageJson.size() ? messageJson[i + 1] : '\0';
        if (e == 'u') {
            // One UTF-16 unit, whatever it is; a pair of escapes makes one character of two.
            const int v = hexValue(messageJson.substr(i + 2, 4));
            c.units += 1;
            c.feeds += v == '\n';
            c.returns += v == '\r';
            i += 6;
        } else {
            c.byte(e == 'n'   ? '\n'
                   : e == 'r' ? '\r'
                   : e == 't' ? '\t'
                   : e == 'b' ? '\b'
                   : e == 'f' ? '\f'
                              : e);
            i += 2;
        }
    }
    return c.stats();
}

} // namespace textStats
