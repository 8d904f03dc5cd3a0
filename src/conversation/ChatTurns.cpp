/*
 * Hands out one lock per chat and places questions and answers in a message list. Only weak
 * pointers are stored, so a lock lives as long as some exchange holds the pointer it got.
 */
#include "conversation/ChatTurns.h"

#include <algorithm>

std::shared_ptr<AsyncLock> ChatTurns::of(const ChatPtr& chat) {
    // Entries of chats that are gone, or whose exchanges have all ended, are dropped on the way.
    std::shared_ptr<AsyncLock> found;
    std::erase_if(m_turns, [&](const auto& entry) {
        const ChatPtr owner = entry.first.lock();
        std::shared_ptr<AsyncLock> turn = entry.second.lock();
        if (!owner || !turn)
            return true;
        if (owner == chat)
            found = std::move(turn);
        return false;
    });
    if (!found) {
        found = std::make_shared<AsyncLock>();
        // The caller must keep the returned pointer while it waits or runs; once the last copy
        // goes, the next call makes a new lock.
        m_turns.emplace_back(chat, found);
    }
    return found;
}

std::vector<Message> historyUpTo(const std::vector<Message>& messages, const Message& question) {
    const auto it = std::find(messages.begin(), messages.end(), question);
    if (it == messages.end())
        return messages;
    return {messages.begin(), it + 1};
}

void insertAnswer(std::vector<Message>& messages, const Message& question, Message answer) {
    auto it = std::find(messages.begin(), messages.end(), question);
    // A question no longer in the list still gets its answer stored, at the end.
    if (it == messages.end()) {
        messages.push_back(std::move(answer));
        return;
    }
    messages.insert(it + 1, std::move(answer));
}
