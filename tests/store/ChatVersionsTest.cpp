/*
 * Checks the versions of a conversation: at a chosen message the talk can branch, and one branch
 * at a time is shown as the chat's messages while the others are kept aside. The chatVersions
 * functions work out a new shape from the messages and the stored versions, and nothing changes in
 * the chat until apply puts that shape in. The tests build a chat through small helpers, branch,
 * switch or delete, then compare the message texts, the points on the shown branch and often the
 * encoded file, which also covers the hidden branches. A new branch starts empty, so its messages
 * are pushed after branching.
 */
#include "store/ChatVersions.h"
#include "platform/Json.h"
#include "store/ChatExport.h"
#include "store/ChatFileCodec.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using chatVersions::Point;

namespace {

Message user(const char* text) {
    return MakeMsg(QStringLiteral("user"), QString::fromUtf8(text));
}
Message model(const char* text) {
    return MakeMsg(QStringLiteral("assistant"), QString::fromUtf8(text));
}

std::vector<std::string> contents(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages)
        out.push_back(messageContent(*m).toStdString());
    return out;
}

std::vector<std::string> contents(const Chat& chat) {
    return contents(chat.Messages.items());
}

// The fixed title "T" is part of the exact file text one test below compares with.
ChatPtr chatOf(std::vector<Message> messages) {
    auto chat = std::make_shared<Chat>();
    chat->Title = QStringLiteral("T");
    chat->Messages = std::move(messages);
    return chat;
}

// Everything from index at on leaves the shown messages and is kept as a version; a new empty
// version is shown in its place. With q1 a1, branching at 1 leaves q1 alone, and the next message
// pushed begins version 1.
void branch(Chat& chat, size_t at) {
    chatVersions::apply(chat, chatVersions::branchAt(chat.Messages, chatVersions::of(chat), at));
}
// Versions count from 0. The whole tail from at on is swapped, not a single message.
void show(Chat& chat, size_t at, int version) {
    chatVersions::apply(chat, chatVersions::showVersion(chat.Messages, chatVersions::of(chat), at, version));
}
// A Point reads as message index, version shown, number of versions: {1, 1, 2} is the second of
// two versions at message 1. Points inside hidden branches are not listed.
std::vector<Point> points(const Chat& chat) {
    return chatVersions::pointsOf(chat.Messages, chatVersions::of(chat));
}

// The encoded text holds the hidden branches as well, so equal strings mean that nothing was lost
// or changed out of sight.
std::string written(const ChatPtr& chat) {
    return ChatFileCodec::encode(ChatFileCodec::snapshot({chat}));
}

// q1 a1 asked again twice (a1b, a1c); under a1b the talk went on with q2 a2, and a2 was asked
// again (a2b).
ChatPtr twoLevels() {
    ChatPtr chat = chatOf({user("q1"), model("a1")});
    branch(*chat, 1);
    chat->Messages.push_back(model("a1b"));
    chat->Messages.push_back(user("q2"));
    chat->Messages.push_back(model("a2"));
    // The messages are now q1 a1b q2 a2, so index 3 is a2. This point lies inside version 1 of the
    // point at index 1 and comes and goes with it.
    branch(*chat, 3);
    chat->Messages.push_back(model("a2b"));
    show(*chat, 3, 1);
    return chat;
}

} // namespace

