/*
 * Turns the bytes of a chosen file into chats ready to be appended. The format is settled from the
 * content: a text opening with a bracket goes through a short SAX pass that picks either
 * ChatFileCodec or the streaming conversations reader, one opening with "# " goes to the Markdown
 * reader, and the rest ends in an error text. Every path fills the same Found, in which an error
 * goes with an empty list of chats. Byte order marks and leading blanks have to be dealt with
 * before the first character can decide.
 */
#include "store/ChatImport.h"

#include "platform/Json.h"
#include "platform/UserError.h"
#include "store/ChatFileStore.h"
#include "store/Speaker.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

namespace ChatImport {

namespace {

// The export's own tree, parsed one conversation at a time; the plain (unordered) form is
// faster and nothing of it is kept.
using Tree = nlohmann::json;

// Takes the place of a message part that is an object, so the chat shows that something was left
// behind there.
const QString Attachment = QStringLiteral("[вложение не перенесено]");
// Real exports nest about ten levels; a file nested far deeper is not one.
constexpr int MaxDepth = 64;

// Thrown from the parser callback, whose return value can only keep or drop a value and cannot end
// the parse.
struct Stopped {};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QString noneOfThese(const QString& name) {
    return QStringLiteral(
               "файл «%1» — не файл чатов, не экспорт conversations.json и не Markdown-экспорт чата.")
        .arg(name);
}

// The content must be valid UTF-8 by now, since nlohmann's dump throws on anything else by
// default. The conversations path has checked the whole text beforehand; the Markdown path repairs
// each body.
Message makeMessage(const char* role, std::string content) {
    auto msg = std::make_shared<Json>(Json::object());
    (*msg)["role"] = role;
    (*msg)["content"] = std::move(content);
    return msg;
}

// Decides between our chat file and the conversations export from the members of the first
// element that has a telling one, without reading further.
class Sniffer : public nlohmann::json_sax<Tree> {
public:
    // Stands unless a telling member says otherwise, so an undecided or broken text goes to the
    // chat file's decoder.
    ChatImport::Format format = Format::ChatFile;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        ++m_depth;
        return true;
    }
    bool key(string_t& name) override {
        // A conversation's own members: the whole text's (an object) or an element's.
        if (m_depth != elementDepth())
            return true;
        // In [{"title":"a","mapping":{}}] the array makes the depth 1 and the object 2, which is
        // the element depth: "title" tells nothing, "mapping" settles it. Returning false from a
        // handler ends the parse.
        if (name == "mapping" || name == "current_node") {
            format = Format::Conversations;
            return false;
        }
        // A "messages" member marks our own file, so the parse ends with the format left at its
        // default.
        return name != "messages";
    }
    bool end_object() override {
        --m_depth;
        // An element of the list closes to depth 1 and the next one is looked at; a lone object
        // closes to 0 and there is nothing more to see.
        return m_depth > 0;
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0)
            m_topArray = true;
        ++m_depth;
        // An element that is an array: the older form of our own file.
        return m_depth == 1;
    }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int elementDepth() const { return m_topArray ? 2 : 1; }
    // A scalar inside a container tells nothing and is passed over; one at the top level is the
    // whole text.
    bool value() { return m_depth > 0; }
    int m_depth = 0;
    bool m_topArray = false;
};

// A null QString when the member is missing or is not a string; find gives end() on a value that
// is not an object, so obj may be of any kind.
QString stringOf(const Tree& obj, const char* name) {
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string())
        return QString();
    return json::toQ(it->get_ref<const std::string&>());
}

