#pragma once

#include "store/Chat.h"
#include "store/MessageIds.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// Keeps each chat's "messageIds" member in step with its messages. Messages are only ever
// added and removed (never changed in place) all over the page, so rather than each of those
// places, this compares the messages with how they stood at the last stamp: a message still
// there keeps its entry, a new one gets a new identity, and one that comes back (a version shown
// again, a deletion undone) gets its old one. UI-thread only.
class MessageIdTracker {
public:
    // Brings every chat's member up to date; a chat seen for the first time takes the member it
    // holds (or none: its messages are known by their text).
    void stamp(const std::vector<ChatPtr>& chats);
    // The chat's messages and member were replaced together (a merge): take them as they are.
    void forget(const Chat* chat);
    // The chat's text was just decoded, nothing changed: its message objects stand for it now.
    void noteDecoded(const ChatPtr& chat);

private:
    struct Tracked {
        std::weak_ptr<Chat> chat;
        // How the messages stood: their text as read, or the objects.
        EncodedPtr encoded;
        std::vector<Message> messages;
        // Read from the member when first needed: until the messages change, nothing is.
        std::optional<std::vector<messageIds::Entry>> entries;
        // Entries of messages that left the chat, by their text's hash, the latest last.
        std::unordered_map<size_t, std::vector<messageIds::Entry>> departed;
        size_t departedCount = 0;
    };

    void adopt(const ChatPtr& chat);
    void follow(const ChatPtr& chat, Tracked& t);

    std::unordered_map<const Chat*, Tracked> m_tracked;
};
