#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A large chat file is read in parts by several threads: every byte must land where it was,
// whatever part it fell in, and the file must be read to its end.
TEST(LargeFileReadTest, AFileReadInPartsLoadsAndIsWrittenBackByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // About 40 MiB: chats of numbered messages, so a misplaced or missing part changes text.
    std::vector<ChatFileCodec::ChatSnapshot> chats;
    for (int c = 0; c < 40; ++c) {
        ChatFileCodec::ChatSnapshot chat{QStringLiteral("Чат %1").arg(c), {}};
        for (int m = 0; m < 1000; ++m)
            chat.messages.push_back(MakeMsg(m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                            QStringLiteral("%1.%2 ").arg(c).arg(m).repeated(150)));
        chats.push_back(std::move(chat));
    }
    const std::string written = ChatFileCodec::encode(chats);
    ASSERT_GT(written.size(), size_t(36) << 20);
    // Not a multiple of the part count's alignment, so the last part is short.
    const std::string tail = " ";
    {
        QFile f(dir.filePath(QStringLiteral("chats.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(written.data(), qint64(written.size())), qint64(written.size()));
        ASSERT_EQ(f.write(tail.data(), qint64(tail.size())), qint64(tail.size()));
    }

    const ChatFileStore store(dir.path());
    ChatFileStore::Loaded loaded = store.load();
    ASSERT_FALSE(loaded.content.error.has_value()) << loaded.content.error->toStdString();
    ASSERT_EQ(loaded.content.chats.size(), chats.size());
    std::vector<ChatPtr> back;
    for (const auto& c : loaded.content.chats)
        back.push_back(c.chat);
    EXPECT_EQ(ChatFileCodec::encode(ChatFileCodec::snapshot(back)), written);
}