// The text of one message of the branch; empty when it has none to carry over.
std::string messageText(const Tree& content) {
    const QString type = stringOf(content, "content_type");
    if (type != QLatin1String("text") && type != QLatin1String("multimodal_text"))
        return {};
    const auto parts = content.find("parts");
    if (parts == content.end() || !parts->is_array())
        return {};
    // Empty parts and those that are neither string nor object are passed over, leaving no stray
    // blank lines: "a", "", an object and "b" become "a", the attachment mark and "b", with one
    // blank line between neighbours.
    std::string out;
    for (const Tree& part : *parts) {
        std::string piece;
        if (part.is_string())
            piece = part.get_ref<const std::string&>();
        else if (part.is_object())
            piece = Attachment.toStdString();
        if (piece.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += piece;
    }
    return out;
}

struct Conversation {
    ChatFileCodec::DecodedChat chat;
    // Infinity puts a conversation without a date after all dated ones; the stable sort then keeps
    // such conversations in file order.
    double created = std::numeric_limits<double>::infinity();
};

// One conversation of the export: the branch that ends at current_node, from its root.
std::optional<QString> takeConversation(Tree& c, Conversation& out) {
    if (!c.is_object())
        return QStringLiteral("не объект разговора");
    out.chat.chat = std::make_shared<Chat>();
    const QString title = stringOf(c, "title");
    // A title of blanks alone counts as none; any other is stored with its own spacing.
    if (!title.trimmed().isEmpty()) {
        out.chat.chat->Title = title;
        out.chat.hasTitle = true;
    }
    if (const auto t = c.find("create_time"); t != c.end() && t->is_number())
        out.created = t->get<double>();
    const auto mapping = c.find("mapping");
    if (mapping == c.end() || !mapping->is_object())
        return QStringLiteral("нет дерева сообщений");
    const QString current = stringOf(c, "current_node");
    if (current.isEmpty() || !mapping->contains(current.toStdString()))
        return QStringLiteral("нет текущей ветки (current_node)");

    // Walks the parent links from the leaf up and reverses the result. With C under B under A and
    // current_node C, it gathers C, B, A and ends as A, B, C; another child of A is never visited.
    // The pointers lead into c, which must stay unchanged while they are in use.
    std::vector<const Tree*> branch;
    std::unordered_set<std::string> seen;
    std::string id = current.toStdString();
    for (;;) {
        // Parent links come from the file and may form a ring, on which this walk would never end.
        if (!seen.insert(id).second)
            return QStringLiteral("в дереве сообщений цикл");
        const auto node = mapping->find(id);
        // A parent that is not in the tree ends the walk without an error: what was gathered so
        // far is the branch.
        if (node == mapping->end() || !node->is_object())
            break;
        branch.push_back(&*node);
        const auto parent = node->find("parent");
        if (parent == node->end() || !parent->is_string())
            break;
        id = parent->get_ref<const std::string&>();
    }
    std::reverse(branch.begin(), branch.end());
    std::vector<Message> messages;
    for (const Tree* node : branch) {
        const auto msg = node->find("message");
        if (msg == node->end() || !msg->is_object())
            continue;
        const auto author = msg->find("author");
        const QString role =
            author != msg->end() && author->is_object() ? stringOf(*author, "role") : QString();
        // Messages of other roles are left out, while the branch goes on past them.
        const char* ours = role == QLatin1String("user")        ? "user"
                           : role == QLatin1String("assistant") ? "assistant"
                                                                : nullptr;
        if (!ours)
            continue;
        const auto content = msg->find("content");
        if (content == msg->end() || !content->is_object())
            continue;
        std::string text = messageText(*content);
        if (!text.empty())
            messages.push_back(makeMessage(ours, std::move(text)));
    }
    if (messages.empty())
        return QStringLiteral("нет сообщений");
    out.chat.chat->Messages = std::move(messages);
    return std::nullopt;
}

// The number counts from 1 over all conversations, kept ones too, so it gives the place in the
// file when there is no title. Both texts go in by one arg call, so a "%2" within a title is not
// taken for a placeholder.
QString skippedLine(const Tree& c, size_t number, const QString& why) {
    QString title = c.is_object() ? stringOf(c, "title").simplified() : QString();
    if (title.isEmpty())
        title = QStringLiteral("разговор %1").arg(number);
    return QStringLiteral("«%1»: %2").arg(title.left(80), why);
}

void readConversations(const char* begin, const char* end, const Stop& stop, Found& out) {
    std::vector<Conversation> found;
    // The key last seen at each depth: which member a value belongs to.
    std::vector<std::string> keyAt(MaxDepth + 2);
    int base = -1; // the depth of a conversation: 1 in the list, 0 for a lone one
    size_t number = 0;
    size_t events = 0;
    // Says which members are built into the tree, by depth below the conversation: 1 its own, 2
    // the node ids (all kept), 3 a node's, 4 a message's, 5 those of its author or content. The
    // rest is dropped while parsing, which keeps the tree small. A member that takeConversation or
    // messageText starts to read must be let through here too, or it will never be found.
    const auto keep = [&](int rel, const std::string& name) {
        switch (rel) {
        case 1:
            return name == "title" || name == "create_time" || name == "mapping" || name == "current_node";
        case 3:
            return name == "message" || name == "parent";
        case 4:
            return name == "author" || name == "content";
        case 5:
            // Depth 5 is shared by two objects, so the key one level up decides. In a list base is
            // 1 and keyAt[5] holds "author" or "content".
            if (keyAt[size_t(base + 4)] == "author")
                return name == "role";
            return name == "content_type" || name == "parts";
        default:
            return true;
        }
    };
    const Tree::parser_callback_t callback = [&](int depth, Tree::parse_event_t event, Tree& parsed) {
        // Asked once in 65536 events, since stop may cost more than an event does.
        if (stop && (++events & 0xFFFF) == 0 && stop())
            throw Stopped();
        // Also keeps depth a valid index into keyAt, so it has to come before the key case.
        if (depth > MaxDepth)
            throw UserError(QStringLiteral("Неверный JSON: вложенность глубже %1 уровней.").arg(MaxDepth));
        // The first event is the start of the outermost container. It must be kept, as a false
        // here would discard the whole text.
        if (base < 0) {
            base = event == Tree::parse_event_t::array_start ? 1 : 0;
            return true;
        }
        switch (event) {
        case Tree::parse_event_t::key:
            keyAt[size_t(depth)] = parsed.get<std::string>();
            return depth <= base || keep(depth - base, keyAt[size_t(depth)]);
        case Tree::parse_event_t::object_end:
        case Tree::parse_event_t::array_end:
        case Tree::parse_event_t::value:
            if (depth != base)
                return true;
            // A whole conversation: made into a chat, and its tree let go of at once.
            ++number;
            {
                Conversation conversation;
                if (const std::optional<QString> why = takeConversation(parsed, conversation)) {
                    // The count goes on after the lines stop: seven failures give a count of 7 and
                    // five lines.
                    if (++out.skippedCount <= ReasonsKept)
                        out.skipped << skippedLine(parsed, number, *why);
                } else {
                    found.push_back(std::move(conversation));
                }
            }
            // False drops the finished tree from its parent, so just one conversation's tree is
            // held at a time.
            return false;
        default:
            return true;
        }
    };
    try {
        // What is left is the empty list: every conversation was let go of as it ended.
        const Tree rest = Tree::parse(begin, end, callback);
    } catch (const Tree::parse_error& e) {
        out.error = QStringLiteral("Неверный JSON: ошибка разбора в позиции %1.").arg(e.byte);
    } catch (const Tree::out_of_range&) {
        out.error = QStringLiteral("Неверный JSON: число вне допустимого диапазона.");
    } catch (const Tree::exception&) {
        out.error = QStringLiteral("Неверный JSON: ошибка разбора.");
    } catch (const UserError& e) {
        out.error = e.message();
    } catch (const Stopped&) {
        out.error = QStringLiteral("чтение прервано.");
    }
    // It is all or nothing: chats made before the error go with found, and the notes on skipped
    // ones are cleared to match.
    if (out.error) {
        out.skipped.clear();
        out.skippedCount = 0;
        return;
    }
    // Oldest first, as the list keeps its own chats; the export lists the newest first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Conversation& a, const Conversation& b) { return a.created < b.created; });
    out.chats.reserve(found.size());
    for (Conversation& c : found)
        out.chats.push_back(std::move(c.chat));
}

// "## <label>\n\n" at at (the text follows it): the role of a speaker's heading, or null.
const char* headingAt(std::string_view s, size_t at, size_t& textStart) {
    // Labels come from speaker::label, so a heading is known only when its whole line equals one,
    // followed by a blank line; "## " with further words after the label stays part of the text.
    static const struct {
        Speaker who;
        const char* role;
    } speakers[] = {{Speaker::User, "user"}, {Speaker::Model, "assistant"}, {Speaker::System, "system"}};
    if (s.substr(at, 3) != "## ")
        return nullptr;
    for (const auto& sp : speakers) {
        const std::string line = speaker::label(sp.who).toStdString() + "\n\n";
        if (s.substr(at + 3, line.size()) == line) {
            textStart = at + 3 + line.size();
            return sp.role;
        }
    }
    return nullptr;
}

// Our Markdown export: "# <title>\n", then each message as "\n## <label>\n\n<text>\n". A text
// holding a blank line and then a speaker's heading of its own is split there.
bool readMarkdown(std::string_view text, Found& out) {
    // A file of a title line alone has no line feed; the two min calls then make the title run to
    // the end and rest empty. The caller has matched "# ", so position 2 exists.
    const size_t titleEnd = std::min(text.find('\n'), text.size());
    const std::string_view title = text.substr(2, titleEnd - 2);
    const std::string_view rest = text.substr(std::min(titleEnd + 1, text.size()));
    std::vector<Message> messages;
    size_t textStart = 0;
    const char* role = rest.starts_with('\n') ? headingAt(rest, 1, textStart) : nullptr;
    // Other text without a speaker's heading means a foreign Markdown file. A title followed by
    // nothing but blanks is accepted as a chat without messages.
    if (!role && rest.find_first_not_of(" \t\n") != std::string_view::npos)
        return false;
    while (role) {
        size_t textEnd = rest.size();
        const char* nextRole = nullptr;
        size_t nextStart = 0;
        // The first line feed matched ends the text and the second opens the next heading, so
        // cutting at the match removes both: "hi\n\n## " gives "hi". A match that is no speaker's
        // heading stays in the text, and the search moves one character on.
        for (size_t at = textStart; (at = rest.find("\n\n## ", at)) != std::string_view::npos; ++at) {
            if ((nextRole = headingAt(rest, at + 2, nextStart))) {
                textEnd = at;
                break;
            }
        }
        std::string_view body = rest.substr(textStart, textEnd - std::min(textEnd, textStart));
        // The export ends every text with a line feed of its own.
        if (!nextRole && body.ends_with('\n'))
            body.remove_suffix(1);
        std::string content(body);
        // Invalid sequences become replacement characters here, so a damaged byte does not cost
        // the whole chat; the round trip through QString is made only when needed.
        if (!json::isValidUtf8(content.data(), content.size()))
            content = QString::fromUtf8(content.data(), qsizetype(content.size())).toStdString();
        messages.push_back(makeMessage(role, std::move(content)));
        role = nextRole;
        textStart = nextStart;
    }
    auto chat = std::make_shared<Chat>();
    chat->Title = QString::fromUtf8(title.data(), qsizetype(title.size())).trimmed();
    chat->Messages = std::move(messages);
    out.chats.push_back({chat, !chat->Title.isEmpty()});
    return true;
}

} // namespace

