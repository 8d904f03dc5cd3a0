/*
 * Makes, checks, reads and writes the entries that identify messages: a random identity followed
 * by a check computed from the message's text. make and matches share the same check, so an entry
 * can be tested against a text later, while format and parse turn a chat's entries into one string
 * and back. No state is kept here; keeping identities unique within a chat is left to the caller
 * of make.
 */
#include "store/MessageIds.h"

#include <QRandomGenerator>
#include <cstring>
#include <unordered_set>

namespace messageIds {

namespace {

// 64 characters, six bits each. Their order is part of the written form, and '.' must stay out,
// since it opens a run in parse.
constexpr char Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_-";

bool inAlphabet(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// Folds the high bits down, because the check is cut from the low end of the hash.
uint64_t finish(uint64_t h) {
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Lowest six bits first: 75 is 1 * 64 + 11, so two characters give "B1".
void putBits(char* out, size_t n, uint64_t bits) {
    for (size_t i = 0; i < n; ++i) {
        out[i] = Alphabet[bits & 63];
        bits >>= 6;
    }
}

void putCheck(Entry& e, std::string_view text) {
    putBits(e.data() + IdChars, EntryChars - IdChars, portableHash(text));
}

// Compares the first eight characters only, and an Entry must have at least that many.
uint64_t idKey(const Entry& e) {
    uint64_t k = 0;
    std::memcpy(&k, e.data(), sizeof k);
    return k;
}

} // namespace

// The result ends up in the written entries, so any change to the steps or constants would make
// existing checks fail. The length in the seed separates texts that differ only in trailing zero
// bytes.
uint64_t portableHash(std::string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    // Bytes put together by hand, so every byte order gives the same words.
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w = 0;
        for (size_t k = 0; k < 8; ++k)
            w |= uint64_t(uint8_t(text[i + k])) << (8 * k);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    uint64_t w = 0;
    for (size_t k = 0; i + k < text.size(); ++k)
        w |= uint64_t(uint8_t(text[i + k])) << (8 * k);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    return finish(h);
}

Entry make(std::string_view writtenText) {
    Entry e;
    putBits(e.data(), IdChars, QRandomGenerator::system()->generate64());
    putCheck(e, writtenText);
    return e;
}

bool matches(const Entry& e, std::string_view writtenText) {
    Entry expected = e;
    putCheck(expected, writtenText);
    return expected == e;
}

// All or nothing: entries belong to messages by position, so a list that is damaged or covers
// another number of messages is refused whole.
std::optional<std::vector<Entry>> parse(const Json* member, size_t count) {
    if (!member || !member->is_string())
        return std::nullopt;
    const std::string& s = member->get_ref<const std::string&>();
    std::vector<Entry> out;
    out.reserve(count);
    std::unordered_set<uint64_t> seen;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '.') {
            // A run of messages without identities; never longer than what is left to cover,
            // so a hostile count costs nothing.
            size_t n = 0, j = i + 1;
            // Stopping once n passes count also keeps it from overflowing: with count 20, ".300."
            // stops at 30, finds a digit where '.' should be and is refused.
            while (j < s.size() && s[j] >= '0' && s[j] <= '9' && n <= count)
                n = n * 10 + size_t(s[j++] - '0');
            if (j == i + 1 || j >= s.size() || s[j] != '.' || n == 0 || n > count - out.size())
                return std::nullopt;
            out.insert(out.end(), n, None);
            i = j + 1;
            continue;
        }
        if (s.size() - i < EntryChars || out.size() >= count)
            return std::nullopt;
        Entry e;
        for (size_t k = 0; k < EntryChars; ++k) {
            if (!inAlphabet(s[i + k]))
                return std::nullopt;
            e[k] = s[i + k];
        }
        if (!seen.insert(idKey(e)).second)
            return std::nullopt;
        out.push_back(e);
        i += EntryChars;
    }
    if (out.size() != count)
        return std::nullopt;
    return out;
}

// Entries have a fixed length and need no separator; an entry, three messages without one and
// another entry become the first, ".3." and the second.
std::string format(const std::vector<Entry>& entries) {
    std::string out;
    out.reserve(entries.size() * EntryChars);
    for (size_t i = 0; i < entries.size();) {
        if (!isNone(entries[i])) {
            out.append(entries[i].data(), EntryChars);
            ++i;
            continue;
        }
        size_t j = i;
        while (j < entries.size() && isNone(entries[j]))
            ++j;
        out += '.';
        out += std::to_string(j - i);
        out += '.';
        i = j;
    }
    return out;
}

bool anyId(const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        if (!isNone(e))
            return true;
    return false;
}

} // namespace messageIds
