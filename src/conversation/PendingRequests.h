#pragma once

#include "store/Chat.h"

#include <QObject>
#include <memory>
#include <utility>
#include <vector>

class RequestStop;

// The completion requests under way, at most one per chat (its exchanges take turns), each
// with the stop that ends it.
class PendingRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Marks the chat's request as under way until end(); the stop given ends it.
    std::shared_ptr<RequestStop> begin(const ChatPtr& chat);
    // Ends the request of that stop (a later request of the same chat stays under way).
    void end(const std::shared_ptr<RequestStop>& stop);
    bool isPending(const ChatPtr& chat) const;
    // Stops the chat's request; false when none is under way.
    bool stop(const ChatPtr& chat);
    // Stops every request under way (the window closes).
    void stopAll();
    // Whether a stopped request has not ended yet.
    bool anyStopping() const;

Q_SIGNALS:
    // A request began or ended.
    void changed();

private:
    std::vector<std::pair<std::weak_ptr<Chat>, std::shared_ptr<RequestStop>>> m_pending;
};

// Whether the chat's last message is a question without its answer (a failed or stopped send,
// or one cut off by a restart).
bool endsUnanswered(const MessageList& messages);