TEST(ChatVersions, LaterExchangesFollowTheVersionTheyFollowed) {
    ChatPtr chat = twoLevels();
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "a1b", "q2", "a2b"}));
    EXPECT_EQ(points(*chat), (std::vector<Point>{{1, 1, 2}, {3, 1, 2}}));

    // The first version of the answer had nothing after it, so neither its branch.
    show(*chat, 1, 0);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "a1"}));
    EXPECT_EQ(points(*chat), (std::vector<Point>{{1, 0, 2}}));

    // A third answer to q1 starts empty, shown last.
    branch(*chat, 1);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1"}));
    EXPECT_EQ(points(*chat), (std::vector<Point>{{1, 2, 3}}));
    chat->Messages.push_back(model("a1c"));

    // Back to the second: its own branch comes back whole, with the version it showed.
    show(*chat, 1, 1);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "a1b", "q2", "a2b"}));
    EXPECT_EQ(points(*chat), (std::vector<Point>{{1, 1, 3}, {3, 1, 2}}));
    show(*chat, 3, 0);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "a1b", "q2", "a2"}));
    // Leaving for a1c and coming back must keep the choice of a2 just made in the inner point, so
    // the last check expects {3, 0, 2}.
    show(*chat, 1, 2);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "a1c"}));
    show(*chat, 1, 1);
    EXPECT_EQ(points(*chat), (std::vector<Point>{{1, 1, 3}, {3, 0, 2}}));

    // Out of range or the shown one: nothing changes.
    const std::string before = written(chat);
    // The point at 1 has versions 0 to 2 with 1 shown, so -1 and 3 are out of range and 1 is
    // already on show.
    for (const int v : {-1, 1, 3})
        show(*chat, 1, v);
    // There is no point at index 2, so there is nothing to switch.
    show(*chat, 2, 0);
    EXPECT_EQ(written(chat), before);
}

TEST(ChatVersions, AFileWithVersionsKeepsTheShownBranchAsItsMessagesAndReadsBackTheSame) {
    ChatPtr chat = twoLevels();
    const std::string file = written(chat);

    // An earlier release takes "title" and "messages" and nothing else: the shown branch.
    const Json parsed = json::parse(QByteArray::fromStdString(file));
    ASSERT_EQ(parsed.size(), 1u);
    Json shown = Json::array();
    for (const Message& m : chat->Messages)
        shown.push_back(*m);
    EXPECT_EQ(parsed[0]["messages"], shown);
    // Sorted keys would put "messages" first, so this also pins the order of the members.
    EXPECT_EQ(parsed[0].begin().key(), "title");
    // The null holds the place of the shown version, whose messages are already in "messages", so
    // the other branches keep their numbers.
    EXPECT_EQ(parsed[0]["versions"][0]["branches"][1], Json()) << "the shown version is not written twice";
    const ChatFileCodec::Decoded general = ChatFileCodec::decodeGeneral(QByteArray::fromStdString(file));
    ASSERT_EQ(general.chats.size(), 1u);
    EXPECT_EQ(contents(*general.chats[0].chat), contents(*chat));

    // Read back by both readings, then written again: the same bytes, and every branch is there.
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "kept as text" : "general");
        const ChatFileCodec::Decoded d = fast ? ChatFileCodec::decode(QByteArray::fromStdString(file))
                                              : ChatFileCodec::decodeGeneral(QByteArray::fromStdString(file));
        ASSERT_FALSE(d.error);
        ASSERT_EQ(d.chats.size(), 1u);
        const ChatPtr read = d.chats[0].chat;
        // The fast reading and the general one must both lead back to the same bytes, or a chat
        // would change just by being loaded and saved.
        EXPECT_EQ(written(read), file);
        // The one-chat JSON keeps every version; Markdown is the conversation as shown.
        EXPECT_EQ(ChatExport::json(*read), file);
        const std::string md = ChatExport::markdown(*read);
        EXPECT_NE(md.find("a2b"), std::string::npos);
        // The line breaks are needed: "a1" alone would also be found inside "a1b", which is shown
        // and belongs in the text.
        for (const char* hidden : {"\na1\n", "\na2\n", "versions"})
            EXPECT_EQ(md.find(hidden), std::string::npos) << hidden;
        EXPECT_EQ(points(*read), points(*chat));
        // Switching after the reading proves that the hidden a1 came through the file, not only
        // the shown branch.
        show(*read, 1, 0);
        EXPECT_EQ(contents(*read), (std::vector<std::string>{"q1", "a1"}));
    }
}

