#include "store/ChatFileCodec.h"
#include "platform/Json.h"
#include "store/ChatExport.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

struct ReadChat {
    std::optional<QString> title; // nothing: the file gave none
    std::vector<std::string> messages;
    std::string members = {}; // the other members as written; empty: none
};

std::vector<ReadChat> chatsOf(const ChatFileCodec::Decoded& d) {
    std::vector<ReadChat> out;
    for (const ChatFileCodec::DecodedChat& c : d.chats) {
        ReadChat r;
        if (c.hasTitle)
            r.title = c.chat->Title;
        for (const Message& m : c.chat->Messages)
            r.messages.push_back(m->dump());
        if (c.chat->Members)
            r.members = c.chat->Members->dump();
        out.push_back(r);
    }
    return out;
}

std::vector<ChatFileCodec::ChatSnapshot> snapshotOf(const std::vector<ChatPtr>& chats) {
    return ChatFileCodec::snapshot(chats);
}

} // namespace

TEST(ChatFileCodec, ReadsEveryAcceptedForm) {
    struct Case {
        const char* file;
        std::vector<ReadChat> chats;
    };
    const Case cases[] = {
        {"[]", {}},
        {"  \r\n\t ", {}},
        {"\xC2\xA0\xE3\x80\x80", {}}, // Unicode white space only
        // The older form: the array is the chat's messages.
        {R"([[{"role":"user","content":"a"}]])", {{std::nullopt, {R"({"role":"user","content":"a"})"}}}},
        {R"([{"title":"A","messages":[]},{"messages":[{"role":"assistant","content":"b"}]}])",
         {{QStringLiteral("A"), {}}, {std::nullopt, {R"({"role":"assistant","content":"b"})"}}}},
        {R"([{"title":""}])", {{QString(), {}}}},
        // Other members of a chat and of a message are held in their order.
        {R"([{"x":1,"title":"T","messages":[{"name":"n","role":"user","content":"c","z":[1]}],"y":2}])",
         {{QStringLiteral("T"),
           {R"({"name":"n","role":"user","content":"c","z":[1]})"},
           R"({"x":1,"y":2})"}}},
        {R"([{},[]])", {{std::nullopt, {}}, {std::nullopt, {}}}},
        // A message without role or content is still a message.
        {R"([[{}]])", {{std::nullopt, {"{}"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ChatFileCodec::Decoded d = ChatFileCodec::decode(QByteArray(c.file));
        EXPECT_FALSE(d.error) << d.error->toStdString();
        const std::vector<ReadChat> got = chatsOf(d);
        ASSERT_EQ(got.size(), c.chats.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].title, c.chats[i].title) << "chat " << i;
            EXPECT_EQ(got[i].messages, c.chats[i].messages) << "chat " << i;
            EXPECT_EQ(got[i].members, c.chats[i].members) << "chat " << i;
        }
    }
}

TEST(ChatFileCodec, UnreadableContentFailsAndKeepsTheChatsReadBeforeIt) {
    struct Case {
        const char* file;
        size_t chatsKept;
        const char* messagePart; // part of the failure's message
    };
    const Case cases[] = {
        {R"({"title":"A"})", 0, "ожидался массив"},
        {"[5]", 0, "чат 1"},
        {R"([{"title":"A"},{"title":"B"},5])", 2, "чат 3"},
        {R"([{"title":"A"},null])", 1, "не null"},
        {R"([[{"role":"user"},"text"]])", 0, "чат 1, сообщение 2"},
        {R"([{"messages":[{},7]}])", 0, "сообщение 2"},
        {R"([{"title":5}])", 0, "\"title\""},
        {R"([{"messages":{}}])", 0, "ожидался массив"},
        {R"([{"title":"A"},)", 0, "позиции"},
        {"chats", 0, "позиции"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ChatFileCodec::Decoded d = ChatFileCodec::decode(QByteArray(c.file));
        ASSERT_TRUE(d.error);
        EXPECT_TRUE(d.error->contains(QString::fromUtf8(c.messagePart))) << d.error->toStdString();
        EXPECT_EQ(d.chats.size(), c.chatsKept);
    }
}

TEST(ChatFileCodec, BytesBecomeUtf8TextAndInvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const QString fffd(QChar(0xFFFD));
    const Case cases[] = {
        {QByteArray("[\"Привет\"]"), QStringLiteral("[\"Привет\"]")},
        {QByteArray("\xEF\xBB\xBF[]"), QStringLiteral("[]")},
        {QByteArray("[\"a\xFF"
                    "b\"]"),
         QStringLiteral("[\"a") + fffd + QStringLiteral("b\"]")},
        {QByteArray("[\"\xD0\"]"), QStringLiteral("[\"") + fffd + QStringLiteral("\"]")},
        {QByteArray("\xFF\xFE[\0]\0", 6), QStringLiteral("[]")},
        {QByteArray("\xFE\xFF\0[\0]", 6), QStringLiteral("[]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QByteArray utf8 = ChatFileCodec::toUtf8Text(c.bytes);
        EXPECT_TRUE(utf8.isValidUtf8());
        EXPECT_EQ(QString::fromUtf8(utf8), c.text);
    }
    // A whole file with a byte order mark and bad bytes still loads, with the bytes replaced.
    for (const QByteArray& file :
         {QByteArray("[{\"title\":\"T\xC3\"}]"), QByteArray("\xEF\xBB\xBF[[],{\"title\":\"T\xFF\"}]")}) {
        SCOPED_TRACE(file.toHex().toStdString());
        const ChatFileCodec::Decoded d = ChatFileCodec::decodeFile(file);
        ASSERT_FALSE(d.error) << d.error->toStdString();
        ASSERT_FALSE(d.chats.empty());
        EXPECT_EQ(d.chats.back().chat->Title, QStringLiteral("T") + fffd);
    }
}

TEST(ChatFileCodec, WritesTitleThenMessagesSharingTheObjectsAndReadsBack) {
    auto a = std::make_shared<Chat>();
    a->Title = QStringLiteral("Первый \"чат\"");
    a->Messages = {MakeMsg(QStringLiteral("user"), QStringLiteral("вопрос\n")),
                   MakeMsg(QStringLiteral("assistant"), QString())};
    auto b = std::make_shared<Chat>();
    Json extra = Json::parse(R"({"role":"user","name":"n","content":"c"})");
    b->Messages = {std::make_shared<const Json>(extra)};
    const std::vector<ChatPtr> chats{a, b};

    const std::vector<ChatFileCodec::ChatSnapshot> snap = snapshotOf(chats);
    ASSERT_EQ(snap.size(), 2u);
    EXPECT_EQ(snap[0].messages[0].get(), a->Messages[0].get()) << "the snapshot shares messages";

    const std::string text = ChatFileCodec::encode(snap);
    EXPECT_EQ(text, R"([{"title":"Первый \"чат\"","messages":[{"role":"user","content":"вопрос\n"},)"
                    R"({"role":"assistant","content":""}]},)"
                    R"({"title":"","messages":[{"role":"user","name":"n","content":"c"}]}])");
    // The written text is one the reader takes back unchanged.
    const ChatFileCodec::Decoded back = ChatFileCodec::decode(QByteArray::fromStdString(text));
    ASSERT_FALSE(back.error);
    ASSERT_EQ(back.chats.size(), 2u);
    EXPECT_EQ(back.chats[0].chat->Title, a->Title);
    EXPECT_EQ(*back.chats[1].chat->Messages[0], extra);
    EXPECT_EQ(ChatFileCodec::encode(snapshotOf({back.chats[0].chat, back.chats[1].chat})), text);
}

TEST(ChatFileCodec, TheWriterNeverFailsOnTextItHolds) {
    auto chat = std::make_shared<Chat>();
    // A lone surrogate in a title, invalid UTF-8 inside a message string.
    chat->Title = QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y");
    Json bad = Json::object();
    bad["role"] = "user";
    bad["content"] = std::string("a\xFF\xC3z");
    chat->Messages = {std::make_shared<const Json>(bad)};
    std::string text;
    ASSERT_NO_THROW(text = ChatFileCodec::encode(ChatFileCodec::snapshot({chat})));
    const ChatFileCodec::Decoded back = ChatFileCodec::decode(QByteArray::fromStdString(text));
    ASSERT_FALSE(back.error) << text;
    ASSERT_EQ(back.chats.size(), 1u);
    const QString content = json::namedString(*back.chats[0].chat->Messages[0], "content", {});
    EXPECT_TRUE(content.startsWith(u'a') && content.endsWith(u'z')) << text;
    EXPECT_TRUE(content.contains(QChar(0xFFFD)));
    EXPECT_TRUE(back.chats[0].chat->Title.startsWith(u'x') && back.chats[0].chat->Title.endsWith(u'y'));
}

TEST(ChatFileCodec, ALargeSaveMadeInPiecesIsTheSameTextAndStopsWhenTheSinkFails) {
    // Some megabytes over chats of every size, so the text is made in many pieces by several
    // threads; the reference is the whole tree written at once.
    std::vector<ChatPtr> chats;
    Json whole = Json::array();
    for (int c = 0; c < 40; ++c) {
        auto chat = std::make_shared<Chat>();
        chat->Title = QStringLiteral("чат %1 \"%2\"").arg(c).arg(QString(QChar(0x1F600)));
        const int count = c % 7 == 0 ? 0 : c * c * 3;
        Json messages = Json::array();
        for (int m = 0; m < count; ++m) {
            const QString text = QStringLiteral("сообщение %1\n\t«%2» ").arg(m).arg(c).repeated(1 + m % 9);
            chat->Messages.push_back(
                MakeMsg(m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), text));
            messages.push_back(*chat->Messages.back());
        }
        whole.push_back({{"title", json::toStd(chat->Title)}, {"messages", messages}});
        chats.push_back(chat);
    }
    const std::vector<ChatFileCodec::ChatSnapshot> snap = ChatFileCodec::snapshot(chats);
    std::vector<size_t> pieces;
    std::string text;
    ChatFileCodec::encodeTo(snap, [&](const char* data, size_t size) {
        pieces.push_back(size);
        text.append(data, size);
    });
    ASSERT_GT(text.size(), size_t(4) << 20);
    EXPECT_GT(pieces.size(), 4u);
    EXPECT_EQ(QByteArray::fromStdString(text), json::dump(whole));
    EXPECT_EQ(ChatFileCodec::encode({}), "[]");

    // A sink that fails (a full disk) stops the rest; the failure reaches the caller.
    size_t calls = 0;
    EXPECT_THROW(ChatFileCodec::encodeTo(snap,
                                         [&](const char*, size_t) {
                                             if (++calls == 3)
                                                 throw std::runtime_error("full");
                                         }),
                 std::runtime_error);
    EXPECT_EQ(calls, 3u);
}

TEST(ChatFileCodec, NumbersAreWrittenBackAsTheFileSpellsThem) {
    const char* const numbers[] = {
        "1e400",
        "-1E400",
        "1e-400",
        "123456789012345678901234567890",
        "-123456789012345678901234567890",
        "18446744073709551616",
        "-9223372036854775809",
        "18446744073709551615",
        "-9223372036854775808",
        "-0",
        "-0.0",
        "0",
        "0.0",
        "1.0",
        "1E5",
        "1e+5",
        "1e5",
        "0.1",
        "2.50",
        "0.10e1",
        "5",
        "-7",
        "1.5e300",
    };
    for (const char* n : numbers) {
        // Read by the fast reader, and (behind a byte order mark) by the general one.
        for (const QByteArray& start : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
            SCOPED_TRACE(std::string(n) + (start.isEmpty() ? "" : " after a byte order mark"));
            const QByteArray num(n);
            const QByteArray msg = R"({"role":"user","content":"c","n":)" + num + R"(,"list":[)" + num +
                                   ",{\"k\":" + num + "}]}";
            const ChatFileCodec::Decoded d = ChatFileCodec::decode(
                start + R"([{"title":"T","x":)" + num + R"(,"messages":[)" + msg + "," + msg + "]}]");
            ASSERT_FALSE(d.error) << d.error->toStdString();
            ASSERT_EQ(d.chats.size(), 1u);
            EXPECT_FALSE(d.repaired);
            EXPECT_EQ(
                ChatFileCodec::encode(ChatFileCodec::snapshot({d.chats[0].chat})),
                (R"([{"title":"T","messages":[)" + msg + "," + msg + R"(],"x":)" + num + "}]").toStdString());
        }
    }
}

TEST(ChatFileCodec, ALoneSurrogateEscapeReadsAsAReplacementCharacter) {
    const QString fffd(QChar(0xFFFD));
    struct Case {
        const char* escaped; // as written inside a JSON string
        QString text;
        bool repaired;
    };
    const Case cases[] = {
        {R"(\ud800)", fffd, true},
        {R"(\udc00)", fffd, true},
        {R"(\uDBFF)", fffd, true},
        {R"(a\ud800\u0041)", QStringLiteral("a") + fffd + QStringLiteral("A"), true},
        {R"(\ud800\ud800\udc00)", fffd + QString::fromUcs4(U"\U00010000"), true},
        {R"(\udfff\ud83d\ude00x)", fffd + QString::fromUcs4(U"\U0001F600x"), true},
        {R"(\ud83d\ude00)", QString::fromUcs4(U"\U0001F600"), false},
        {R"(\uD800\uDC00)", QString::fromUcs4(U"\U00010000"), false},
        {R"(\\ud800)", QStringLiteral("\\ud800"), false}, // an escaped backslash, then letters
        {R"(\u00e9)", QStringLiteral("é"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        const QByteArray s(c.escaped);
        const ChatFileCodec::Decoded d =
            ChatFileCodec::decode(R"([{"title":")" + s + R"(","messages":[)" +
                                  R"({"role":"user","content":")" + s + "\",\"" + s + R"(":1}]}])");
        ASSERT_FALSE(d.error) << d.error->toStdString();
        ASSERT_EQ(d.chats.size(), 1u);
        EXPECT_EQ(d.repaired, c.repaired);
        EXPECT_EQ(d.chats[0].chat->Title, c.text);
        const Json& msg = *d.chats[0].chat->Messages.at(0);
        EXPECT_EQ(json::namedString(msg, "content", {}), c.text);
        EXPECT_TRUE(msg.contains(json::toStd(c.text))) << "a member's name is read alike";
    }
    // Invalid UTF-8 in the file's bytes is a repair as well; a byte order mark or UTF-16 is not.
    struct FileCase {
        QByteArray bytes;
        bool repaired;
    };
    const FileCase files[] = {
        {QByteArray("[{\"title\":\"T\xC3\"}]"), true},
        {QByteArray("[{\"title\":\"T\\udc00\"}]"), true},
        {QByteArray("\xEF\xBB\xBF[{\"title\":\"T\"}]"), false},
        {QByteArray("\xFF\xFE[\0]\0", 6), false},
        {QByteArray("[{\"title\":\"Ёж\"}]"), false},
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.bytes.toHex().toStdString());
        const ChatFileCodec::Decoded d = ChatFileCodec::decodeFile(f.bytes);
        ASSERT_FALSE(d.error) << d.error->toStdString();
        EXPECT_EQ(d.repaired, f.repaired);
    }
}

