/*
 * Checks how message identities are written, read back and handed out. The first tests work on
 * messageIds alone: which stored strings parse for a given message count, that a parsed list
 * formats back to the same string, and what an entry's check depends on. The tracker tests change
 * a chat's messages, call stamp after the change, and read the entries back through entriesOf.
 * Each result is compared with the entries from before the change, so the order is: remember,
 * change, stamp, read.
 */
#include "store/MessageIds.h"
#include "store/ChatFileCodec.h"
#include "store/MessageIdTracker.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using messageIds::Entry;

// One entry made of a single repeated character, so its identity and its check use the same
// character and a case can cut or overwrite a known part of it.
std::string entryText(char c) {
    return std::string(messageIds::EntryChars, c);
}

// The chat's stored entries, or none when its member is absent or does not hold.
std::optional<std::vector<Entry>> entriesOf(const Chat& chat) {
    const Json* member = chatMember(chat, messageIds::Member);
    if (!member)
        return std::vector<Entry>(chat.Messages.size(), messageIds::None);
    // The count matters: a member that describes more or fewer messages than the chat holds gives
    // no entries, not a partial list.
    return messageIds::parse(member, chat.Messages.size());
}

Message msg(const char* text) {
    return MakeMsg(QStringLiteral("user"), QString::fromUtf8(text));
}

} // namespace

TEST(MessageIds, AMemberReadsOnlyWhenItHoldsEachMessageOnce) {
    const std::string a = entryText('A'), b = entryText('B');
    struct Case {
        const char* what;
        Json member;
        size_t count;
        bool holds;
    };
    // A run written .N. stands for N messages without an entry, so ".2." followed by two entries
    // covers 2 + 1 + 1 = 4 messages. Identities must be unique even if their checks differ: the
    // BBBB case overwrites characters 8 to 11 and leaves the first eight equal. The huge run has
    // more digits than a 64-bit number can hold and must be refused, not wrapped to a small count.
    const std::vector<Case> cases = {
        {"entries and a run", ".2." + a + b, 4, true},
        {"none at all", "", 0, true},
        {"a run alone", ".3.", 3, true},
        {"one short", a, 2, false},
        {"one too many", a + b, 1, false},
        {"an identity twice", a + a, 2, false},
        {"the same identity with another check", a + entryText('A').replace(8, 4, "BBBB"), 2, false},
        {"a character outside the alphabet", a.substr(0, 11) + "!", 1, false},
        {"a cut entry", a.substr(0, 7), 1, false},
        {"a run of none", ".0.", 0, false},
        {"a run without its end", ".2", 2, false},
        {"a run with no number", "..", 0, false},
        {"a run longer than the chat", ".5.", 3, false},
        {"a run of a huge count", ".99999999999999999999999999.", 3, false},
        {"not a string", Json::array({a}), 1, false},
        {"a number", 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = messageIds::parse(&c.member, c.count);
        EXPECT_EQ(bool(parsed), c.holds);
        // Formatting must give back the exact string that was read, so reading and writing an
        // unchanged list does not alter the member. The string test keeps get from throwing if a
        // case of another type were ever accepted.
        if (parsed && c.member.is_string()) {
            EXPECT_EQ(parsed->size(), c.count);
            EXPECT_EQ(messageIds::format(*parsed), c.member.get<std::string>());
        }
    }
    // A missing member does not hold even for zero messages, while an empty string does. That is
    // why entriesOf handles absence itself.
    EXPECT_FALSE(messageIds::parse(nullptr, 0));
}

TEST(MessageIds, TheCheckIsOfTheTextAndTheSameOnEveryMachine) {
    const Entry e = messageIds::make("{\"role\":\"user\",\"content\":\"ok\"}");
    EXPECT_TRUE(messageIds::matches(e, "{\"role\":\"user\",\"content\":\"ok\"}"));
    EXPECT_FALSE(messageIds::matches(e, "{\"role\":\"user\",\"content\":\"ok!\"}"));
    // Two entries for the same text differ, since the identity does not come from the text. This
    // is what keeps two equal messages apart.
    EXPECT_NE(messageIds::make("x"), messageIds::make("x"));
    // Written to the file and checked on the other machine: fixed values, not this build's hash.
    EXPECT_EQ(messageIds::portableHash(""), 0x1c77bf2c78b96c0full);
    // Cyrillic text has UTF-8 bytes above 0x7f, which plain char holds as negative on some
    // platforms and positive on others; the hash must not depend on that.
    EXPECT_EQ(messageIds::portableHash("Продолжи, пожалуйста"), 0x26a422ea56d4f92dull);
}

TEST(MessageIdTracker, MessagesKeepTheirIdentitiesThroughChangesAndComeBackWithThem) {
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("T");
    const Message q = msg("q"), r = msg("r");
    chat->Messages = {q, r};
    MessageIdTracker tracker;
    // Messages there when the chat is first seen (an older file's) have none: known by text.
    tracker.stamp({chat});
    // With no entries to store, the member is left out altogether.
    EXPECT_EQ(chatMember(*chat, messageIds::Member), nullptr);

    std::vector<Entry> last = *entriesOf(*chat);
    std::set<std::string> everGiven;
    struct Step {
        const char* what;
        std::function<void()> change;
        // For each message after the change, the index it had before, or -1 for a new one.
        std::vector<int> from;
    };
    // Two objects with equal text: the second must get an identity of its own, not be taken for
    // the first.
    const Message ok1 = msg("ok"), ok2 = msg("ok"), answer = msg("answer");
    std::vector<Message> taken;
    // The steps build on each other, and their indices count from the list the previous step left.
    // After the insertion the chat is q, r, ok, answer, ok; deleting index 2 leaves old indices 0,
    // 1, 3, 4, so the second ok keeps its own entry and does not take the deleted one's.
    const std::vector<Step> steps = {
        {"a question sent", [&] { chat->Messages.push_back(ok1); }, {0, 1, -1}},
        {"the same text again", [&] { chat->Messages.push_back(ok2); }, {0, 1, 2, -1}},
        {"an answer inserted after the first",
         [&] { chat->Messages.items().insert(chat->Messages.begin() + 3, answer); },
         {0, 1, 2, -1, 3}},
        {"a message deleted",
         [&] { chat->Messages.items().erase(chat->Messages.begin() + 2); },
         {0, 1, 3, 4}},
        {"a version made: the tail kept aside",
         [&] {
             std::vector<Message>& m = chat->Messages.items();
             taken.assign(m.begin() + 2, m.end());
             m.resize(2);
         },
         {0, 1}},
        {"the version shown again, as new objects of the same text",
         [&] {
             for (const Message& m : taken)
                 chat->Messages.push_back(std::make_shared<const Json>(*m));
         },
         {0, 1, -2, -3}},
        {"an edit: the last question replaced by another text",
         [&] {
             chat->Messages.items().pop_back();
             chat->Messages.push_back(msg("edited"));
         },
         {0, 1, 2, -1}},
    };
    // Entries of messages that came back (-2, -3: the entries of the tail kept aside).
    std::vector<Entry> aside;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::vector<Entry> before = last;
        // Must be copied before the change, because the next stamp leaves entries for the two
        // remaining messages only and last is then overwritten.
        if (std::string(s.what).rfind("a version made", 0) == 0)
            aside.assign(before.begin() + 2, before.end());
        s.change();
        tracker.stamp({chat});
        const std::optional<std::vector<Entry>> now = entriesOf(*chat);
        // Dereferencing the member is fine in the failure message: entriesOf comes back empty only
        // when the member is present but does not parse.
        ASSERT_TRUE(now) << chatMember(*chat, messageIds::Member)->dump();
        ASSERT_EQ(now->size(), s.from.size());
        for (size_t i = 0; i < s.from.size(); ++i) {
            const int f = s.from[i];
            if (f >= 0) {
                EXPECT_EQ((*now)[i], before[size_t(f)]) << i;
            } else if (f == -1) {
                ASSERT_FALSE(messageIds::isNone((*now)[i])) << i;
                // Only the identity part goes into the set, so a reused identity is caught even
                // when its check differs, including one whose message was deleted steps ago.
                const std::string id((*now)[i].data(), messageIds::IdChars);
                EXPECT_TRUE(everGiven.insert(id).second) << "a new message got an old identity " << id;
            } else {
                // Maps -2 to aside[0] and -3 to aside[1], the answer and the second ok. The
                // objects are new, so their entries have to be found again by text.
                EXPECT_EQ((*now)[i], aside.at(size_t(-f - 2))) << i;
            }
        }
        last = *now;
    }
}

