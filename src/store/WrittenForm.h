#pragma once

#include "platform/Json.h"

#include <cstddef>
#include <string_view>
#include <vector>

// The chat file in the form our writer writes it: compact, strings escaped only where they
// must be (and then in one way), every object's names different. Such text is written back
// as it is, and read without a general parser.
namespace written {

// A chat member besides the title and the messages: its name (quotes included, no escape in
// it) and its value, as offsets into the text.
struct MemberSpan {
    size_t nameBegin = 0, nameEnd = 0, valueBegin = 0, valueEnd = 0;
};

// Where one element of the file's chat array lies, as offsets into the text.
struct ChatSpan {
    size_t begin = 0, end = 0; // the whole element
    bool hasTitle = false;
    size_t titleBegin = 0, titleEnd = 0; // the title's string, quotes included
    bool hasMessages = false;
    size_t arrayBegin = 0, arrayEnd = 0; // the messages array, brackets included
    std::vector<size_t> starts;          // each message's start, relative to arrayBegin
    std::vector<MemberSpan> members;     // the other members, in the order written
    // The messages array and the other members' values are exactly what the writer writes for
    // them (a repeated or escaped name is read by the parser).
    bool asWritten = true;
};

// Splits valid UTF-8 text into its chats, checking that it is JSON of the chat file's shape
// (an array of objects or of arrays, the messages objects) nested no deeper than maxNesting.
// False when it is not, or is in a shape the general reading must judge: that reading then
// names the fault. Never throws but on a failure to allocate.
bool scanChats(std::string_view text, int maxNesting, std::vector<ChatSpan>& out);
// The same, the text checked in up to `pieces` parts at once, each on a thread of its own (what
// scanChats does with a large text); the result is always the one of a single pass.
bool scanChatsInPieces(std::string_view text, int maxNesting, std::vector<ChatSpan>& out, int pieces);

// Reads one value of text in the written form (checked before); numbers keep their spelling.
Json read(std::string_view text);

} // namespace written
