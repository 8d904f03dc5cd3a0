/*
 * Follows each chat's message list from one stamp to the next and works out what stayed, left,
 * arrived or returned, so that entries move with their messages and the chat's member is rewritten
 * to suit. stamp takes in an unknown chat through adopt and hands a changed one to follow, which
 * pairs old messages with new, sets aside the entries of those that left and finds entries for the
 * rest. What was removed on the way is gathered for deletedHere, which the merge of a conflict
 * copy reads. A merge that replaces messages must call forget before the next stamp, or its
 * removals would count as made here.
 */
#include "store/MessageIdTracker.h"

#include "store/ChatMerge.h"

#include <deque>
#include <string>
#include <unordered_set>

namespace {

using messageIds::Entry;

// Hashes and identity checks are taken from this text. follow also compares it with the text of an
// encoded list, so an unchanged message is recognised there only if both are the same byte for
// byte.
std::string writtenText(const Json& message) {
    std::string out;
    json::dumpTo(out, message);
    return out;
}

// For lookups in memory only: std::hash may differ between builds, so what goes into the member
// uses messageIds::portableHash instead.
size_t textHash(std::string_view text) {
    return std::hash<std::string_view>()(text);
}

std::string_view idPart(const Entry& e) {
    return {e.data(), messageIds::IdChars};
}

// How many departed entries a chat remembers; a long session of deleting forgets the oldest.
constexpr size_t DepartedKept = 10000;
constexpr size_t DeletedChatsKept = 1000;

const Json* memberOf(const std::shared_ptr<const Json>& members, const char* name) {
    if (!members)
        return nullptr;
    const auto it = members->find(name);
    return it == members->end() ? nullptr : &*it;
}

// Empty when the chat has no identity; stamp and deletedHere then leave it out, as a merge could
// not tell which chat was meant.
std::string chatIdOf(const std::shared_ptr<const Json>& members) {
    const Json* id = memberOf(members, ChatMerge::IdMember);
    return id && id->is_string() ? id->get<std::string>() : std::string();
}

} // namespace

// Replaces whatever was tracked for this chat, its departed and deleted messages included. An
// undecoded list is kept as its encoded text, so taking a chat in never forces a decode, and the
// entries are left unread.
void MessageIdTracker::adopt(const ChatPtr& chat) {
    Tracked t;
    t.chat = chat;
    t.title = chat->Title;
    t.members = chat->Members;
    if (chat->Messages.isDecoded())
        t.messages = chat->Messages.items();
    else
        t.encoded = chat->Messages.encoded();
    m_tracked[chat.get()] = std::move(t);
}

void MessageIdTracker::stamp(const std::vector<ChatPtr>& chats) {
    std::unordered_set<const Chat*> present;
    present.reserve(chats.size());
    for (const ChatPtr& chat : chats) {
        present.insert(chat.get());
        const auto it = m_tracked.find(chat.get());
        // The key is a bare address, which a new chat may get after an old one is freed; the weak
        // pointer tells the two apart.
        if (it == m_tracked.end() || it->second.chat.lock() != chat) {
            adopt(chat);
            continue;
        }
        // Copied at each stamp because the chat object may no longer exist when its removal is
        // noticed below.
        Tracked& t = it->second;
        t.title = chat->Title;
        t.members = chat->Members;
        const MessageList& list = chat->Messages;
        if (!list.isDecoded()) {
            if (list.encoded() != t.encoded)
                adopt(chat); // replaced whole by a list read elsewhere
            continue;
        }
        // Decoded since the last stamp. If the list still belongs to the same encoded text,
        // nothing was changed and its objects simply take over; otherwise follow has to compare by
        // text.
        if (t.encoded) {
            if (list.encoded() == t.encoded) {
                t.messages = list.items();
                t.encoded.reset();
                continue;
            }
        } else if (t.messages == list.items()) {
            continue;
        }
        follow(chat, t);
    }
    // Tracked chats that are not in the list were deleted here; those a merge took away have
    // already been dropped by forget.
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        Tracked& t = it->second;
        Deleted d;
        d.chatId = chatIdOf(t.members);
        if (!d.chatId.empty()) {
            d.wholeChat = true;
            d.title = t.title;
            d.members = t.members;
            d.encoded = t.encoded;
            d.messages = std::move(t.messages);
            const size_t n = d.encoded ? d.encoded->count() : d.messages.size();
            if (!t.entries)
                t.entries = messageIds::parse(memberOf(t.members, messageIds::Member), n);
            // One entry for each message even if the member does not hold, since the reader of
            // Deleted walks both lists by the same index.
            d.entries = t.entries ? std::move(*t.entries) : std::vector<Entry>(n, messageIds::None);
            if (m_deletedChats.size() >= DeletedChatsKept)
                m_deletedChats.erase(m_deletedChats.begin());
            m_deletedChats.push_back(std::move(d));
        }
        it = m_tracked.erase(it);
    }
}

