#pragma once

#include "store/Chat.h"
#include "store/MessageIds.h"

#include <memory>
#include <optional>
#include <string>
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
    // The chat's messages and member were replaced together, or it went, by a merge: what it
    // held is taken as it is, and nothing it loses so counts as deleted here.
    void forget(const Chat* chat);
    // The chat's text was just decoded, nothing changed: its message objects stand for it now.
    void noteDecoded(const ChatPtr& chat);

    // What was deleted here this session, by the chat's identity ("syncId"): a chat as it last
    // stood, or messages of a chat that stays. A conflict copy may be older than the version
    // last written, which no longer holds them; with these its merge tells a deletion made here
    // from something the copy added.
    struct Deleted {
        std::string chatId;
        bool wholeChat = false;
        QString title;
        std::shared_ptr<const Json> members;
        EncodedPtr encoded;
        std::vector<Message> messages;
        std::vector<messageIds::Entry> entries;
    };
    std::vector<Deleted> deletedHere() const;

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
        // As the chat last stood, and the messages deleted from it, for deletedHere.
        QString title;
        std::shared_ptr<const Json> members;
        std::vector<Message> gone;
        std::vector<messageIds::Entry> goneEntries;
    };

    void adopt(const ChatPtr& chat);
    void follow(const ChatPtr& chat, Tracked& t);

    std::unordered_map<const Chat*, Tracked> m_tracked;
    std::vector<Deleted> m_deletedChats;
};