Found read(QByteArray bytes, const QString& name, const Stop& stop) {
    Found out;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        bytes = ChatFileCodec::toUtf8Text(std::move(bytes));
    // These point into bytes, so they are taken after the conversion above and must not be used
    // once bytes is moved from or cleared.
    const char* begin = bytes.constData();
    const char* const end = begin + bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        begin += 3;
    const char* first = begin;
    while (first < end && isSpace(*first))
        ++first;
    if (first == end || ChatFileCodec::isBlank(QByteArray::fromRawData(first, end - first))) {
        out.error = QStringLiteral("файл «%1» пуст.").arg(name);
        return out;
    }
    if (*first == '[' || *first == '{') {
        const bool utf8 = json::isValidUtf8(first, size_t(end - first));
        Sniffer sniffer;
        // The result is ignored because the sniffer ends the parse by refusing an event, which
        // sax_parse reports as failure. Invalid text is repaired for its first 1 MiB only; the cut
        // may break the JSON, but parse_error then leaves the format as it stands.
        if (utf8) {
            (void)Tree::sax_parse(first, end, &sniffer);
        } else {
            // The parser stops at an invalid sequence; the kind is told from the start repaired.
            const QByteArray start =
                QString::fromUtf8(first, std::min<qsizetype>(end - first, 1 << 20)).toUtf8();
            (void)Tree::sax_parse(start.cbegin(), start.cend(), &sniffer);
        }
        out.format = sniffer.format;
        if (out.format == Format::ChatFile) {
            // Checked before decoding, because the read allowed up to Limit, which is eight times
            // as much (2 GiB against 256 MiB).
            if (bytes.size() > ChatFileLimit) {
                out.error =
                    QStringLiteral("Не удалось прочитать файл «%1»: файл слишком большой (более %2 МиБ).")
                        .arg(name)
                        .arg(ChatFileLimit >> 20);
                return out;
            }
            // The bytes go over whole, with any leading mark; begin, first and end are dead from
            // here on.
            ChatFileCodec::Decoded decoded = ChatFileCodec::decodeFile(std::move(bytes));
            // A file read only in part adds nothing, as a restore adds nothing then.
            if (decoded.error)
                out.error = decoded.error;
            else
                out.chats = std::move(decoded.chats);
            return out;
        }
        if (!utf8) {
            out.error = QStringLiteral("текст файла «%1» не в кодировке UTF-8.").arg(name);
            return out;
        }
        readConversations(first, end, stop, out);
        return out;
    }
    if (end - first >= 2 && std::memcmp(first, "# ", 2) == 0) {
        std::string_view text(first, size_t(end - first));
        std::string unixText;
        // Written on another system: its line ends read as ours.
        if (text.find('\r') != std::string_view::npos) {
            unixText.assign(text);
            unixText.erase(std::remove(unixText.begin(), unixText.end(), '\r'), unixText.end());
            // Frees the original before the messages are made, so the text is not held twice; text
            // must be pointed at the copy before its next use.
            bytes = QByteArray();
            text = unixText;
        }
        out.format = Format::Markdown;
        if (readMarkdown(text, out))
            return out;
    }
    out.format = Format::None;
    // The web app hands its export over as a ZIP archive holding conversations.json.
    if (bytes.startsWith("PK\x03\x04"))
        out.error =
            QStringLiteral("файл «%1» — архив ZIP: распакуйте его и выберите conversations.json.").arg(name);
    else
        out.error = noneOfThese(name);
    return out;
}

