/*
 * Keeps a list of chats with a request under way, each paired with the stop that identifies that
 * request. An entry lives from begin() to end(); stopping it merely signals the request, so the
 * chat stays pending until end() is called. Chats are held weakly, and entries of vanished ones
 * are swept out by begin() and end().
 */
#include "conversation/PendingRequests.h"

#include "platform/Json.h"
#include "platform/Network.h"

#include <algorithm>

std::shared_ptr<RequestStop> PendingRequests::begin(const ChatPtr& chat) {
    // A leftover entry of the same chat is replaced without being stopped; its later end() matches
    // nothing and leaves the new one alone.
    std::erase_if(m_pending, [&](const auto& entry) {
        const ChatPtr owner = entry.first.lock();
        return !owner || owner == chat;
    });
    auto stop = std::make_shared<RequestStop>();
    m_pending.emplace_back(chat, stop);
    Q_EMIT changed();
    return stop;
}

void PendingRequests::end(const std::shared_ptr<RequestStop>& stop) {
    const auto removed = std::erase_if(
        m_pending, [&](const auto& entry) { return entry.first.expired() || entry.second == stop; });
    if (removed)
        Q_EMIT changed();
}

bool PendingRequests::isPending(const ChatPtr& chat) const {
    return chat && std::any_of(m_pending.begin(), m_pending.end(),
                               [&](const auto& entry) { return entry.first.lock() == chat; });
}

bool PendingRequests::stop(const ChatPtr& chat) {
    // A request already stopped is skipped, so a second call returns false.
    for (const auto& [owner, stop] : m_pending)
        if (chat && owner.lock() == chat && !stop->isStopped()) {
            stop->stop();
            return true;
        }
    return false;
}

void PendingRequests::stopAll() {
    // A copy: a stop may end its request, and so change the list, at once.
    const auto pending = m_pending;
    for (const auto& entry : pending)
        entry.second->stop();
}

bool PendingRequests::anyStopping() const {
    return std::any_of(m_pending.begin(), m_pending.end(),
                       [](const auto& entry) { return !entry.first.expired() && entry.second->isStopped(); });
}

bool endsUnanswered(const MessageList& messages) {
    if (messages.empty())
        return false;
    // Only the last message is read: the others of a chat not yet opened stay as read.
    const Message last = messages.peek(messages.size() - 1);
    // A null message counts as not unanswered.
    return last && json::namedString(*last, "role", {}) == QLatin1String("user");
}
