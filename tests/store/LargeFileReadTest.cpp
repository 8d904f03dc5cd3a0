#include "store/ChatFileCodec.h"
#include "store/ChatFileStore.h"

#include "TestSupport.h"
#include "platform/UserError.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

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

namespace {

// What this process has read so far, in bytes (Linux).
qint64 bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The message of the UserError that f throws, or empty when it throws none.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UserError& e) {
        return e.message().toStdString();
    }
    return {};
}

} // namespace

// A bounded read takes a file up to its limit and refuses one byte more, also of a file that
// grows while it is read (a regular file that never ends stands for one).
TEST(LargeFileReadTest, ABoundedReadTakesItsLimitAndRefusesMore) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string tooLarge = "Не удалось прочитать файл «f»: файл слишком большой (более 1 МиБ).";
    struct Case {
        const char* what;
        qint64 size;       // of a file written with that many bytes; -1: the endless file
        std::string fails; // empty: read whole
    };
    const Case cases[] = {
        {"at the limit", 1 << 20, {}},
        {"one byte past it", (1 << 20) + 1, tooLarge},
        {"without end", -1, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = QStringLiteral("/proc/self/pagemap");
        if (c.size >= 0) {
            path = dir.filePath(QStringLiteral("f"));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(QByteArray(qsizetype(c.size), 'x')), c.size);
        }
        QByteArray got;
        EXPECT_EQ(failureOf([&] {
                      got = ChatFileStore::readFile(path, QStringLiteral("f"), {qint64(1) << 20, {}});
                  }),
                  c.fails);
        if (c.fails.empty()) {
            EXPECT_EQ(got, QByteArray(qsizetype(c.size), 'x'));
        }
    }
}

// A read told to stop reads no further, whether it reads in parts on several threads (a large
// file) or from its start to its end (a small one).
TEST(LargeFileReadTest, AReadToldToStopReadsNoFurther) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* what;
        qint64 size;
        int stopAfter;  // questions answered "go on" before the first "stop"; -1: never stop
        qint64 mayRead; // at most this much is read
    };
    const qint64 MiB = 1 << 20;
    const Case cases[] = {
        {"large, never stopped", 200 * MiB, -1, 0},
        {"large, stopped before it starts", 200 * MiB, 0, MiB},
        {"large, stopped on the way", 200 * MiB, 3, 3 * 16 * MiB + MiB},
        {"small, stopped before it starts", 8 * MiB, 0, MiB},
        {"below the size read in parts, stopped on the way", 31 * MiB, 1, 16 * MiB + MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("f"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Holes: the file costs no disk, and reads as zeros.
            ASSERT_TRUE(f.resize(c.size));
        }
        auto asked = std::make_shared<std::atomic<int>>(0);
        const auto stop = [asked, after = c.stopAfter] { return after >= 0 && asked->fetch_add(1) >= after; };
        const qint64 before = bytesReadSoFar();
        ASSERT_GE(before, 0);
        QByteArray got;
        const std::string failure = failureOf([&] {
            got = ChatFileStore::readFile(path, QStringLiteral("f"), {-1, stop});
        });
        const qint64 read = bytesReadSoFar() - before;
        if (c.stopAfter < 0) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(got.size(), c.size);
            EXPECT_GE(read, c.size) << "the measure sees a whole read";
        } else {
            EXPECT_EQ(failure, "Не удалось прочитать файл «f»: чтение прервано.");
            EXPECT_LE(read, c.mayRead);
        }
    }
}
