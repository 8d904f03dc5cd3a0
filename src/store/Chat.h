#pragma once

#include "platform/Json.h"

#include <QString>
#include <memory>
#include <vector>

// A message object is never changed after it is made, so a chat, a save's snapshot and a
// request history share it safely.
using Message = std::shared_ptr<const Json>;

// One conversation. Chats are compared by identity.
struct Chat {
    QString Title;
    std::vector<Message> Messages;
};
using ChatPtr = std::shared_ptr<Chat>;

// A new message object with "role" then "content".
Message MakeMsg(const QString& role, const QString& content);
