// A save writes the chats' kept text where it lies, in gathered writes: the file must still be
// byte for byte what the writer writes, whatever mix of kept text and message objects it holds.
#include "platform/Json.h"
#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

QByteArray readBack(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file in the writer's form: chat c has c % 5 messages (some none), every seventh has members.
QByteArray writtenFile(int chats, int longText) {
    QByteArray file = "[";
    for (int c = 0; c < chats; ++c) {
        if (c)
            file += ',';
        file += "{\"title\":\"чат " + QByteArray::number(c) + "\",\"messages\":[";
        for (int m = 0; m < c % 5; ++m) {
            if (m)
                file += ',';
            const QByteArray text = c == 3 && m == 0 ? QByteArray(longText, 'x')
                                                     : "сообщение \\\"" + QByteArray::number(m) + "\\\"";
            file += "{\"role\":\"user\",\"content\":\"" + text + "\"}";
        }
        file += "]";
        if (c % 7 == 0)
            file += ",\"pinned\":true,\"v\":[1,{\"a\":null}]";
        file += "}";
    }
    return file + "]";
}

} // namespace

TEST(GatheredSave, EveryMixOfKeptTextAndMessageObjectsIsWrittenAsTheWriterWritesIt) {
    struct Case {
        const char* name;
        int chats;
        int longText;       // the length of one message's text
        int decodedEvery;   // every n-th chat made into message objects (0: none)
        bool appendToFirst; // the first chat gets one more message, so its kept text is stale
    };
    const Case cases[] = {
        {"no chats", 0, 10, 0, false},
        {"one chat kept as text", 1, 10, 0, false},
        // More parts than one gathered write may hold.
        {"thousands of chats kept as text", 3000, 10, 0, false},
        {"thousands, every third as objects", 3000, 10, 3, false},
        {"a long kept text among objects", 40, 3 << 20, 2, true},
        // Enough made from objects that several threads make it.
        {"every chat as objects", 500, 2 << 20, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = writtenFile(c.chats, c.longText);
        ChatFileCodec::Decoded read = ChatFileCodec::decode(file);
        ASSERT_FALSE(read.error);
        ASSERT_EQ(read.chats.size(), size_t(c.chats));
        std::vector<ChatPtr> chats;
        for (size_t i = 0; i < read.chats.size(); ++i) {
            ChatPtr chat = read.chats[i].chat;
            if (c.decodedEvery && i % size_t(c.decodedEvery) == 0)
                (void)chat->Messages.items();
            chats.push_back(chat);
        }
        if (c.appendToFirst && !chats.empty())
            chats[0]->Messages.push_back(MakeMsg(QStringLiteral("assistant"), QStringLiteral("ответ")));

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const ChatFileStore store(dir.path());
        const std::vector<ChatFileCodec::ChatSnapshot> snapshot = ChatFileCodec::snapshot(chats);
        ASSERT_FALSE(store.save(snapshot));
        const QByteArray written = readBack(QDir(dir.path()).filePath(QStringLiteral("chats.json")));
        // The same chats as message objects alone, written with the plain writer.
        std::vector<ChatFileCodec::ChatSnapshot> objects;
        for (const ChatPtr& chat : chats)
            objects.push_back({chat->Title, chat->Messages.items(), nullptr, chat->Members});
        EXPECT_EQ(written.toStdString(), ChatFileCodec::encode(objects));
        if (!c.appendToFirst) {
            EXPECT_EQ(written, file);
        }
    }
}
