/*
 * Checks the three-way merge of chat lists, in which two sides that both started from one base are
 * joined without losing what either added. The tables describe chats in a short text form; helpers
 * turn this into snapshots, either in memory or by a round trip through the file codec, and turn
 * the merged result back into titles and texts for comparison. Besides the content, the tests look
 * at the flags that say whether our side changed and whether the other side's file differs, at the
 * bytes written, and at the stored message identities. The last test repeats the merge for a
 * conflict copy, where missing content does not count as a deletion.
 */
#include "store/ChatMerge.h"
#include "store/MessageIds.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Snapshot = ChatFileCodec::ChatSnapshot;

// A chat as a test writes it: id (empty: none, as an older file has), title, messages (each one
// user or assistant text, "a:" starting an answer), when the title was last changed, and the
// messages' stored identities: one word per message, "." for none, or "=" then the member as
// it is written (another writer's).
struct C {
    std::string id;
    std::string title;
    std::vector<std::string> messages;
    // Zero means that no time is stored: the member is left out and not written as 0.
    int64_t titled = 0;
    std::string messageIds = {};
};

// "a:r" becomes an assistant message "r", and "a1" a user message, since the colon belongs to the
// prefix. A user text that itself starts with "a:" cannot be written this way.
Message messageOf(const std::string& m) {
    const bool answer = m.rfind("a:", 0) == 0;
    return MakeMsg(answer ? QStringLiteral("assistant") : QStringLiteral("user"),
                   QString::fromStdString(answer ? m.substr(2) : m));
}

// Builds our side the way a running page has it, with message objects and no encoded text.
// readSide starts from this too and sends it through the file format.
std::vector<Snapshot> decodedSide(const std::vector<C>& chats) {
    std::vector<Snapshot> out;
    for (const C& c : chats) {
        Snapshot s;
        s.title = QString::fromStdString(c.title);
        for (const std::string& m : c.messages)
            s.messages.push_back(messageOf(m));
        Json members = Json::object();
        if (!c.id.empty())
            members[ChatMerge::IdMember] = c.id;
        if (c.titled)
            members[ChatMerge::TitledMember] = c.titled;
        // After "=" the rest is stored untouched, which lets a case hold a list that
        // messageIds::format would not make.
        if (c.messageIds.rfind("=", 0) == 0) {
            members[messageIds::Member] = c.messageIds.substr(1);
        } else if (!c.messageIds.empty()) {
            // Each word names an identity; the check is of the message it stands beside, as a
            // writer makes it, so an identity is the same on every side that names it.
            std::vector<messageIds::Entry> entries;
            // More words than messages are allowed, for the case of a list that is too long; the
            // surplus words use the last message for their check. A chat with identities needs at
            // least one message, or at() throws.
            std::istringstream words(c.messageIds);
            std::string word;
            for (size_t i = 0; words >> word; ++i) {
                if (word == ".") {
                    entries.push_back(messageIds::None);
                    continue;
                }
                std::string text;
                json::dumpTo(text, *messageOf(c.messages.at(std::min(i, c.messages.size() - 1))));
                // make() supplies an entry that fits the message's text. Its identity part is then
                // overwritten with "z" and the word, so "A" gives "Azz" and so on, while the part
                // after IdChars stays as made. A word must not be longer than IdChars.
                messageIds::Entry e = messageIds::make(text);
                std::fill(e.begin(), e.begin() + messageIds::IdChars, 'z');
                std::copy(word.begin(), word.end(), e.begin());
                entries.push_back(e);
            }
            members[messageIds::Member] = messageIds::format(entries);
        }
        // Without any members the pointer stays null, as for a chat of a file that knows only
        // titles and messages.
        if (!members.empty())
            s.members = std::make_shared<const Json>(members);
        out.push_back(std::move(s));
    }
    return out;
}

