#pragma once

#include "store/Chat.h"

#include <QString>
#include <optional>

// What one chat asks with instead of the global settings. Kept in the chat object's member
// "settings", holding only what was set; a chat on the global settings has no such member.
struct ChatSettings {
    static constexpr const char* MemberName = "settings";

    std::optional<QString> connection;
    std::optional<QString> model;
    std::optional<double> temperature;
    std::optional<QString> systemPrompt;
    // Only the last this many messages go with a question; nothing: the whole history.
    std::optional<int> historyLimit;

    bool empty() const { return !connection && !model && !temperature && !systemPrompt && !historyLimit; }
    bool operator==(const ChatSettings&) const = default;

    // A member of the wrong type, as a hand-edited file may hold, reads as not set.
    static ChatSettings of(const Chat& chat);
    // Replaces the chat's member (removes it when nothing is set).
    static void store(Chat& chat, const ChatSettings& settings);
};
