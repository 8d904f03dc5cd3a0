#pragma once

#include "platform/AsyncLock.h"
#include "store/Chat.h"

#include <memory>
#include <utility>
#include <vector>

// One exchange at a time per chat: a question asked while the chat's previous one is still
// waiting for its answer goes out once that exchange has ended, so its history holds the answer
// and the answers land in the order of the questions. Chats do not wait for each other.
class ChatTurns {
public:
    // The chat's queue; every exchange of the chat holds it while it runs. Shared, so it outlives
    // both the chat and this object while an exchange still waits on it.
    std::shared_ptr<AsyncLock> of(const ChatPtr& chat);

private:
    std::vector<std::pair<std::weak_ptr<Chat>, std::weak_ptr<AsyncLock>>> m_turns;
};

// The history a question is sent with: the chat's messages up to and including the question.
// Questions queued after it are not part of its exchange.
std::vector<Message> historyUpTo(const std::vector<Message>& messages, const Message& question);

// Where the answer to a question goes: right after the question, before the questions that were
// queued behind it meanwhile.
void insertAnswer(std::vector<Message>& messages, const Message& question, Message answer);