TEST(ChatFileCodec, EveryFailureToReadTheTextNamesItsPlace) {
    struct Case {
        QByteArray file;
        const char* place;
    };
    const Case cases[] = {
        {"[1,]", "позиции 4"},
        {"[1] x", "позиции 5"},
        {"chats", "позиции 1"},
        {"[01]", "позиции 3"},
        {"[-]", "позиции 3"},
        {"[1.]", "позиции 4"},
        {"[1e400", "позиции 7"},
        {R"([{"title":"\ud800)", "позиции 18"},
        {R"(["a\x"])", "позиции 5"},
        {"[\"\x01\"]", "позиции 3"},
        {"[\"a\xC3\"]", "позиции 5"},
        {"\xEF\xBB\xBF[1,]", "позиции 7"},
        {QByteArray(1001, '[') + QByteArray(1001, ']'), "позиции 1001"},
        // The text is JSON but not the chat array: the place of the value that is wrong.
        {R"({"title":"A"})", "позиции 1"},
        {"  5", "позиции 3"},
        {"[5]", "чат 1"},
        {R"([{"messages":[{},7]}])", "чат 1, сообщение 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.left(60).toStdString());
        const ChatFileCodec::Decoded d = ChatFileCodec::decode(c.file);
        ASSERT_TRUE(d.error);
        EXPECT_TRUE(d.error->contains(QString::fromUtf8(c.place))) << d.error->toStdString();
    }
}

// Chats read from text in the writer's own form keep that text; whatever the form, the chats,
// their message objects and the bytes written must be what reading every message object and
// writing them gives.
TEST(ChatFileCodec, KeptTextReadsAndWritesAsTheMessageObjectsDo) {
    struct Case {
        const char* name;
        QByteArray file;
        bool keptAsText; // the first chat keeps its messages' text
    };
    const QByteArray msg = R"({"role":"user","content":"привет"})";
    const Case cases[] = {
        {"the writer's form",
         "[{\"title\":\"A\",\"messages\":[" + msg + "," + msg + "]},{\"title\":\"B\",\"messages\":[]}]",
         true},
        {"numbers as spelt",
         R"([{"title":"N","messages":[{"n":1e400,"m":-0,"e":1E5,"f":1.0,"g":123456789012345678901234567890,"h":0.1,"i":-7,"j":[0.10e1,{"k":18446744073709551616}]}]}])",
         true},
        {"the writer's escapes",
         R"([{"title":"E","messages":[{"content":"a\"b\\c\n\r\t\b\f\u0001\u001f é 😀 "}]}])", true},
        // Escapes the writer does not use, one by one.
        {"\\/", R"([{"title":"E","messages":[{"content":"a\/b"}]}])", false},
        {"\\u007f", R"([{"title":"E","messages":[{"content":"a\u007fb"}]}])", false},
        {"\\u00e9", R"([{"title":"E","messages":[{"content":"a\u00e9b"}]}])", false},
        {"a surrogate pair", R"([{"title":"E","messages":[{"content":"a\ud83d\ude00b"}]}])", false},
        {"\\u001F", R"([{"title":"E","messages":[{"content":"a\u001Fb"}]}])", false},
        {"\\u000a", R"([{"title":"E","messages":[{"content":"a\u000ab"}]}])", false},
        {"an escape in a name", R"([{"title":"E","messages":[{"a\u0062":1,"ab":2}]}])", false},
        {"a lone surrogate", R"([{"title":"S","messages":[{"content":"x\ud800y"}]}])", false},
        {"a lone surrogate in another member", R"([{"title":"S","x":["\udc00"],"messages":[{"a":1}]}])",
         false},
        {"a lone surrogate in the title", R"([{"title":"\ud800","messages":[{"a":1}]}])", false},
        {"no title, extra members",
         R"([{"x":1,"messages":[{"role":"user","content":"c","extra":{"a":[1,2]}}],"y":null}])", true},
        {"the older form", R"([[{"role":"user","content":"c"}],{"title":"T"}])", true},
        {"a repeated name in a message", R"([{"title":"R","messages":[{"role":"user","role":"assistant"}]}])",
         false},
        {"a repeated title", R"([{"title":"1","title":"2","messages":[{"a":1}]}])", false},
        {"an escaped member name", R"([{"\u0074itle":"T","messages":[{"a":1}]}])", false},
        {"an escaped title", R"([{"title":"a\u0041\n","messages":[{"a":1}]}])", true},
        {"other members in the writer's form",
         R"([{"a":{"b":[1,"c"]},"title":"T","messages":[{"a":1}],"d":1e400}])", true},
        {"a member's value not in the writer's form", R"([{"title":"T","messages":[{"a":1}],"d":"\/"}])",
         false},
        {"a repeated member", R"([{"title":"T","messages":[{"a":1}],"d":1,"d":2}])", false},
        {"white space", "[ {\"title\" : \"W\" , \"messages\" : [ {\"a\" : 1} , {\"b\":[ 1 ]} ] } ]\n", false},
        {"white space outside the messages", "\n[ {\"title\" : \"W\",\n \"messages\":[{\"a\":1}]} ]\n", true},
        {"empty objects and arrays", R"([{"title":"","messages":[{},{"a":[],"b":{}}]},{}])", true},
        {"literals", R"([{"title":"L","messages":[{"t":true,"f":false,"n":null}]}])", true},
        {"many names",
         R"([{"title":"M","messages":[{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"a":0}]}])",
         false},
        {"a blank file", "  \n", false},
        {"an empty array", "[]", false},
        {"not JSON", R"([{"title":"X","messages":[{"a":01}]}])", false},
        {"a message that is not an object", R"([{"title":"X","messages":[1]}])", false},
        {"a title that is not a string", R"([{"title":5,"messages":[]}])", false},
        {"too deep",
         "[{\"title\":\"D\",\"messages\":[{\"a\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}]}]",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatFileCodec::Decoded general = ChatFileCodec::decodeGeneral(c.file);
        const ChatFileCodec::Decoded read = ChatFileCodec::decode(c.file);
        ASSERT_EQ(read.error, general.error);
        EXPECT_EQ(read.repaired, general.repaired);
        ASSERT_EQ(read.chats.size(), general.chats.size());
        if (c.keptAsText) {
            ASSERT_FALSE(read.chats.empty());
            EXPECT_FALSE(read.chats[0].chat->Messages.isDecoded());
        }
        std::vector<ChatPtr> chats, reference;
        for (size_t i = 0; i < read.chats.size(); ++i) {
            EXPECT_EQ(read.chats[i].hasTitle, general.chats[i].hasTitle);
            EXPECT_EQ(read.chats[i].chat->Title, general.chats[i].chat->Title);
            chats.push_back(read.chats[i].chat);
            reference.push_back(general.chats[i].chat);
        }
        // Written from the kept text, then from the message objects of the same chats.
        const std::string written = ChatFileCodec::encode(ChatFileCodec::snapshot(chats));
        EXPECT_EQ(written, ChatFileCodec::encode(ChatFileCodec::snapshot(reference)));
        for (size_t i = 0; i < chats.size(); ++i) {
            const MessageList& mine = chats[i]->Messages;
            const MessageList& theirs = reference[i]->Messages;
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t m = 0; m < mine.size(); ++m)
                EXPECT_EQ(*mine.peek(m), *theirs[m]) << "message " << m << " of chat " << i;
            std::vector<ChatFileCodec::ChatSnapshot> objects{
                {chats[i]->Title, mine.items(), nullptr, chats[i]->Members}};
            std::vector<ChatFileCodec::ChatSnapshot> kept = ChatFileCodec::snapshot({chats[i]});
            EXPECT_EQ(ChatFileCodec::encode(kept), ChatFileCodec::encode(objects)) << "chat " << i;
        }
    }
}

