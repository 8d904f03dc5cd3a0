#pragma once

#include "store/ChatFileCodec.h"

#include <cstdint>
#include <string>
#include <vector>

// What a merge gives: the chats, and how they stand to both sides.
struct ChatMergeResult {
    std::vector<ChatFileCodec::ChatSnapshot> chats;
    // For each merged chat, the index of the chat of ours it continues, or -1 for one that
    // only theirs has.
    std::vector<int> fromOurs;
    // Ours needs changing / the file needs writing to hold the result.
    bool oursChanged = false;
    bool theirsDiffers = false;
};

// Three-way merge of the chat file: what was last written or read (the base), what is in memory
// (ours) and what another writer put in the file (theirs). Chats are matched by their "syncId"
// member; messages, which never change once made, by their written text and how many equal
// ones come before them in the chat. Nothing added on either side is lost: when in doubt, both
// are kept. UI-free and thread-free; it runs on a worker.
class ChatMerge {
public:
    using Snapshot = ChatFileCodec::ChatSnapshot;

    using Result = ChatMergeResult;
    // What theirs is: the file another writer made from the base, or a conflict copy, which may
    // be older than the base: what it lacks was not deleted there, while what was deleted here
    // since the base stays deleted unless the copy added to it.
    enum class Kind { Outside, ConflictCopy };
    static Result merge(const std::vector<Snapshot>& base, const std::vector<Snapshot>& ours,
                        const std::vector<Snapshot>& theirs, Kind kind = Kind::Outside);

    // Names of the members this keeps in a chat object.
    static constexpr const char* IdMember = "syncId";
    static constexpr const char* TitledMember = "renamedAt"; // ms since the epoch of the last rename

    // The chat's identity: its "syncId" member; empty when it has none.
    static std::string idOf(const Snapshot& chat);
    // The identity a chat read without one gets: from its first message (or, while it has none,
    // its title), so that two machines reading the same older file give the same chat the same
    // identity; occurrence tells apart chats equal in that.
    static std::string derivedId(const QString& title, std::string_view firstMessage, int occurrence);
    // A new chat's identity, unlike any other.
    static std::string newId();
    // Each message's identity within its chat.
    static std::vector<uint64_t> messageKeys(const Snapshot& chat);
    // The written text of message i.
    static std::string messageText(const Snapshot& chat, size_t i);
    static int64_t titled(const Snapshot& chat);
};
