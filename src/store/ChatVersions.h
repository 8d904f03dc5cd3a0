#pragma once

#include "store/Chat.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// Versions of a conversation. The chat's messages are always the shown branch (what the view
// shows, what a request carries, what an earlier release reads). The chat's "versions" member
// holds what the other branches need: at a point (an index of the shown branch) the
// conversation has several versions of what follows from there (a question edited, an answer
// asked for again); the one shown is the chat's messages from that index on, the others are
// kept in the member, each with the points of its own branch:
//
//   "versions": [{"at": 3, "shown": 1, "branches": [{"messages": [...]}, null]}]
//
// null stands for the shown version. A kept branch's "versions" count from its first message.
// A member not of this form (a damaged or foreign file) is left alone and reads as no versions.
namespace chatVersions {

inline constexpr const char* Member = "versions";

// A point along the shown branch: versions part at message `at`; `shown` of `count` (from 0).
struct Point {
    size_t at = 0;
    int shown = 0;
    int count = 0;
    bool operator==(const Point&) const = default;
};

// The chat's messages and versions after a change; versions is null when none are left.
struct Shaped {
    std::vector<Message> messages;
    Json versions;
};

// The points of the shown branch, in order; none when the member is absent or malformed.
std::vector<Point> pointsOf(const std::vector<Message>& messages, const Json* versions);
std::optional<Point> pointAt(const std::vector<Message>& messages, const Json* versions, size_t at);

// A new version from message `at` on: what follows from there is kept as a version and the new,
// shown one is empty (the messages end before `at`), last of the point's versions.
Shaped branchAt(const std::vector<Message>& messages, const Json* versions, size_t at);
// Shows version `version` of the point at `at`; the shown one is kept.
Shaped showVersion(const std::vector<Message>& messages, const Json* versions, size_t at, int version);

// What deleting message `index` takes away, and the chat without it. The first message of a
// version takes that version (a neighbour is shown, or the point goes with its last other
// version); a question takes what follows it in the branch; an answer goes alone.
struct Removal {
    Shaped after;
    std::vector<Message> removed; // of the shown branch
};
Removal removeMessage(const std::vector<Message>& messages, const Json* versions, size_t index);
// How many exchanges removed messages make: each question with what answers it, and an answer
// alone counts as one.
int exchangesIn(const std::vector<Message>& removed);

// A message of a version not shown, and the versions to show, point by point from the top, so
// that it is in the shown branch.
struct Hidden {
    Message message;
    std::vector<std::pair<size_t, int>> route; // (point's index in the shown branch then, version)
};
std::vector<Hidden> hiddenMessages(const std::vector<Message>& messages, const Json* versions);
// The chat with the route's versions shown; its message `message` is then in the messages.
Shaped showRoute(const std::vector<Message>& messages, const Json* versions,
                 const std::vector<std::pair<size_t, int>>& route);

// The chat's versions member (null when it has none) and setting it back.
const Json* of(const Chat& chat);
void apply(Chat& chat, Shaped shaped);

} // namespace chatVersions
