#include "store/ChatFileCodec.h"

#include "platform/Json.h"
#include "platform/UserError.h"

#include <QStringDecoder>

namespace {

// "… позиции 5." + " (чат 3)" → "… позиции 5 (чат 3)."
QString withPlace(QString message, const QString& place) {
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message + QStringLiteral(" (") + place + QStringLiteral(").");
}

Message takeMessage(Json& element, size_t chatNo, size_t msgNo) {
    try {
        json::asObject(element);
    } catch (const UserError& e) {
        throw UserError(
            withPlace(e.message(), QStringLiteral("чат %1, сообщение %2").arg(chatNo).arg(msgNo)));
    }
    // Moved, not copied: the parsed tree is dropped afterwards anyway.
    return std::make_shared<const Json>(std::move(element));
}

void takeMessages(Json& array, Chat& chat, size_t chatNo) {
    chat.Messages.reserve(array.size());
    size_t msgNo = 0;
    for (Json& element : array)
        chat.Messages.push_back(takeMessage(element, chatNo, ++msgNo));
}

ChatFileCodec::DecodedChat takeChat(Json& element, size_t chatNo) {
    ChatFileCodec::DecodedChat out{std::make_shared<Chat>(), false};
    if (element.is_array()) {
        // The older form: the array is the chat's messages, and it has no title.
        takeMessages(element, *out.chat, chatNo);
        return out;
    }
    try {
        json::asObject(element);
        if (element.contains("title")) {
            out.chat->Title = json::namedString(element, "title", QString());
            out.hasTitle = true;
        }
        if (auto it = element.find("messages"); it != element.end())
            json::asArray(*it);
    } catch (const UserError& e) {
        throw UserError(withPlace(e.message(), QStringLiteral("чат %1").arg(chatNo)));
    }
    if (auto it = element.find("messages"); it != element.end())
        takeMessages(*it, *out.chat, chatNo);
    return out;
}

// Messages are kept whole and written back (and sent) by recursive code, so a file nested
// deeper than this would overflow the stack at the next save instead of failing its load.
constexpr int MaxNesting = 1000;

// Throws when arrays and objects nest deeper than MaxNesting. A plain scan: exact for valid
// JSON, and whatever it says of invalid text, the parser refuses that anyway.
void checkNesting(const QByteArray& utf8) {
    int depth = 0;
    bool inString = false;
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\' && p + 1 != end)
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MaxNesting)
                throw UserError(QStringLiteral("Неверный JSON: вложенность глубже %1 уровней в позиции %2.")
                                    .arg(MaxNesting)
                                    .arg(p - begin + 1));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Drops a UTF-8 byte order mark and converts UTF-16 with one; other bytes are kept as they are.
QByteArray withoutByteOrderMark(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 text written by another editor; the decoder takes the byte order from the mark
        // and drops it.
        QStringDecoder decoder(QStringDecoder::Utf16);
        return QString(decoder.decode(bytes)).toUtf8();
    }
    return bytes;
}

} // namespace

QByteArray ChatFileCodec::toUtf8Text(QByteArray bytes) {
    bytes = withoutByteOrderMark(std::move(bytes));
    if (bytes.isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

ChatFileCodec::Decoded ChatFileCodec::decodeFile(QByteArray bytes) {
    bytes = withoutByteOrderMark(std::move(bytes));
    // The parser accepts only valid UTF-8, so a text it reads needs no check of its own; a
    // whole pass over tens of megabytes is spared on every start.
    Decoded out = decode(bytes);
    if (out.error && !bytes.isValidUtf8())
        out = decode(QString::fromUtf8(bytes).toUtf8());
    return out;
}

bool ChatFileCodec::isBlank(const QByteArray& utf8) {
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (isAsciiSpace(utf8[i]))
            continue;
        // Other white space is rare enough that decoding for it costs nothing in practice.
        if (static_cast<unsigned char>(utf8[i]) >= 0x80)
            return QString::fromUtf8(utf8.constData() + i, utf8.size() - i).trimmed().isEmpty();
        return false;
    }
    return true;
}

ChatFileCodec::Decoded ChatFileCodec::decode(const QByteArray& utf8) {
    Decoded out;
    if (isBlank(utf8))
        return out;
    try {
        checkNesting(utf8);
        Json root = json::parse(utf8);
        json::asArray(root);
        out.chats.reserve(root.size());
        size_t chatNo = 0;
        for (Json& element : root)
            out.chats.push_back(takeChat(element, ++chatNo));
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
    }
    return out;
}

std::vector<ChatFileCodec::ChatSnapshot> ChatFileCodec::snapshot(const std::vector<ChatPtr>& chats) {
    std::vector<ChatSnapshot> out;
    out.reserve(chats.size());
    for (const ChatPtr& chat : chats)
        out.push_back({chat->Title, chat->Messages});
    return out;
}

std::string ChatFileCodec::encode(const std::vector<ChatSnapshot>& chats) {
    std::string out;
    // Every message goes straight into the one buffer, with no copy of the tree; invalid UTF-8
    // is replaced so that writing never fails.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    out.push_back('[');
    bool firstChat = true;
    for (const ChatSnapshot& chat : chats) {
        if (!firstChat)
            out.push_back(',');
        firstChat = false;
        out.append("{\"title\":");
        writer.dump(Json(chat.title.toStdString()), false, false, 0);
        out.append(",\"messages\":[");
        bool firstMsg = true;
        for (const Message& msg : chat.messages) {
            if (!firstMsg)
                out.push_back(',');
            firstMsg = false;
            writer.dump(*msg, false, false, 0);
        }
        out.append("]}");
    }
    out.push_back(']');
    return out;
}

QString ChatFileCodec::defaultTitle(size_t chatsBefore) {
    return QStringLiteral("Чат %1").arg(chatsBefore + 1);
}
