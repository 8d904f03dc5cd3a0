// The reading of imported files alone: which messages of a conversations export are carried
// over, in what order, and what the user is told.
#include "store/ChatImport.h"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reduces a chat to pairs of role and text, so that a whole conversation can be compared in one
// step and a mismatch is printed readably.
Pairs pairsOf(const Chat& chat) {
    Pairs out;
    for (const Message& m : chat.Messages)
        out.emplace_back(messageField(*m, "role").toStdString(), messageContent(*m).toStdString());
    return out;
}

// A node of a mapping: its message by role, content type and parts (no message when role is
// empty).
Json node(const char* parent, const char* role = "", Json parts = Json::array({"x"}),
          const char* type = "text") {
    // A null parent marks a root. The children stay empty in every node, so a branch can be found
    // only through the parent links.
    Json n = {{"parent", parent ? Json(parent) : Json(nullptr)}, {"children", Json::array()}};
    // Without a role the node carries a null message, as the root "r" does in the first case
    // below; such a node adds nothing to the chat.
    n["message"] =
        *role ? Json{{"author", {{"role", role}}}, {"content", {{"content_type", type}, {"parts", parts}}}}
              : Json(nullptr);
    return n;
}

// The branch is followed from current_node up through the parents and then given from its start.
// In the first case b leads to c, a and r: r has no message, the "code" message of c is not
// carried over, and a and b remain.
TEST(ChatImportTest, ConversationsCarryTheirCurrentBranchAsText) {
    const Json picture = {{"content_type", "image_asset_pointer"}, {"asset_pointer", "file-service://f"}};
    struct Case {
        const char* what;
        Json file;
        std::vector<std::pair<std::string, Pairs>> chats; // title ("" when none given) and messages
        // One line per conversation that could not be carried over, in the order of the file.
        QStringList skipped;
    };
    // Within a message, empty and null parts drop out and the rest are joined by a blank line,
    // while a picture leaves a placeholder. The second case lists its conversations with the times
    // 30, none and 10.5, and they come out as 10.5, 30, none. Where node() gets no parts, the text
    // is "x". A conversation without a usable title is named by its place counted from one, hence
    // "разговор 4" for the string.
    const Case cases[] = {
        {"a lone conversation, parts joined, empty and unknown ones dropped",
         {{"title", "Один"},
          {"current_node", "b"},
          {"mapping",
           {{"r", node(nullptr)},
            {"a", node("r", "user", {"раз", "", "два", nullptr})},
            {"c", node("a", "assistant", {"print(1)"}, "code")},
            {"b", node("c", "assistant", {picture, "три"}, "multimodal_text")}}}},
         {{"Один", {{"user", "раз\n\nдва"}, {"assistant", "[вложение не перенесено]\n\nтри"}}}},
         {}},
        {"a parent that is not in the mapping ends the branch; no title; the oldest first, one without a "
         "time last",
         Json::array(
             {{{"current_node", "b"},
               {"create_time", 30},
               {"mapping", {{"a", node("gone", "user", {"вопрос"})}, {"b", node("a", "assistant")}}}},
              {{"title", "Без времени"}, {"current_node", "a"}, {"mapping", {{"a", node(nullptr, "user")}}}},
              {{"title", "Ранний"},
               {"create_time", 10.5},
               {"current_node", "a"},
               {"mapping", {{"a", node(nullptr, "user", {"ранний"})}}}}}),
         {{"Ранний", {{"user", "ранний"}}},
          {"", {{"user", "вопрос"}, {"assistant", "x"}}},
          {"Без времени", {{"user", "x"}}}},
         {}},
        {"what cannot be read is named",
         Json::array(
             {{{"title", "Нет дерева"}, {"current_node", "a"}},
              {{"title", "Чужой узел"}, {"current_node", "zz"}, {"mapping", {{"a", node(nullptr, "user")}}}},
              {{"title", "Только система"},
               {"current_node", "a"},
               {"mapping", {{"a", node(nullptr, "system")}, {"t", node("a", "tool")}}}},
              "строка"}),
         {},
         {QStringLiteral("«Нет дерева»: нет дерева сообщений"),
          QStringLiteral("«Чужой узел»: нет текущей ветки (current_node)"),
          QStringLiteral("«Только система»: нет сообщений"),
          QStringLiteral("«разговор 4»: не объект разговора")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChatImport::Found found = ChatImport::read(json::dump(c.file), QStringLiteral("c.json"));
        // Conversations that are skipped do not make the whole read an error, even when none is
        // left.
        ASSERT_FALSE(found.error) << found.error->toStdString();
        EXPECT_EQ(found.format, ChatImport::Format::Conversations);
        ASSERT_EQ(found.chats.size(), c.chats.size());
        for (size_t i = 0; i < c.chats.size(); ++i) {
            EXPECT_EQ(found.chats[i].chat->Title.toStdString(), c.chats[i].first);
            // A missing title is also flagged, so that the caller can tell it from a given one.
            EXPECT_EQ(found.chats[i].hasTitle, !c.chats[i].first.empty());
            EXPECT_EQ(pairsOf(*found.chats[i].chat), c.chats[i].second);
        }
        EXPECT_EQ(found.skipped, c.skipped);
        // The two agree here because at most four are skipped, fewer than ReasonsKept.
        EXPECT_EQ(found.skippedCount, c.skipped.size());
    }
}

TEST(ChatImportTest, TheSummaryCountsInRussianAndNamesTheFirstReasons) {
    // Builds a result with just what summary() needs: the chats are empty entries that are only
    // counted, and the reasons stop at ReasonsKept while skippedCount keeps the full number.
    const auto found = [](size_t chats, int skipped) {
        ChatImport::Found f;
        f.chats.resize(chats);
        f.skippedCount = skipped;
        for (int i = 1; i <= std::min<int>(skipped, ChatImport::ReasonsKept); ++i)
            f.skipped << QStringLiteral("«%1»: нет сообщений").arg(i);
        return f;
    };
    // With nothing skipped, the second half of the sentence is left out.
    EXPECT_EQ(ChatImport::summary(found(1, 0)), QStringLiteral("Найдено 1 чат."));
    EXPECT_EQ(ChatImport::summary(found(3, 1)),
              QStringLiteral("Найдено 3 чата, 1 пропущено: «1»: нет сообщений."));
    // Five reasons are spelled out and the other 7 - 5 = 2 are only counted.
    EXPECT_EQ(
        ChatImport::summary(found(214, 7)),
        QStringLiteral("Найдено 214 чатов, 7 пропущено: «1»: нет сообщений; «2»: нет сообщений; «3»: нет "
                       "сообщений; «4»: нет сообщений; «5»: нет сообщений; и ещё 2."));
    // The word depends on the last digit, except that numbers ending in 11 to 14 take "чатов": 21
    // gives "чат" but 11 and 111 do not, and 22 gives "чата" but 12 does not.
    const std::pair<int, const char*> words[] = {{0, "чатов"}, {1, "чат"},     {2, "чата"},    {4, "чата"},
                                                 {5, "чатов"}, {11, "чатов"},  {12, "чатов"},  {21, "чат"},
                                                 {22, "чата"}, {111, "чатов"}, {114, "чатов"}, {1001, "чат"}};
    for (const auto& [n, word] : words)
        EXPECT_EQ(ChatImport::chatsWord(n).toStdString(), word) << n;
}

TEST(ChatImportTest, CountlessBrokenConversationsKeepOnlyTheFirstReasons) {
    // The first conversation has a mapping but no current_node; the 100000 zeros after it are not
    // objects at all.
    QByteArray file = R"([{"title":"Первый","mapping":{}})";
    for (int i = 0; i < 100000; ++i)
        file += ",0";
    file += "]";
    const ChatImport::Found found = ChatImport::read(file, QStringLiteral("c.json"));
    EXPECT_TRUE(found.chats.empty());
    EXPECT_EQ(found.skippedCount, 100001);
    // The list of reasons stays short however many elements fail, and the count alone keeps
    // growing.
    ASSERT_EQ(found.skipped.size(), ChatImport::ReasonsKept);
    EXPECT_EQ(found.skipped[0], QStringLiteral("«Первый»: нет текущей ветки (current_node)"));
    // 100001 skipped less the five that are named leaves 99996.
    EXPECT_TRUE(ChatImport::summary(found).endsWith(QStringLiteral("; и ещё 99996.")))
        << ChatImport::summary(found).toStdString();
}

TEST(ChatImportTest, AStopEndsTheReadingOfALongExport) {
    Json file = Json::array();
    for (int i = 0; i < 20000; ++i)
        file.push_back({{"title", "t"}, {"current_node", "a"}, {"mapping", {{"a", node(nullptr, "user")}}}});
    const QByteArray bytes = json::dump(file);
    // The same bytes are first read without a stop, so the empty result below can only come from
    // the stop.
    EXPECT_EQ(ChatImport::read(bytes, QStringLiteral("c.json")).chats.size(), 20000u);
    // The callback answers true whenever it is asked. A stopped read gives an error and no chats,
    // not the part read so far.
    const ChatImport::Found stopped = ChatImport::read(bytes, QStringLiteral("c.json"), [] { return true; });
    EXPECT_TRUE(stopped.chats.empty());
    EXPECT_TRUE(stopped.skipped.isEmpty());
    EXPECT_EQ(stopped.error, QStringLiteral("чтение прервано."));
}

} // namespace