TEST(MessageIdTracker, AChatReadFromTheFileKeepsItsIdentitiesWhenOpenedAndChanged) {
    // As the file holds it: two messages, the second with an identity.
    std::string okText;
    json::dumpTo(okText, *msg("ok"));
    // The entry is made from the message's serialized JSON, the text its check has to match, not
    // from the bare content.
    const Entry ok = messageIds::make(okText);
    Json file = Json::array({{{"title", "T"},
                              {"messages", Json::array({*msg("q"), *msg("ok")})},
                              {messageIds::Member, messageIds::format({messageIds::None, ok})}}});
    ChatFileCodec::Decoded d = ChatFileCodec::decode(QByteArray::fromStdString(file.dump()));
    ASSERT_FALSE(d.error);
    const ChatPtr chat = d.chats.at(0).chat;
    // The chat is still undecoded here, so the first stamp meets it in the state it was read from
    // the file.
    ASSERT_FALSE(chat->Messages.isDecoded());
    MessageIdTracker tracker;
    tracker.stamp({chat});
    // Opened (decoded on the spot), then a message removed and two added.
    chat->Messages.items().erase(chat->Messages.begin());
    chat->Messages.push_back(msg("ok"));
    chat->Messages.push_back(msg("more"));
    tracker.stamp({chat});
    const std::optional<std::vector<Entry>> now = entriesOf(*chat);
    ASSERT_TRUE(now);
    ASSERT_EQ(now->size(), 3u);
    // Removing q moves the stored ok from index 1 to 0, and its entry moves with it. The ok added
    // afterwards has the same text but must not share that entry.
    EXPECT_EQ((*now)[0], ok);
    EXPECT_FALSE(messageIds::isNone((*now)[1]));
    EXPECT_NE((*now)[1], ok);
    EXPECT_FALSE(messageIds::isNone((*now)[2]));
    // Nothing changed: nothing written anew.
    const std::shared_ptr<const Json> members = chat->Members;
    tracker.stamp({chat});
    // Compares pointers, not contents: a rewrite with equal values would fail too. The copy held
    // in members keeps the old object alive, so a new one cannot appear at the same address.
    EXPECT_EQ(chat->Members, members);
}