TEST(ChatVersions, AChatWhoseVersionsAllGoIsWrittenAsOneThatNeverHadAny) {
    ChatPtr chat = chatOf({user("q"), model("a")});
    const std::string before = written(chat);
    EXPECT_EQ(
        before,
        R"([{"title":"T","messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"}]}])");
    branch(*chat, 1);
    chat->Messages.push_back(model("b"));
    EXPECT_NE(written(chat), before);
    // Deleting the new answer shows the old one; the point has one version left and goes.
    const chatVersions::Removal r = chatVersions::removeMessage(chat->Messages, chatVersions::of(*chat), 1);
    EXPECT_EQ(contents(r.removed), (std::vector<std::string>{"b"}));
    chatVersions::apply(*chat, r.after);
    // The store of extra members must be gone, not left empty, for the chat to match one that
    // never branched.
    EXPECT_EQ(chat->Members, nullptr);
    EXPECT_EQ(written(chat), before);
}

TEST(ChatVersions, DeletingAMessageTakesWhatBelongsToIt) {
    struct Case {
        const char* name;
        // An index into the shown messages of twoLevels: q1 a1b q2 a2b.
        size_t index;
        // Only shown messages are listed: deleting q1 reports q1, a1b, q2 and a2b, but not the
        // hidden a1 and a2.
        std::vector<std::string> removed;
        std::vector<std::string> after;
        std::vector<Point> points;
        // An answer at the head of the removed messages counts as an exchange without its
        // question: a1b q2 a2b gives 2, and a2b alone gives 1.
        int exchanges;
    };
    const Case cases[] = {
        // A question takes its answer's versions and what followed in the branch.
        {"first question", 0, {"q1", "a1b", "q2", "a2b"}, {}, {}, 2},
        {"later question", 2, {"q2", "a2b"}, {"q1", "a1b"}, {{1, 1, 2}}, 1},
        // The first message of a version takes the version; the one before it is shown.
        {"shown answer version", 1, {"a1b", "q2", "a2b"}, {"q1", "a1"}, {}, 2},
        {"later answer version", 3, {"a2b"}, {"q1", "a1b", "q2", "a2"}, {{1, 1, 2}}, 1},
        {"past the end", 9, {}, {"q1", "a1b", "q2", "a2b"}, {{1, 1, 2}, {3, 1, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because applying the removal changes the chat.
        ChatPtr chat = twoLevels();
        const chatVersions::Removal r =
            chatVersions::removeMessage(chat->Messages, chatVersions::of(*chat), c.index);
        EXPECT_EQ(contents(r.removed), c.removed);
        EXPECT_EQ(chatVersions::exchangesIn(r.removed), c.exchanges);
        chatVersions::apply(*chat, r.after);
        EXPECT_EQ(contents(*chat), c.after);
        EXPECT_EQ(points(*chat), c.points);
    }

    // An answer without versions goes alone; the points after it move up.
    ChatPtr chat = chatOf({user("q1"), model("a1"), user("q2"), model("a2")});
    branch(*chat, 3);
    chat->Messages.push_back(model("a2b"));
    // Index 1 has no versions and q2 begins the next exchange, so a1 is all that goes. The point
    // at 3 then stands at 2.
    const chatVersions::Removal r = chatVersions::removeMessage(chat->Messages, chatVersions::of(*chat), 1);
    EXPECT_EQ(contents(r.removed), (std::vector<std::string>{"a1"}));
    chatVersions::apply(*chat, r.after);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "q2", "a2b"}));
    EXPECT_EQ(points(*chat), (std::vector<Point>{{2, 1, 2}}));
    // The hidden a2 has to move along with its point, not just the number shown for it.
    show(*chat, 2, 0);
    EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q1", "q2", "a2"}));
}

