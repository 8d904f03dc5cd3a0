// A file's bytes held through a mapping: they stay exactly as read whatever another writer does
// to the file, nothing crashes, and the mapping and its lease go once nothing holds them.
#include "platform/FileMapping.h"

#include "FileLeases.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Distinct text on every page, so a page changed or moved shows.
QByteArray pages(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += QByteArray::number(i).rightJustified(12, '0').repeated(4096 / 12 + 1).left(4096);
    return out + "end"; // the last page only partly filled
}

std::shared_ptr<const QByteArray> mapPath(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto out = fileMapping::map(fd);
    ::close(fd);
    return out;
}

// The resident size of the mapping that starts at addr, from /proc/self/smaps, in bytes.
qint64 residentOfMapping(const char* addr) {
    const QByteArray start = QByteArray::number(quintptr(addr), 16) + '-';
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    bool inside = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A mapping's own line starts with its range in lower-case hex; its fields with a name.
        if (!line.isEmpty() && QByteArray("0123456789abcdef").contains(line[0]))
            inside = line.startsWith(start);
        else if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Reads every byte, as a view of the chats would.
qint64 sumOf(const QByteArray& bytes) {
    qint64 sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

} // namespace

// Another program writes the file in place while its bytes are held: the writer goes on once
// they are copied, the held bytes stay what was read, and reading them to the last page (past
// where a truncated file now ends) does not crash.
TEST(FileMappingTest, AnotherWriterChangingTheFileInPlaceChangesNothingHeld) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray original = pages(64);
    struct Case {
        const char* what;
        QString program;
        QStringList arguments;
        QByteArray after; // the file's bytes once the writer is done
    };
    const Case cases[] = {
        {"rewritten shorter (open for writing with truncation)",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("printf short > \"$0\""), path},
         "short"},
        {"truncated to nothing",
         QStringLiteral("perl"),
         {QStringLiteral("-e"), QStringLiteral("truncate($ARGV[0], 0) or die $!"), path},
         ""},
        {"overwritten in place without truncation",
         QStringLiteral("dd"),
         {QStringLiteral("of=") + path, QStringLiteral("conv=notrunc"), QStringLiteral("status=none")},
         QByteArray(4096, 'X') + original.mid(4096)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeBytes(path, original));
        const std::shared_ptr<const QByteArray> held = mapPath(path);
        ASSERT_TRUE(held);
        ASSERT_TRUE(fileMapping::isMapped(*held));
        ASSERT_EQ(*held, original);
        EXPECT_TRUE(leaseHeld(path));

        QProcess writer;
        writer.start(c.program, c.arguments);
        ASSERT_TRUE(writer.waitForStarted());
        if (c.program == QLatin1String("dd")) {
            writer.write(QByteArray(4096, 'X'));
            writer.closeWriteChannel();
        }
        ASSERT_TRUE(writer.waitForFinished(30000)) << "the writer was held back for good";
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
        EXPECT_EQ(fileBytes(path), c.after) << "the writer wrote";

        EXPECT_FALSE(fileMapping::isMapped(*held)) << "the bytes were copied away";
        EXPECT_FALSE(leaseHeld(path));
        EXPECT_EQ(*held, original);
        EXPECT_EQ(sumOf(*held), sumOf(original));
        fileMapping::handBackAll(); // never drops a copy
        EXPECT_EQ(*held, original);
    }
}

// A thread of this process writing the file through a descriptor of its own is held back the
// same way: open for writing with truncation, then a write.
TEST(FileMappingTest, AThreadWritingThroughItsOwnDescriptorChangesNothingHeld) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray original = pages(16);
    ASSERT_TRUE(writeBytes(path, original));
    const std::shared_ptr<const QByteArray> held = mapPath(path);
    ASSERT_TRUE(held && fileMapping::isMapped(*held));
    std::atomic<bool> done = false;
    std::atomic<int> failure = 0;
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            failure = errno;
        } else {
            if (::write(fd, "new", 3) != 3)
                failure = errno;
            ::close(fd);
        }
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, 30000);
    writer.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(failure.load(), 0);
    EXPECT_EQ(fileBytes(path), QByteArray("new"));
    EXPECT_EQ(*held, original);
}