TEST(ChatFileCodec, OtherMembersOfAChatAreWrittenAfterItsMessagesAndTravelWithIt) {
    const QByteArray file = R"([{"v":[1],"title":"T","messages":[{"role":"user","content":"q"}],"id":"x"}])";
    const QByteArray written =
        R"([{"title":"T","messages":[{"role":"user","content":"q"}],"v":[1],"id":"x"}])";
    for (const bool general : {false, true}) {
        SCOPED_TRACE(general ? "general" : "kept as text");
        const ChatFileCodec::Decoded d =
            general ? ChatFileCodec::decodeGeneral(file) : ChatFileCodec::decode(file);
        ASSERT_EQ(d.chats.size(), 1u);
        const ChatPtr chat = d.chats[0].chat;
        EXPECT_EQ(ChatFileCodec::encode(ChatFileCodec::snapshot({chat})), written.toStdString());
        EXPECT_EQ(ChatExport::json(*chat), written.toStdString());
        ASSERT_NE(chatMember(*chat, "id"), nullptr);
        EXPECT_EQ(*chatMember(*chat, "id"), "x");
        EXPECT_EQ(chatMember(*chat, "title"), nullptr);

        // A change replaces the members: a snapshot taken before keeps what it saw.
        const std::vector<ChatFileCodec::ChatSnapshot> before = ChatFileCodec::snapshot({chat});
        setChatMember(*chat, "id", Json());
        setChatMember(*chat, "w", Json(2));
        EXPECT_EQ(ChatFileCodec::encode(before), written.toStdString());
        EXPECT_EQ(ChatFileCodec::encode(ChatFileCodec::snapshot({chat})),
                  R"([{"title":"T","messages":[{"role":"user","content":"q"}],"v":[1],"w":2}])");
        setChatMember(*chat, "v", Json());
        setChatMember(*chat, "w", Json());
        // Without members the chat is written as one that never had any.
        EXPECT_EQ(chat->Members, nullptr);
        EXPECT_EQ(ChatFileCodec::encode(ChatFileCodec::snapshot({chat})),
                  R"([{"title":"T","messages":[{"role":"user","content":"q"}]}])");
    }
}