void MessageIdTracker::forget(const Chat* chat) {
    m_tracked.erase(chat);
}

// Called after a decode and before any change, this lets follow pair messages by object. Without
// it the first change would find only the encoded text and have to hash every message.
void MessageIdTracker::noteDecoded(const ChatPtr& chat) {
    const auto it = m_tracked.find(chat.get());
    if (it == m_tracked.end() || it->second.chat.lock() != chat || !it->second.encoded)
        return;
    if (chat->Messages.isDecoded() && chat->Messages.encoded() == it->second.encoded) {
        it->second.messages = chat->Messages.items();
        it->second.encoded.reset();
    }
}

void MessageIdTracker::follow(const ChatPtr& chat, Tracked& t) {
    const std::vector<Message>& now = chat->Messages.items();
    const size_t before = t.encoded ? t.encoded->count() : t.messages.size();
    if (!t.entries) {
        // The member still stands for the messages as they were (a merge that replaces both
        // makes the chat be seen anew); one that does not hold counts as none.
        t.entries = messageIds::parse(chatMember(*chat, messageIds::Member), before);
        if (!t.entries)
            t.entries.emplace(before, messageIds::None);
    }
    // A reference into the tracked state, so t.entries may be replaced only at the very end, after
    // the last read of old.
    const std::vector<Entry>& old = *t.entries;
    std::vector<Entry> entries(now.size(), messageIds::None);
    std::vector<char> matched(now.size(), 0), kept(before, 0);
    std::vector<std::string> texts(now.size());
    // matched is kept apart from the entry because an old message may have none: it then stays
    // without one instead of getting an identity as if it were new.
    const auto match = [&](size_t i, size_t j) {
        entries[i] = old[j];
        matched[i] = 1;
        kept[j] = 1;
    };
    if (!t.encoded) {
        std::unordered_map<const Json*, size_t> at;
        at.reserve(before);
        for (size_t j = 0; j < before; ++j)
            at.emplace(t.messages[j].get(), j);
        // An object listed twice passes its entry on once; the second place is treated as an
        // arrival, so one identity never stands for two messages.
        for (size_t i = 0; i < now.size(); ++i) {
            const auto f = at.find(now[i].get());
            if (f != at.end() && !kept[f->second])
                match(i, f->second);
        }
    } else {
        // Decoded and changed since it was read: the old objects are unknown, so by text, the
        // same beginning and end first, then the rest in order.
        std::vector<size_t> oldHash(before), newHash(now.size());
        for (size_t j = 0; j < before; ++j)
            oldHash[j] = textHash(t.encoded->messageText(j));
        for (size_t i = 0; i < now.size(); ++i) {
            texts[i] = writtenText(*now[i]);
            newHash[i] = textHash(texts[i]);
        }
        size_t head = 0;
        while (head < before && head < now.size() && oldHash[head] == newHash[head]) {
            match(head, head);
            ++head;
        }
        size_t tail = 0;
        // The bounds keep the tail off what the head has matched. With A, A before and A now, the
        // head takes one and nothing is left for the tail, so the single A is not paired twice.
        while (tail < before - head && tail < now.size() - head &&
               oldHash[before - 1 - tail] == newHash[now.size() - 1 - tail]) {
            match(now.size() - 1 - tail, before - 1 - tail);
            ++tail;
        }
        std::unordered_map<size_t, std::deque<size_t>> byHash;
        for (size_t j = head; j < before - tail; ++j)
            byHash[oldHash[j]].push_back(j);
        // Pairs only move forward. With X, Y, Z before and Z, X now, Z takes position 2 and next
        // becomes 3, so X at 0 is dropped from its queue; X then looks for its entry among the
        // departed below.
        size_t next = head;
        for (size_t i = head; i < now.size() - tail; ++i) {
            const auto f = byHash.find(newHash[i]);
            if (f == byHash.end())
                continue;
            while (!f->second.empty() && f->second.front() < next)
                f->second.pop_front();
            if (f->second.empty())
                continue;
            next = f->second.front() + 1;
            match(i, f->second.front());
            f->second.pop_front();
        }
    }

    // Emptied before this round's departures are added, so a message that only moved can still be
    // found below.
    if (t.departedCount > DepartedKept) {
        t.departed.clear();
        t.departedCount = 0;
    }
    for (size_t j = 0; j < before; ++j) {
        if (kept[j])
            continue;
        const std::string text =
            t.encoded ? std::string(t.encoded->messageText(j)) : writtenText(*t.messages[j]);
        t.departed[textHash(text)].push_back(old[j]);
        ++t.departedCount;
        // At 10000 the oldest 5000 go at once, which spares shifting the list on each further
        // deletion. Both lists are cut alike, as they share an index.
        if (t.gone.size() >= DepartedKept) {
            t.gone.erase(t.gone.begin(), t.gone.begin() + ptrdiff_t(DepartedKept / 2));
            t.goneEntries.erase(t.goneEntries.begin(), t.goneEntries.begin() + ptrdiff_t(DepartedKept / 2));
        }
        t.gone.push_back(t.encoded ? t.encoded->decodeOne(j) : t.messages[j]);
        t.goneEntries.push_back(old[j]);
    }
    // Identities already in use; a repeated one would make messageIds::parse refuse the whole
    // member. The views point into entries, which is not resized after this, and an entry is not
    // changed once its view is in the set.
    std::unordered_set<std::string_view> taken;
    for (const Entry& e : entries)
        if (!messageIds::isNone(e))
            taken.insert(idPart(e));
    for (size_t i = 0; i < now.size(); ++i) {
        if (matched[i])
            continue;
        // Pairing by object writes no texts, so only the arrivals pay for it here.
        if (texts[i].empty())
            texts[i] = writtenText(*now[i]);
        const std::string& text = texts[i];
        // One that comes back takes the entry it left with, the latest to leave first.
        bool back = false;
        const auto d = t.departed.find(textHash(text));
        if (d != t.departed.end()) {
            std::vector<Entry>& left = d->second;
            for (size_t k = left.size(); k-- > 0;) {
                const Entry e = left[k];
                // An equal hash is not enough: the entry's own check must fit the text, and its
                // identity must be free. A message that left without an identity comes back
                // without one.
                if (messageIds::isNone(e) || (messageIds::matches(e, text) && !taken.count(idPart(e)))) {
                    entries[i] = e;
                    left.erase(left.begin() + ptrdiff_t(k));
                    back = true;
                    break;
                }
            }
            if (left.empty())
                t.departed.erase(d);
        }
        if (!back) {
            do
                entries[i] = messageIds::make(text);
            while (taken.count(idPart(entries[i])));
        }
        if (!messageIds::isNone(entries[i]))
            taken.insert(idPart(entries[i]));
    }

    const Json* member = chatMember(*chat, messageIds::Member);
    // The member is set only when its text differs, and a list with no identity at all is not
    // written as a bare run such as ".12.".
    if (messageIds::anyId(entries)) {
        std::string text = messageIds::format(entries);
        if (!member || !member->is_string() || member->get_ref<const std::string&>() != text)
            setChatMember(*chat, messageIds::Member, std::move(text));
    } else if (member) {
        setChatMember(*chat, messageIds::Member, Json());
    }
    // The state for the next stamp. The members are taken after the update above, so a later
    // deletion of the chat reports the list just written.
    t.messages = now;
    t.encoded.reset();
    t.entries = std::move(entries);
    t.members = chat->Members;
}

// Returns copies and clears nothing, so each conflict copy is merged against the same deletions.
// For a chat that stays, only the identity, the messages and their entries are filled in.
std::vector<MessageIdTracker::Deleted> MessageIdTracker::deletedHere() const {
    std::vector<Deleted> out = m_deletedChats;
    for (const auto& [chat, t] : m_tracked) {
        const std::string id = chatIdOf(t.members);
        if (id.empty() || t.gone.empty())
            continue;
        Deleted d;
        d.chatId = id;
        d.messages = t.gone;
        d.entries = t.goneEntries;
        out.push_back(std::move(d));
    }
    return out;
}