// A writer that will not wait (coreutils' truncate opens the file so) is refused once while the
// bytes are copied away, and gets the file at its next try; nothing held changes.
TEST(FileMappingTest, AWriterThatWillNotWaitIsRefusedOnceThenGetsTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray original = pages(8);
    ASSERT_TRUE(writeBytes(path, original));
    const std::shared_ptr<const QByteArray> held = mapPath(path);
    ASSERT_TRUE(held && fileMapping::isMapped(*held));
    int tries = 0;
    const bool truncated = waitUntil(
        [&] {
            ++tries;
            return QProcess::execute(QStringLiteral("truncate"),
                                     {QStringLiteral("-s"), QStringLiteral("0"), path}) == 0;
        },
        20000);
    ASSERT_TRUE(truncated);
    EXPECT_GE(tries, 2) << "the first try meets the lease";
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_EQ(*held, original);
    EXPECT_FALSE(fileMapping::isMapped(*held));
}

// The chat file is mapped on a worker thread that has ended long before another writer comes:
// the writer must still be let go at once, not after the kernel's lease break time.
TEST(FileMappingTest, AMappingMadeOnAThreadThatEndedStillLetsTheWriterGo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray original = pages(8);
    ASSERT_TRUE(writeBytes(path, original));
    std::shared_ptr<const QByteArray> held;
    std::thread([&] { held = mapPath(path); }).join();
    ASSERT_TRUE(held && fileMapping::isMapped(*held));
    QProcess writer;
    writer.start(QStringLiteral("perl"),
                 {QStringLiteral("-e"), QStringLiteral("truncate($ARGV[0], 10) or die $!"), path});
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(writer.waitForFinished(20000)) << "the writer was held back";
    EXPECT_EQ(writer.exitCode(), 0);
    EXPECT_EQ(*held, original);
}

// The mapping, its descriptor and its lease go with the last holder: a writer opens the file at
// once again.
TEST(FileMappingTest, TheMappingAndItsLeaseGoWithTheLastHolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(writeBytes(path, pages(4)));
    const int before = fileMapping::held();
    std::shared_ptr<const QByteArray> held = mapPath(path);
    ASSERT_TRUE(held);
    std::shared_ptr<const QByteArray> second = held;
    EXPECT_EQ(fileMapping::held(), before + 1);
    EXPECT_TRUE(leaseHeld(path));
    held.reset();
    EXPECT_TRUE(leaseHeld(path)) << "still held by the second holder";
    second.reset();
    EXPECT_EQ(fileMapping::held(), before);
    EXPECT_FALSE(leaseHeld(path));
}

// What cannot be held safely is not mapped: the caller reads it instead.
TEST(FileMappingTest, WhatCannotBeHeldSafelyIsNotMapped) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    {
        SCOPED_TRACE("empty");
        ASSERT_TRUE(writeBytes(path, {}));
        EXPECT_FALSE(mapPath(path));
    }
    {
        SCOPED_TRACE("open for writing elsewhere");
        ASSERT_TRUE(writeBytes(path, pages(2)));
        const int w = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        EXPECT_FALSE(mapPath(path));
        ::close(w);
        EXPECT_TRUE(mapPath(path)) << "once the writer is gone";
    }
    {
        SCOPED_TRACE("a file of the kernel's own (no lease there)");
        EXPECT_FALSE(mapPath(QStringLiteral("/proc/self/status")));
    }
}

// Handing back drops the pages read from this process; reading them again gives the same bytes.
TEST(FileMappingTest, PagesHandedBackAreReadAgainUnchanged) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f"));
    const QByteArray original = pages(2048); // 8 MiB: whole huge pages and parts
    ASSERT_TRUE(writeBytes(path, original));
    const std::shared_ptr<const QByteArray> held = mapPath(path);
    ASSERT_TRUE(held);
    EXPECT_EQ(sumOf(*held), sumOf(original));
    EXPECT_GE(residentOfMapping(held->constData()), qint64(original.size()) - 4096);
    fileMapping::handBack(*held);
    EXPECT_EQ(residentOfMapping(held->constData()), 0);
    EXPECT_EQ(*held, original);
    EXPECT_TRUE(fileMapping::isMapped(*held));
    // A range that starts and ends inside pages, as a chat's text does: the page cache may
    // hold the file in huge pages, which are mapped and dropped whole.
    EXPECT_GE(residentOfMapping(held->constData()), qint64(original.size()) - 4096);
    fileMapping::handBack(*held, 100, size_t(original.size()) - 1);
    EXPECT_EQ(residentOfMapping(held->constData()), 0);
    EXPECT_EQ(*held, original);
}