// The side as read back from the file its chats make, the messages kept as their text.
std::vector<Snapshot> readSide(const std::vector<C>& chats) {
    // Encoding and decoding again gives the merge what it would get from disk, so the cases also
    // depend on the codec keeping identities and title times.
    const std::string text = ChatFileCodec::encode(decodedSide(chats));
    ChatFileCodec::Decoded d = ChatFileCodec::decode(QByteArray::fromStdString(text));
    EXPECT_FALSE(d.error);
    std::vector<ChatPtr> read;
    for (auto& c : d.chats)
        read.push_back(c.chat);
    return ChatFileCodec::snapshot(read);
}

std::vector<std::string> textsOf(const Snapshot& s) {
    std::vector<std::string> out;
    // A snapshot keeps its messages either encoded or as objects, and the merge can return both
    // kinds. Reading them through one function makes the results comparable.
    const size_t n = s.encoded ? s.encoded->count() : s.messages.size();
    for (size_t i = 0; i < n; ++i) {
        const Message m = s.encoded ? s.encoded->decodeOne(i) : s.messages[i];
        const std::string content = messageContent(*m).toStdString();
        // Puts the "a:" prefix back, so that the result can be compared with the notation of the
        // tables.
        out.push_back(messageField(*m, "role") == QLatin1String("assistant") ? "a:" + content : content);
    }
    return out;
}

struct Got {
    std::string title;
    std::vector<std::string> messages;
    // GoogleTest needs the equality for EXPECT_EQ on whole vectors, and the loops need it to test
    // for the second allowed order.
    bool operator==(const Got&) const = default;
};

std::vector<Got> gotOf(const ChatMerge::Result& r) {
    std::vector<Got> out;
    for (const Snapshot& s : r.chats)
        out.push_back({s.title.toStdString(), textsOf(s)});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Got.
// Without it a failure would not show the chat in this readable form.
void PrintTo(const Got& g, std::ostream* os) {
    *os << g.title << ":[";
    for (const std::string& m : g.messages)
        *os << m << ",";
    *os << "]";
}

} // namespace

