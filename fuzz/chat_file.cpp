// Loads a chat file from arbitrary bytes, the way the page does, and writes it back.
// Loading never throws; a file that loads is written in a form that loads back to the same
// chats, and writing that again gives the same bytes.
#include "store/ChatFileCodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray text = ChatFileCodec::toUtf8Text(bytes);
    check(text.isValidUtf8());
    ChatFileCodec::Decoded read = ChatFileCodec::decode(text);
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
