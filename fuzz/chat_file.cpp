// Loads a chat file from arbitrary bytes, the way the page does, and writes it back.
// Loading never throws and reads what the general parser alone reads (the same failure, chats,
// message objects and written bytes); a file that loads is written in a form that loads back
// to the same chats, and writing that again gives the same bytes. Every number written is one the file
// spells exactly so: a number changed on the way is a finding. The form's check in pieces (a
// large file's) agrees with one pass.
#include "store/ChatFileCodec.h"
#include "store/WrittenForm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

// How often each number's text occurs in valid JSON text, outside strings. Kept apart from
// the reader's own walk on purpose.
std::map<std::string_view, int> numbersIn(std::string_view text) {
    std::map<std::string_view, int> out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const size_t start = i;
            while (i < text.size() && text[i] != '\0' && std::strchr("-+.eE0123456789", text[i]))
                ++i;
            ++out[text.substr(start, i - start)];
        } else {
            ++i;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray text = ChatFileCodec::toUtf8Text(bytes);
    check(text.isValidUtf8());
    {
        // A large file is checked in pieces at once; any split gives what one pass gives.
        const std::string_view all(text.constData(), size_t(text.size()));
        std::vector<written::ChatSpan> one, split;
        const bool oneOk = written::scanChatsInPieces(all, 1000, one, 1);
        for (int pieces = 2; pieces <= 4; ++pieces) {
            check(written::scanChatsInPieces(all, 1000, split, pieces) == oneOk);
            if (!oneOk)
                continue;
            check(split.size() == one.size());
            for (size_t i = 0; i < one.size(); ++i)
                check(split[i].begin == one[i].begin && split[i].end == one[i].end &&
                      split[i].asWritten == one[i].asWritten && split[i].starts == one[i].starts &&
                      split[i].members.size() == one[i].members.size());
        }
    }
    ChatFileCodec::Decoded read = ChatFileCodec::decode(text);
    const ChatFileCodec::Decoded general = ChatFileCodec::decodeGeneral(text);
    check(read.error == general.error);
    check(read.repaired == general.repaired);
    check(read.chats.size() == general.chats.size());
    {
        std::vector<ChatPtr> mine, theirs;
        for (size_t i = 0; i < read.chats.size(); ++i) {
            const Chat& a = *read.chats[i].chat;
            const Chat& b = *general.chats[i].chat;
            check(read.chats[i].hasTitle == general.chats[i].hasTitle);
            check(a.Title == b.Title);
            check(a.Messages.size() == b.Messages.size());
            for (size_t m = 0; m < a.Messages.size(); ++m)
                check(*a.Messages.peek(m) == *b.Messages[m]);
            mine.push_back(read.chats[i].chat);
            theirs.push_back(general.chats[i].chat);
        }
        check(ChatFileCodec::encode(ChatFileCodec::snapshot(mine)) ==
              ChatFileCodec::encode(ChatFileCodec::snapshot(theirs)));
    }
    if (read.error) {
        check(!read.error->isEmpty());
        return 0;
    }
    std::vector<ChatPtr> chats;
    for (ChatFileCodec::DecodedChat& c : read.chats) {
        if (!c.hasTitle)
            c.chat->Title = ChatFileCodec::defaultTitle(chats.size());
        chats.push_back(c.chat);
    }
    const std::string written = ChatFileCodec::encode(ChatFileCodec::snapshot(chats));
    const QByteArray writtenBytes = QByteArray::fromStdString(written);
    check(writtenBytes.isValidUtf8());
    // What is written holds only numbers of the file, as the file spells them (some of the
    // file's may be gone: members of a chat object, the earlier value of a repeated name).
    std::map<std::string_view, int> available =
        numbersIn(std::string_view(text.constData(), size_t(text.size())));
    for (const auto& [number, count] : numbersIn(written))
        check((available[number] -= count) >= 0);

    const ChatFileCodec::Decoded again = ChatFileCodec::decode(writtenBytes);
    check(!again.error);
    check(again.chats.size() == chats.size());
    for (size_t i = 0; i < chats.size(); ++i) {
        const Chat& before = *chats[i];
        const Chat& after = *again.chats[i].chat;
        check(again.chats[i].hasTitle);
        check(after.Title == before.Title);
        check(after.Messages.size() == before.Messages.size());
        for (size_t m = 0; m < before.Messages.size(); ++m)
            check(*after.Messages[m] == *before.Messages[m]);
    }
    std::vector<ChatPtr> reread;
    for (const ChatFileCodec::DecodedChat& c : again.chats)
        reread.push_back(c.chat);
    check(ChatFileCodec::encode(ChatFileCodec::snapshot(reread)) == written);
    return 0;
}
