#pragma once

#include "platform/Json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Identities of a chat's messages, kept in one chat member (never in the message objects,
// which travel to the service whole), one entry per message in order:
//
//   "messageIds": ".3.Ab3_x9Qe0k2Lm…"
//
// An entry is 8 characters of a random identity and 4 of a check of the message's written
// text, from [0-9A-Za-z_-]; ".n." stands for n messages without one (those of a file written
// before identities), which are known by their text and how many equal ones come before them.
// The check tells when another writer (an earlier release keeps the member as it is) changed
// the messages under the entries: such a list is not trusted.
namespace messageIds {

inline constexpr const char* Member = "messageIds";
inline constexpr size_t IdChars = 8;
inline constexpr size_t EntryChars = 12;

// One message's entry; all zero for a message without an identity.
using Entry = std::array<char, EntryChars>;
inline constexpr Entry None{};
inline bool isNone(const Entry& e) {
    return e[0] == 0;
}

// The same on every machine: the check is written to the file and read on the other one.
uint64_t portableHash(std::string_view text);

// A new identity for a message of this written text.
Entry make(std::string_view writtenText);
// The entry's check matches this written text.
bool matches(const Entry& e, std::string_view writtenText);

// The entries of a member holding exactly count of them, each identity once; nullopt for an
// absent member as for a malformed one (tell them apart with the member itself).
std::optional<std::vector<Entry>> parse(const Json* member, size_t count);
std::string format(const std::vector<Entry>& entries);
bool anyId(const std::vector<Entry>& entries);

} // namespace messageIds