Found readFile(const QString& path, const Stop& stop) {
    const QString name = QFileInfo(path).fileName();
    QByteArray bytes;
    try {
        bytes = ChatFileStore::readFile(path, name, {Limit, stop});
    } catch (const UserError& e) {
        Found out;
        out.error = e.message();
        return out;
    }
    try {
        return read(std::move(bytes), name, stop);
    } catch (const std::bad_alloc&) {
        Found out;
        out.error = QStringLiteral("не хватило памяти, чтобы прочитать файл «%1».").arg(name);
        return out;
    }
}

// Russian plural forms for n of zero or more: 1 and 21 take the first, 2 to 4 and 22 the second,
// 0, 5 and 11 to 14 the third. The last two digits are needed to tell 11 from 21 and 12 from 22.
QString chatsWord(qsizetype n) {
    const qsizetype tens = n % 100, ones = n % 10;
    if (ones == 1 && tens != 11)
        return QStringLiteral("чат");
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return QStringLiteral("чата");
    return QStringLiteral("чатов");
}

QString summary(const Found& found) {
    const qsizetype n = qsizetype(found.chats.size());
    QString out = QStringLiteral("Найдено %1 %2").arg(n).arg(chatsWord(n));
    if (found.skippedCount == 0)
        return out + QLatin1Char('.');
    // A copy, so the closing remark does not get into found. With seven skipped and five lines
    // kept, the remark counts the other 2.
    QStringList reasons = found.skipped;
    if (found.skippedCount > reasons.size())
        reasons << QStringLiteral("и ещё %1").arg(found.skippedCount - reasons.size());
    return out + QStringLiteral(", %1 пропущено: ").arg(found.skippedCount) +
           reasons.join(QStringLiteral("; ")) + QLatin1Char('.');
}

} // namespace ChatImport
