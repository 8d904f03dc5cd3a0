#pragma once

#include "chatview/Element.h"

#include <string_view>

// A height guess's figures (UTF-16 units, line feeds apart) of a message's text, counted without
// decoding it. A very long text shows its first part only: no more is counted.
namespace textStats {

// The text as UTF-8.
TextStats ofUtf8(std::string_view text);
// The "content" string of one message object as the chat file's writer writes it (JSON, its
// escapes unread): the same figures as ofUtf8 of the decoded text, without making it.
TextStats ofWrittenMessage(std::string_view messageJson);

} // namespace textStats