TEST(ChatVersions, HiddenMessagesOpenTheVersionThatHoldsThem) {
    ChatPtr chat = twoLevels();
    // With a1 on show the whole a1b branch is hidden, including the point nested in it.
    show(*chat, 1, 0);
    std::vector<std::string> hidden;
    for (const chatVersions::Hidden& h :
         chatVersions::hiddenMessages(chat->Messages, chatVersions::of(*chat))) {
        hidden.push_back(messageContent(*h.message).toStdString());
        if (hidden.back() != "a2")
            continue;
        // The route to a2 passes two points: version 1 at index 1, then version 0 at index 3. The
        // result is only read and not applied, so the rest of the hidden list still fits the chat.
        const chatVersions::Shaped opened =
            chatVersions::showRoute(chat->Messages, chatVersions::of(*chat), h.route);
        EXPECT_EQ(contents(opened.messages), (std::vector<std::string>{"q1", "a1b", "q2", "a2"}));
    }
    // A branch is listed as it was last shown, a1b q2 a2b, and then the versions hidden within it,
    // here a2.
    EXPECT_EQ(hidden, (std::vector<std::string>{"a1b", "q2", "a2b", "a2"}));
}

TEST(ChatVersions, AMemberNotOfItsFormReadsAsNoVersionsAndIsKept) {
    // The chat these are set on has two messages, q and a. Each entry breaks one rule of the form,
    // and one bad point spoils the whole member: two points at the same index leave no points, not
    // one.
    const char* bad[] = {
        R"({"at":1})",
        R"([1])",
        R"([{"at":3,"shown":0,"branches":[null,{"messages":[]}]}])",            // past the end
        R"([{"at":1,"shown":0,"branches":[{"messages":[]},{"messages":[]}]}])", // shown not null
        R"([{"at":1,"shown":2,"branches":[null,{"messages":[]}]}])",
        R"([{"at":1,"shown":0,"branches":[null]}])",
        R"([{"at":1,"shown":0,"branches":[null,{"messages":[1]}]}])",
        R"([{"at":-1,"shown":0,"branches":[null,{"messages":[]}]}])",
        R"([{"at":1,"shown":0,"branches":[null,{"messages":[]}]},{"at":1,"shown":0,"branches":[null,{"messages":[]}]}])",
        R"([{"at":1,"shown":0,"branches":[null,{"messages":[{}],"versions":[{"at":0,"shown":0,"branches":[null,{"messages":[]}]}]}]}])",
    };
    for (const char* member : bad) {
        SCOPED_TRACE(member);
        ChatPtr chat = chatOf({user("q"), model("a")});
        setChatMember(*chat, chatVersions::Member, json::parse(QByteArray(member)));
        // The text taken here includes the malformed member, so the last comparison shows that it
        // is written back as it came and that show did not drop it.
        const std::string before = written(chat);
        EXPECT_TRUE(points(*chat).empty());
        EXPECT_TRUE(chatVersions::hiddenMessages(chat->Messages, chatVersions::of(*chat)).empty());
        show(*chat, 1, 1);
        EXPECT_EQ(contents(*chat), (std::vector<std::string>{"q", "a"}));
        EXPECT_EQ(written(chat), before);
    }

    // Nested deeper than any conversation of ours: refused rather than followed down the stack.
    const auto nested = [](int depth) {
        std::string b = R"({"messages":[{}]})";
        for (int i = 0; i < depth; ++i)
            b = R"({"messages":[{}],"versions":[{"at":1,"shown":0,"branches":[null,)" + b + "]}]}";
        return R"([{"at":1,"shown":0,"branches":[null,)" + b + "]}]";
    };
    for (const auto& [depth, read] : {std::pair{10, true}, std::pair{200, false}}) {
        ChatPtr chat = chatOf({user("q"), model("a")});
        setChatMember(*chat, chatVersions::Member, json::parse(QByteArray::fromStdString(nested(depth))));
        // An accepted member gives one point however deep it goes, since the nested ones lie in
        // hidden branches. A refused one gives none.
        EXPECT_EQ(points(*chat).size(), read ? 1u : 0u) << depth;
    }
}