// One row for each rule of the merge. A change on one side wins over no change on the other,
// additions of both sides are kept, and a chat deleted on one side survives if the other side
// added to it.
TEST(ChatMerge, BothSidesChangesTable) {
    struct Case {
        const char* what;
        // The order is the same as in the call to merge: the common ancestor, our side, their
        // side.
        std::vector<C> base, ours, theirs;
        std::vector<Got> expected;
        // Runs added at one place on both sides come in the order of their identities.
        std::vector<Got> orElse = {};
    };
    // With titles changed on both sides the stored times decide: 2000 against 1000 keeps "Mine",
    // 1000 against 3000 takes "Theirs". Identities decide whether equal texts are one message:
    // "ok" under A and "ok" under B give two, while a list that cannot be trusted falls back to
    // the text, where "ok" and "ok" at one place are one. Without identities the repeats are
    // counted, so ours with "ok", "yes" twice against a base with them once has added a second
    // pair.
    const std::vector<Case> cases = {
        {"nobody changed anything",
         {{"x", "T", {"q", "a:r"}}},
         {{"x", "T", {"q", "a:r"}}},
         {{"x", "T", {"q", "a:r"}}},
         {{"T", {"q", "a:r"}}}},
        {"theirs appended an exchange",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "a:r", "q2", "a:r2"}}},
         {{"T", {"q", "a:r", "q2", "a:r2"}}}},
        {"messages added on both sides are both kept, each exchange whole",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "mine", "a:my answer"}}},
         {{"x", "T", {"q", "yours", "a:your answer"}}},
         // the order of the two runs is the same whichever side merges (checked below)
         {{"T", {"q", "yours", "a:your answer", "mine", "a:my answer"}}},
         {{"T", {"q", "mine", "a:my answer", "yours", "a:your answer"}}}},
        {"an answer inserted after its question on one side, an exchange appended on the other",
         {{"x", "T", {"q1", "q2"}}},
         {{"x", "T", {"q1", "a:r1", "q2"}}},
         {{"x", "T", {"q1", "q2", "q3"}}},
         {{"T", {"q1", "a:r1", "q2", "q3"}}}},
        {"a title changed on both sides keeps the later one",
         {{"x", "Old", {"q"}}},
         {{"x", "Mine", {"q"}, 2000}},
         {{"x", "Theirs", {"q"}, 1000}},
         {{"Mine", {"q"}}}},
        {"a title changed on both sides keeps the later one (theirs)",
         {{"x", "Old", {"q"}}},
         {{"x", "Mine", {"q"}, 1000}},
         {{"x", "Theirs", {"q"}, 3000}},
         {{"Theirs", {"q"}}}},
        {"a title changed on one side only",
         {{"x", "Old", {"q"}}},
         {{"x", "Old", {"q", "m"}}},
         {{"x", "New", {"q"}, 5}},
         {{"New", {"q", "m"}}}},
        {"a chat deleted on our side and added to on theirs is kept",
         {{"x", "A", {"q"}}, {"y", "B", {"p"}}},
         {{"y", "B", {"p"}}},
         {{"x", "A", {"q", "a:more"}}, {"y", "B", {"p"}}},
         {{"A", {"q", "a:more"}}, {"B", {"p"}}}},
        {"a chat deleted on their side and added to on ours is kept",
         {{"x", "A", {"q"}}, {"y", "B", {"p"}}},
         {{"x", "A", {"q", "a:more"}}, {"y", "B", {"p"}}},
         {{"y", "B", {"p"}}},
         {{"A", {"q", "a:more"}}, {"B", {"p"}}}},
        {"a deletion on their side of a chat we left alone is applied",
         {{"x", "A", {"q"}}, {"y", "B", {"p"}}},
         {{"x", "A", {"q"}}, {"y", "B", {"p", "n"}}},
         {{"y", "B", {"p"}}},
         {{"B", {"p", "n"}}}},
        {"a deletion on our side of a chat they left alone stays",
         {{"x", "A", {"q"}}, {"y", "B", {"p"}}},
         {{"y", "B", {"p"}}},
         {{"x", "A", {"q"}}, {"y", "B", {"p"}}},
         {{"B", {"p"}}}},
        {"a new chat on each side: both, ours where it was, theirs after its neighbour",
         {{"x", "A", {"q"}}},
         {{"x", "A", {"q"}}, {"n1", "Mine", {"m"}}},
         {{"x", "A", {"q"}}, {"n2", "Theirs", {"t"}}},
         {{"A", {"q"}}, {"Mine", {"m"}}, {"Theirs", {"t"}}}},
        {"a message removed on one side (an answer taken back) goes",
         {{"x", "A", {"q", "a:old"}}},
         {{"x", "A", {"q", "a:old", "q2"}}},
         {{"x", "A", {"q", "a:new"}}},
         {{"A", {"q", "a:new", "q2"}}},
         {{"A", {"q", "q2", "a:new"}}}},
        {"equal messages are told apart by how many come before",
         {{"x", "A", {"ok", "a:yes"}}},
         {{"x", "A", {"ok", "a:yes", "ok", "a:yes"}}},
         {{"x", "A", {"ok", "a:yes"}}},
         {{"A", {"ok", "a:yes", "ok", "a:yes"}}}},
        {"chats of an older file, without identities, match on both sides",
         {{"", "A", {"q"}}, {"", "B", {"p"}}},
         {{"", "A", {"q", "a:r"}}, {"", "B", {"p"}}},
         {{"", "A", {"q"}}, {"", "B", {"p", "a:s"}}},
         {{"A", {"q", "a:r"}}, {"B", {"p", "a:s"}}}},
        {"a chat of an older file renamed on both sides before either wrote identities stays one",
         {{"", "A", {"q"}}},
         {{"", "Mine", {"q", "m"}, 2000}},
         {{"", "Theirs", {"q", "t"}, 1000}},
         {{"Mine", {"q", "m", "t"}}},
         {{"Mine", {"q", "t", "m"}}}},
        {"the same text at the same place on both sides is kept twice when messages carry identities",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "ok"}, 0, ". B"}},
         {{"T", {"q", "ok", "ok"}}}},
        {"the same exchange asked on both sides keeps both, each whole",
         {{"x", "T", {"q", "a:r"}, 0, ". ."}},
         {{"x", "T", {"q", "a:r", "Продолжи", "a:one"}, 0, ". . A B"}},
         {{"x", "T", {"q", "a:r", "Продолжи", "a:two"}, 0, ". . C D"}},
         {{"T", {"q", "a:r", "Продолжи", "a:one", "Продолжи", "a:two"}}},
         {{"T", {"q", "a:r", "Продолжи", "a:two", "Продолжи", "a:one"}}}},
        {"a message with an identity deleted on one side goes",
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok", "z"}, 0, ". A Z"}},
         {{"T", {"q", "z"}}}},
        {"identities missing on one side (an older writer's new messages) are known by their text",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "a:r"}}},
         {{"T", {"q", "ok", "a:r"}}},
         {{"T", {"q", "a:r", "ok"}}}},
        {"a list shorter than the messages (an older writer added one) is not trusted: by text",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "ok", "more"}, 0, ". B"}},
         {{"T", {"q", "ok", "more"}}}},
        {"a list longer than the messages is not trusted: by text",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "ok"}, 0, ". B C"}},
         {{"T", {"q", "ok"}}}},
        {"a list naming one identity twice is not trusted: by text",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "ok", "ok"}, 0, ". B B"}},
         {{"T", {"q", "ok", "ok"}}}},
        {"a malformed list is not trusted: by text",
         {{"x", "T", {"q"}}},
         {{"x", "T", {"q", "ok"}, 0, ". A"}},
         {{"x", "T", {"q", "ok"}, 0, "=.1.!!"}},
         {{"T", {"q", "ok"}}}},
        {"messages changed under a kept list (an older writer asked again) are not trusted: by text",
         {{"x", "T", {"q", "a:old"}, 0, ". A"}},
         {{"x", "T", {"q", "a:old", "q2"}, 0, ". A C"}},
         {{"x", "T", {"q", "a:new"}, 0, "=.1.Azzzzzzz" + std::string(4, '0')}},
         {{"T", {"q", "a:new", "q2"}}},
         {{"T", {"q", "q2", "a:new"}}}},
        {"no base (both sides made the file apart): both sides' chats kept",
         {},
         {{"o", "Mine", {"m"}}},
         {{"t", "Theirs", {"t"}}},
         {{"Mine", {"m"}}, {"Theirs", {"t"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read from files, and ours as the page holds it (message objects).
        for (const bool oursDecoded : {false, true}) {
            const ChatMerge::Result r = ChatMerge::merge(
                readSide(c.base), oursDecoded ? decodedSide(c.ours) : readSide(c.ours), readSide(c.theirs));
            const std::vector<Got> got = gotOf(r);
            // A case without orElse has one valid order. With it, the result may equal either
            // list, and only a result that equals neither is reported, against the first.
            if (c.orElse.empty() || got != c.orElse) {
                EXPECT_EQ(got, c.expected) << "ours decoded: " << oursDecoded;
            }
        }
    }
}

// Two machines that merge the same pair from opposite sides must put the messages of a shared chat
// in the same order, or each would keep rewriting the other's file.
TEST(ChatMerge, EitherSideMergingTheOtherGetsTheSameChats) {
    const std::vector<C> base = {{"x", "T", {"q"}}, {"y", "U", {}}};
    const std::vector<C> a = {{"x", "T", {"q", "a1", "a:r1"}}, {"y", "U", {"u"}}, {"na", "New A", {"h"}}};
    const std::vector<C> b = {{"x", "T", {"q", "b1", "a:s1"}}, {"nb", "New B", {"k"}}, {"y", "U", {}}};
    const ChatMerge::Result ab = ChatMerge::merge(readSide(base), readSide(a), readSide(b));
    const ChatMerge::Result ba = ChatMerge::merge(readSide(base), readSide(b), readSide(a));
    // x and y are shared, and each side adds one chat of its own, which makes four. In x the
    // common "q" is followed by two messages from each side, which makes five.
    ASSERT_EQ(gotOf(ab).size(), 4u);
    // Just the shared chat x is compared across the two merges. New chats are placed by whose side
    // is "ours", so the order of the whole lists is not asserted.
    EXPECT_EQ(gotOf(ab)[0], gotOf(ba)[0]);
    EXPECT_EQ(gotOf(ab)[0].messages.size(), 5u);
    // Both flags are set because each side has something the other lacks: the merge brings new
    // content to ours, and the result holds more than theirs.
    EXPECT_TRUE(ab.oursChanged);
    EXPECT_TRUE(ab.theirsDiffers);
}

// The codec must get back the text as it was read, so a merge without changes leaves a file
// identical to the one before.
TEST(ChatMerge, WhatNobodyChangedIsWrittenByteForByte) {
    // The title and messages hold a non-ASCII letter, quotes, a newline and a backslash, places
    // where encoding anew could easily give other bytes.
    const std::vector<C> side = {{"x", "T", {"q", "a:r"}}, {"y", "Ü \"quoted\"", {"p\n", "a:\\s"}}};
    const std::vector<Snapshot> read = readSide(side);
    const std::string before = ChatFileCodec::encode(read);
    const ChatMerge::Result r = ChatMerge::merge(read, readSide(side), readSide(side));
    EXPECT_FALSE(r.oursChanged);
    EXPECT_FALSE(r.theirsDiffers);
    EXPECT_EQ(ChatFileCodec::encode(r.chats), before);
    // A side that only added keeps the other chats' text as it was read.
    std::vector<C> more = side;
    // Theirs alone has the new message, so the result is their file exactly: ours changed, and
    // there is nothing to write back to them.
    more[1].messages.push_back("new");
    const ChatMerge::Result m = ChatMerge::merge(read, readSide(side), readSide(more));
    EXPECT_TRUE(m.oursChanged);
    EXPECT_FALSE(m.theirsDiffers);
    EXPECT_EQ(ChatFileCodec::encode(m.chats), ChatFileCodec::encode(readSide(more)));
}

TEST(ChatMerge, StoredIdentitiesFollowTheMergedMessagesAndBothMachinesAgree) {
    const std::vector<C> base = {{"x", "T", {"q"}}};
    const std::vector<C> a = {{"x", "T", {"q", "ok"}, 0, ". A"}};
    const std::vector<C> b = {{"x", "T", {"q", "ok"}, 0, ". B"}};
    const ChatMerge::Result ab = ChatMerge::merge(readSide(base), readSide(a), readSide(b));
    ASSERT_EQ(ab.chats.size(), 1u);
    ASSERT_TRUE(ab.chats[0].members);
    // Points into the members owned by ab, which stays alive to the end of the test. at() throws
    // if the merged chat has lost its identity list.
    const Json* member = &ab.chats[0].members->at(messageIds::Member);
    // Three is the number of merged messages, "q", "ok" and "ok"; the list has to fit that count
    // to be accepted.
    const std::optional<std::vector<messageIds::Entry>> entries = messageIds::parse(member, 3);
    ASSERT_TRUE(entries) << member->dump();
    EXPECT_TRUE(messageIds::isNone((*entries)[0]));
    // The order of the two added messages follows their identities and is not fixed here, so the
    // first letters are sorted before they are compared. The shared "q" had no identity, and the
    // merge does not invent one.
    std::string named{(*entries)[1][0], (*entries)[2][0]};
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, "AB");
    // The other machine merges what this one wrote into its own: the same three, and writing
    // it changes nothing more on either side.
    const std::string written = ChatFileCodec::encode(ab.chats);
    // The second machine gets the merged chats by way of the file format, so the identities must
    // survive being written and read.
    ChatFileCodec::Decoded d = ChatFileCodec::decode(QByteArray::fromStdString(written));
    std::vector<ChatPtr> read;
    for (auto& c : d.chats)
        read.push_back(c.chat);
    const std::vector<Snapshot> file = ChatFileCodec::snapshot(read);
    // Here the other side is the file already merged, which contains B's own message. Nothing is
    // left to add to it, so theirsDiffers is false and the exchange between the two machines comes
    // to rest.
    const ChatMerge::Result ba = ChatMerge::merge(readSide(base), readSide(b), file);
    EXPECT_EQ(gotOf(ba), gotOf(ab));
    EXPECT_FALSE(ba.theirsDiffers);
    // Merging a file with itself must change nothing, or each start would cause another write.
    const ChatMerge::Result again = ChatMerge::merge(file, file, file);
    EXPECT_FALSE(again.oursChanged);
    EXPECT_FALSE(again.theirsDiffers);
}

// In this mode the copy may be older than the base, so it can add chats, messages and later titles
// but take nothing away. A deletion made here stands as long as the copy holds nothing new for
// that chat.
TEST(ChatMerge, AConflictCopyIsMergedAgainstTheBaseKeepingWhatItAddedAndWhatWasDeletedHere) {
    struct Case {
        const char* what;
        // The copy takes the place of the other side in the call.
        std::vector<C> base, ours, copy;
        std::vector<Got> expected;
        std::vector<Got> orElse = {};
    };
    // The copy that is older than the base lacks the answer and all of chat B, yet both stay; in
    // the default mode, a chat missing on their side and unchanged on ours is removed. A title
    // from the copy is taken by its time: 1000 does not replace one of 2000, and 3000 replaces one
    // of 1000. With an empty base, chat x is still recognised on both sides by its id and comes
    // out once.
    const std::vector<Case> cases = {
        {"a chat deleted here since the base stays deleted",
         {{"x", "A", {"q"}, 0, "."}, {"y", "B", {"p"}}},
         {{"y", "B", {"p"}}},
         {{"x", "A", {"q"}, 0, "."}, {"y", "B", {"p"}}},
         {{"B", {"p"}}}},
        {"a message deleted here since the base stays deleted",
         {{"x", "A", {"q", "a:bad"}, 0, ". X"}},
         {{"x", "A", {"q"}}},
         {{"x", "A", {"q", "a:bad"}, 0, ". X"}},
         {{"A", {"q"}}}},
        {"what the copy added is kept beside what was added here",
         {{"x", "A", {"q"}}},
         {{"x", "A", {"q", "ok"}, 0, ". M"}},
         {{"x", "A", {"q", "ok"}, 0, ". T"}, {"n", "New there", {"t"}}},
         {{"A", {"q", "ok", "ok"}}, {"New there", {"t"}}}},
        {"a copy older than the base takes nothing away",
         {{"x", "A", {"q", "a:r"}, 0, ". R"}, {"y", "B", {"p"}}},
         {{"x", "A", {"q", "a:r"}, 0, ". R"}, {"y", "B", {"p"}}},
         {{"x", "A", {"q"}}},
         {{"A", {"q", "a:r"}}, {"B", {"p"}}}},
        {"a chat deleted here that the copy added to is kept",
         {{"x", "A", {"q"}}},
         {},
         {{"x", "A", {"q", "more"}, 0, ". M"}},
         {{"A", {"q", "more"}}}},
        {"an older title in the copy does not come back",
         {{"x", "New", {"q"}, 2000}},
         {{"x", "New", {"q"}, 2000}},
         {{"x", "Old", {"q"}, 1000}},
         {{"New", {"q"}}}},
        {"a later title in the copy is taken",
         {{"x", "Old", {"q"}, 1000}},
         {{"x", "Old", {"q"}, 1000}},
         {{"x", "Newer", {"q"}, 3000}},
         {{"Newer", {"q"}}}},
        {"no base known: both sides kept whole",
         {},
         {{"x", "A", {"q"}}},
         {{"x", "A", {"q", "a:r"}}, {"y", "B", {"p"}}},
         {{"A", {"q", "a:r"}}, {"B", {"p"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool oursDecoded : {false, true}) {
            // The kind is the one difference from the call in the first table; the sides are
            // prepared in the same way.
            const ChatMerge::Result r =
                ChatMerge::merge(readSide(c.base), oursDecoded ? decodedSide(c.ours) : readSide(c.ours),
                                 readSide(c.copy), ChatMerge::Kind::ConflictCopy);
            const std::vector<Got> got = gotOf(r);
            if (c.orElse.empty() || got != c.orElse) {
                EXPECT_EQ(got, c.expected) << "ours decoded: " << oursDecoded;
            }
        }
    }
}
