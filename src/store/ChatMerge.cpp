#include "store/ChatMerge.h"

#include "store/MessageIds.h"

#include <QRandomGenerator>
#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace {

using Snapshot = ChatMerge::Snapshot;
using Keys = std::vector<uint64_t>;

uint64_t mix(uint64_t h, uint64_t n) {
    h ^= n + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// FNV-1a: the same on every machine, as a derived identity written to the file must be.
uint64_t fnv(std::string_view text, uint64_t h = 0xcbf29ce484222325ull) {
    for (const char c : text) {
        h ^= uint8_t(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

QString hex(uint64_t v) {
    return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0'));
}

// Where an element of the merged sequence comes from.
struct Pick {
    int ours = -1, theirs = -1;
};

// The merged order of two sequences of distinct keys that grew from base by insertions and
// removals. A key removed on one side goes when drop says so; everything added is kept, a run
// added on each side at the same place in the order of their first keys, so that both sides'
// merges of each other agree.
std::vector<Pick> mergeOrder(const Keys& base, const Keys& ours, const Keys& theirs,
                             const std::function<bool(uint64_t, bool goneFromOurs)>& drop) {
    std::unordered_set<uint64_t> inBase(base.begin(), base.end());
    std::unordered_map<uint64_t, int> inOurs, inTheirs;
    for (size_t i = 0; i < ours.size(); ++i)
        inOurs.emplace(ours[i], int(i));
    for (size_t i = 0; i < theirs.size(); ++i)
        inTheirs.emplace(theirs[i], int(i));
    const auto oursOnly = [&](size_t i) { return !inTheirs.count(ours[i]); };
    const auto theirsOnly = [&](size_t j) { return !inOurs.count(theirs[j]); };
    const auto keptOurs = [&](size_t i) { return !inBase.count(ours[i]) || !drop(ours[i], false); };
    const auto keptTheirs = [&](size_t j) { return !inBase.count(theirs[j]) || !drop(theirs[j], true); };

    std::vector<Pick> out;
    out.reserve(std::max(ours.size(), theirs.size()));
    std::unordered_set<uint64_t> emitted;
    size_t i = 0, j = 0;
    while (i < ours.size() || j < theirs.size()) {
        if (i < ours.size() && oursOnly(i) && !keptOurs(i)) {
            ++i;
            continue;
        }
        if (j < theirs.size() && theirsOnly(j) && !keptTheirs(j)) {
            ++j;
            continue;
        }
        if (j < theirs.size() && !theirsOnly(j) && emitted.count(theirs[j])) {
            ++j;
            continue;
        }
        const bool oRun = i < ours.size() && oursOnly(i);
        const bool tRun = j < theirs.size() && theirsOnly(j);
        if (oRun || tRun) {
            const auto takeOurs = [&] {
                while (i < ours.size() && oursOnly(i)) {
                    if (keptOurs(i))
                        out.push_back({int(i), -1});
                    ++i;
                }
            };
            const auto takeTheirs = [&] {
                while (j < theirs.size() && theirsOnly(j)) {
                    if (keptTheirs(j))
                        out.push_back({-1, int(j)});
                    ++j;
                }
            };
            if (oRun && tRun && theirs[j] < ours[i]) {
                takeTheirs();
                takeOurs();
            } else {
                if (oRun)
                    takeOurs();
                if (tRun)
                    takeTheirs();
            }
            continue;
        }
        if (i < ours.size()) {
            // An element both have; where the orders differ, ours holds.
            out.push_back({int(i), inTheirs.at(ours[i])});
            emitted.insert(ours[i]);
            ++i;
            if (j < theirs.size() && theirs[j] == ours[i - 1])
                ++j;
            continue;
        }
        ++j; // only elements both have and already placed remain
    }
    return out;
}

Message messageAt(const Snapshot& chat, size_t i) {
    return chat.encoded ? chat.encoded->decodeOne(i) : chat.messages[i];
}

size_t countOf(const Snapshot& chat) {
    return chat.encoded ? chat.encoded->count() : chat.messages.size();
}

bool sameMembers(const Snapshot& a, const Snapshot& b) {
    if (a.members == b.members)
        return true;
    return a.members && b.members && *a.members == *b.members;
}

// A chat's messages as a merge knows them: by their text and how many equal ones come before
// (which every writer agrees on), and by their stored identities where the chat holds a list
// that can be trusted.
struct MessageKeys {
    Keys byText;
    // Stored identities, and by text those that have none; empty unless usable.
    Keys byId;
    enum State { Absent, Valid, Invalid } state = Absent;
    std::vector<messageIds::Entry> entries;
};

const Json* idsMember(const Snapshot& chat) {
    if (!chat.members)
        return nullptr;
    const auto it = chat.members->find(messageIds::Member);
    return it == chat.members->end() ? nullptr : &*it;
}

bool sameIdsMember(const Snapshot& a, const Snapshot& b) {
    const Json* x = idsMember(a);
    const Json* y = idsMember(b);
    return x == y || (x && y && *x == *y);
}

MessageKeys keysOf(const Snapshot& chat) {
    const size_t n = countOf(chat);
    MessageKeys out;
    const Json* member = idsMember(chat);
    if (member) {
        std::optional<std::vector<messageIds::Entry>> parsed = messageIds::parse(member, n);
        out.state = parsed ? MessageKeys::Valid : MessageKeys::Invalid;
        if (parsed)
            out.entries = std::move(*parsed);
    }
    if (out.state == MessageKeys::Absent)
        out.entries.assign(n, messageIds::None);
    out.byText.reserve(n);
    if (out.state != MessageKeys::Invalid)
        out.byId.reserve(n);
    std::unordered_map<uint64_t, uint64_t> seen, seenWithout;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        std::string_view view;
        if (chat.encoded) {
            view = chat.encoded->messageText(i);
        } else {
            text.clear();
            json::dumpTo(text, *chat.messages[i]);
            view = text;
        }
        const uint64_t h = std::hash<std::string_view>()(view);
        out.byText.push_back(mix(h, seen[h]++));
        if (out.state == MessageKeys::Invalid)
            continue;
        const messageIds::Entry& e = out.entries[i];
        if (messageIds::isNone(e)) {
            // Counted among the messages without identities only, as the writer of the list
            // counted them before any had one.
            out.byId.push_back(mix(h, seenWithout[h]++));
        } else if (messageIds::matches(e, view)) {
            out.byId.push_back(mix(std::hash<std::string_view>()({e.data(), e.size()}), 0x1d5));
        } else {
            // Another writer changed the messages under the list.
            out.state = MessageKeys::Invalid;
            out.byId.clear();
        }
    }
    return out;
}

// The stored identities of a merged chat's messages: each from the side it was taken from,
// where that side's list holds; an identity already given goes without.
std::vector<messageIds::Entry> mergedEntries(const std::vector<Pick>& picks, const MessageKeys& ours,
                                             const MessageKeys& theirs) {
    std::vector<messageIds::Entry> out;
    out.reserve(picks.size());
    std::unordered_set<std::string_view> given;
    for (const Pick& p : picks) {
        messageIds::Entry e = messageIds::None;
        if (p.ours >= 0 && ours.state != MessageKeys::Invalid)
            e = ours.entries[size_t(p.ours)];
        if (messageIds::isNone(e) && p.theirs >= 0 && theirs.state != MessageKeys::Invalid)
            e = theirs.entries[size_t(p.theirs)];
        out.push_back(e);
    }
    for (messageIds::Entry& e : out)
        if (!messageIds::isNone(e) && !given.insert({e.data(), messageIds::IdChars}).second)
            e = messageIds::None;
    return out;
}

// Identities of a side's chats: their own, or derived for a chat without one.
std::vector<std::string> idsOf(const std::vector<Snapshot>& chats) {
    std::vector<std::string> out;
    out.reserve(chats.size());
    std::unordered_map<std::string, int> seen;
    for (const Snapshot& chat : chats) {
        std::string id = ChatMerge::idOf(chat);
        if (id.empty()) {
            const std::string first = countOf(chat) ? ChatMerge::messageText(chat, 0) : std::string();
            const std::string plain = ChatMerge::derivedId(chat.title, first, 0);
            id = ChatMerge::derivedId(chat.title, first, seen[plain]++);
        }
        out.push_back(std::move(id));
    }
    return out;
}

} // namespace

std::string ChatMerge::idOf(const Snapshot& chat) {
    if (!chat.members)
        return {};
    const auto it = chat.members->find(IdMember);
    return it != chat.members->end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t ChatMerge::titled(const Snapshot& chat) {
    if (!chat.members)
        return 0;
    const auto it = chat.members->find(TitledMember);
    return it != chat.members->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string ChatMerge::derivedId(const QString& title, std::string_view firstMessage, int occurrence) {
    // The first message, never changed once made, rather than the title, which either machine
    // may rename before it first writes the identity; the title only for a chat still empty.
    uint64_t h = firstMessage.empty() ? fnv(title.toStdString()) : fnv(firstMessage);
    h = fnv(std::to_string(occurrence), h);
    return (QStringLiteral("d") + hex(h)).toStdString();
}

std::string ChatMerge::newId() {
    return (QStringLiteral("n") + hex(QRandomGenerator::system()->generate64())).toStdString();
}

std::string ChatMerge::messageText(const Snapshot& chat, size_t i) {
    if (chat.encoded)
        return std::string(chat.encoded->messageText(i));
    std::string out;
    json::dumpTo(out, *chat.messages[i]);
    return out;
}

std::vector<uint64_t> ChatMerge::messageKeys(const Snapshot& chat) {
    MessageKeys k = keysOf(chat);
    return k.state == MessageKeys::Invalid ? std::move(k.byText) : std::move(k.byId);
}

ChatMerge::Result ChatMerge::merge(const std::vector<Snapshot>& base, const std::vector<Snapshot>& ours,
                                   const std::vector<Snapshot>& theirs, Kind kind) {
    const std::vector<std::string> baseIds = idsOf(base), ourIds = idsOf(ours), theirIds = idsOf(theirs);
    std::unordered_map<std::string, int> baseAt, ourAt, theirAt;
    for (size_t i = 0; i < base.size(); ++i)
        baseAt.emplace(baseIds[i], int(i));
    for (size_t i = 0; i < ours.size(); ++i)
        ourAt.emplace(ourIds[i], int(i));
    for (size_t i = 0; i < theirs.size(); ++i)
        theirAt.emplace(theirIds[i], int(i));

    // Message identities, made once per chat and only where needed.
    using KeyCache = std::vector<std::optional<MessageKeys>>;
    KeyCache baseKeys(base.size()), ourKeys(ours.size()), theirKeys(theirs.size());
    const auto info = [](KeyCache& cache, const std::vector<Snapshot>& side, int i) -> const MessageKeys& {
        if (!cache[size_t(i)])
            cache[size_t(i)] = keysOf(side[size_t(i)]);
        return *cache[size_t(i)];
    };
    // Stored identities where every side's list holds; otherwise all sides by text, as a side
    // whose list is not trusted knows its messages by nothing else.
    const auto byIds = [](std::initializer_list<const MessageKeys*> sides) {
        return std::all_of(sides.begin(), sides.end(),
                           [](const MessageKeys* k) { return !k || k->state != MessageKeys::Invalid; });
    };
    const auto keysIn = [](const MessageKeys& k, bool ids) -> const Keys& { return ids ? k.byId : k.byText; };
    const auto unchanged = [&](KeyCache& cache, const std::vector<Snapshot>& side, int i, int b) {
        const Snapshot& s = side[size_t(i)];
        const Snapshot& o = base[size_t(b)];
        if (s.title != o.title)
            return false;
        if (s.encoded && o.encoded && s.encoded->text() == o.encoded->text())
            return true;
        if (countOf(s) != countOf(o))
            return false;
        const MessageKeys& sk = info(cache, side, i);
        const MessageKeys& bk = info(baseKeys, base, b);
        const bool ids = byIds({&sk, &bk});
        return keysIn(sk, ids) == keysIn(bk, ids);
    };

    // Chat identities as keys of the order merge.
    std::unordered_map<uint64_t, std::string> idOfKey;
    const auto chatKeys = [&](const std::vector<std::string>& ids) {
        Keys out;
        for (const std::string& id : ids) {
            const uint64_t k = fnv(id);
            idOfKey.emplace(k, id);
            out.push_back(k);
        }
        return out;
    };
    const Keys baseK = chatKeys(baseIds), ourK = chatKeys(ourIds), theirK = chatKeys(theirIds);
    const bool copy = kind == Kind::ConflictCopy;
    // A copy's chat holds nothing its chat in the base lacks: no message, no later title.
    const auto addsNothing = [&](int i, int b) {
        const Snapshot& s = theirs[size_t(i)];
        const Snapshot& o = base[size_t(b)];
        if (s.title != o.title && titled(s) > titled(o))
            return false;
        const MessageKeys& sk = info(theirKeys, theirs, i);
        const MessageKeys& bk = info(baseKeys, base, b);
        const bool ids = byIds({&sk, &bk});
        const std::unordered_set<uint64_t> known(keysIn(bk, ids).begin(), keysIn(bk, ids).end());
        const Keys& mine = keysIn(sk, ids);
        return std::all_of(mine.begin(), mine.end(), [&](uint64_t m) { return known.count(m) > 0; });
    };
    // A chat deleted on one side goes only when the other side left it as it was. What a copy
    // lacks was not deleted there (it may be older than the base); a chat deleted here goes
    // when the copy added nothing to it.
    const auto dropChat = [&](uint64_t k, bool goneFromOurs) {
        const std::string& id = idOfKey.at(k);
        const int b = baseAt.at(id);
        if (copy)
            return goneFromOurs && addsNothing(theirAt.at(id), b);
        return goneFromOurs ? unchanged(theirKeys, theirs, theirAt.at(id), b)
                            : unchanged(ourKeys, ours, ourAt.at(id), b);
    };
    const std::vector<Pick> order = mergeOrder(baseK, ourK, theirK, dropChat);

    Result result;
    for (const Pick& p : order) {
        if (p.theirs < 0) {
            result.chats.push_back(ours[size_t(p.ours)]);
            result.fromOurs.push_back(p.ours);
            result.theirsDiffers = true;
            continue;
        }
        if (p.ours < 0) {
            result.chats.push_back(theirs[size_t(p.theirs)]);
            result.fromOurs.push_back(-1);
            result.oursChanged = true;
            continue;
        }
        const Snapshot& o = ours[size_t(p.ours)];
        const Snapshot& t = theirs[size_t(p.theirs)];
        const auto b = baseAt.find(ourIds[size_t(p.ours)]);
        const Snapshot* bs = b == baseAt.end() ? nullptr : &base[size_t(b->second)];
        Snapshot out = o;

        // The title: the one changed, or the later of two changes.
        const bool oTitle = !bs || o.title != bs->title;
        // A copy's other title is a change only when it is the later one.
        const bool tTitle = !bs || (t.title != bs->title && (!copy || titled(t) > titled(*bs)));
        bool theirTitle = false;
        if (o.title != t.title) {
            if (oTitle && tTitle)
                theirTitle = titled(t) > titled(o) || (titled(t) == titled(o) && t.title > o.title);
            else
                theirTitle = tTitle;
        }

        const bool sameText =
            o.encoded && t.encoded && o.encoded->text() == t.encoded->text() && sameIdsMember(o, t);
        const MessageKeys noKeys;
        const MessageKeys& oi = sameText ? noKeys : info(ourKeys, ours, p.ours);
        const MessageKeys& ti = sameText ? noKeys : info(theirKeys, theirs, p.theirs);
        const MessageKeys* bi = bs && !sameText ? &info(baseKeys, base, b->second) : nullptr;
        const bool ids = byIds({&oi, &ti, bi});
        const Keys& ok = keysIn(oi, ids);
        const Keys& tk = keysIn(ti, ids);
        const auto oursAsBaseKeys = [&] {
            const MessageKeys& ob = info(ourKeys, ours, p.ours);
            const MessageKeys& bb = info(baseKeys, base, b->second);
            const bool both = byIds({&ob, &bb});
            return keysIn(ob, both) == keysIn(bb, both);
        };
        const bool oursAsBase = !copy && bs && o.title == bs->title &&
                                ((o.encoded && bs->encoded && o.encoded->text() == bs->encoded->text() &&
                                  sameIdsMember(o, *bs)) ||
                                 (countOf(o) == countOf(*bs) && oursAsBaseKeys()));
        if (oursAsBase)
            out.members = t.members;
        if (theirTitle) {
            out.title = t.title;
            if (!oursAsBase) {
                auto members = std::make_shared<Json>(o.members ? *o.members : Json::object());
                if (titled(t))
                    (*members)[TitledMember] = titled(t);
                else
                    members->erase(TitledMember);
                out.members = std::move(members);
            }
        } else if (oursAsBase && o.title != t.title) {
            auto members = std::make_shared<Json>(t.members ? *t.members : Json::object());
            if (titled(o))
                (*members)[TitledMember] = titled(o);
            else
                members->erase(TitledMember);
            out.members = std::move(members);
        }

        // Which side's messages the merged chat holds: ours, theirs, or a mix.
        bool msgsAsOurs = true, msgsAsTheirs = true;
        if (!sameText && ok != tk) {
            const Keys noBase;
            const Keys& bk = bi ? keysIn(*bi, ids) : noBase;
            // A message deleted on one side goes; what a copy lacks it may never have had.
            const auto dropMessage = [copy](uint64_t, bool goneFromOurs) { return !copy || goneFromOurs; };
            const std::vector<Pick> msgs = mergeOrder(bk, ok, tk, dropMessage);
            msgsAsOurs = msgs.size() == ok.size() &&
                         std::all_of(msgs.begin(), msgs.end(),
                                     [i = 0](const Pick& m) mutable { return m.ours == i++; });
            msgsAsTheirs = msgs.size() == tk.size() &&
                           std::all_of(msgs.begin(), msgs.end(),
                                       [i = 0](const Pick& m) mutable { return m.theirs == i++; });
            if (msgsAsTheirs && !msgsAsOurs) {
                out.messages = t.messages;
                out.encoded = t.encoded;
            } else if (!msgsAsOurs) {
                std::vector<Message> merged;
                merged.reserve(msgs.size());
                for (const Pick& m : msgs)
                    merged.push_back(m.ours >= 0 ? messageAt(o, size_t(m.ours))
                                                 : messageAt(t, size_t(m.theirs)));
                out.messages = std::move(merged);
                out.encoded = nullptr;
            }
            // The stored identities follow the messages, unless the members already came from
            // the side whose messages the chat holds.
            const bool membersOurs = !oursAsBase;
            const auto setIds = [&out](const Json* value) {
                auto members = std::make_shared<Json>(out.members ? *out.members : Json::object());
                if (value)
                    (*members)[messageIds::Member] = *value;
                else
                    members->erase(messageIds::Member);
                out.members = members->empty() ? nullptr : std::shared_ptr<const Json>(std::move(members));
            };
            if (msgsAsOurs) {
                if (!membersOurs && !sameIdsMember(o, t))
                    setIds(idsMember(o));
            } else if (!msgsAsTheirs || membersOurs) {
                const std::vector<messageIds::Entry> entries = mergedEntries(msgs, oi, ti);
                const Json value = messageIds::format(entries);
                setIds(messageIds::anyId(entries) ? &value : nullptr);
            }
        }
        if (out.title != o.title || !sameMembers(out, o) || !msgsAsOurs)
            result.oursChanged = true;
        if (out.title != t.title || !sameMembers(out, t) || !msgsAsTheirs)
            result.theirsDiffers = true;
        result.chats.push_back(std::move(out));
        result.fromOurs.push_back(p.ours);
    }
    // Every merged chat carries the identity it was matched by, so a later save never gives a
    // chat of an older file a new one that the other machine does not know.
    for (size_t i = 0; i < result.chats.size(); ++i) {
        ChatMerge::Snapshot& chat = result.chats[i];
        if (!idOf(chat).empty())
            continue;
        const Pick& p = order[i];
        auto members = std::make_shared<Json>(chat.members ? *chat.members : Json::object());
        (*members)[IdMember] = p.ours >= 0 ? ourIds[size_t(p.ours)] : theirIds[size_t(p.theirs)];
        chat.members = std::move(members);
    }
    if (result.chats.size() != theirs.size())
        result.theirsDiffers = true;
    for (size_t i = 0; i < result.chats.size() && !result.theirsDiffers; ++i)
        if (i >= theirIds.size() || idsOf({result.chats[i]})[0] != theirIds[i])
            result.theirsDiffers = true;
    if (result.chats.size() != ours.size())
        result.oursChanged = true;
    for (size_t i = 0; i < result.fromOurs.size() && !result.oursChanged; ++i)
        if (result.fromOurs[i] != int(i))
            result.oursChanged = true;
    return result;
}
