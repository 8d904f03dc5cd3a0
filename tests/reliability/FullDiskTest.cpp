// Saves onto a file system that has no room, that is read-only, or whose data folder refuses
// writes: each fails with the save's error entry and a Russian reason, leaves "chats.json" as
// it was, and the next save once the obstacle is gone writes everything.
#include "ReliabilityFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

class FullDiskTest : public ReliabilityFixture {
protected:
    bool mounted = false;

    void SetUp() override {
        ReliabilityFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs; not run";
        // Room for the chats and little else, so a filler file can take the rest.
        if (::mount("tmpfs", QFile::encodeName(ctx.dataDir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=512k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); not run";
        mounted = true;
    }
    void TearDown() override {
        if (page) {
            flushSaves();
            page.reset();
        }
        if (mounted)
            ::umount2(QFile::encodeName(ctx.dataDir).constData(), MNT_DETACH);
        ReliabilityFixture::TearDown();
    }

    bool remount(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(ctx.dataDir).constData(), "tmpfs", flags, "size=512k") == 0;
    }
    // Fills the file system up to its last block.
    bool fill(bool on) {
        const QString filler = ctx.dataDir + QStringLiteral("/filler");
        if (!on)
            return QFile::remove(filler);
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // The immutable flag: the folder refuses new entries, also to root.
    bool refuseWrites(bool on) {
        const int fd = ::open(QFile::encodeName(ctx.dataDir).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
};

} // namespace

TEST_F(FullDiskTest, AFailedSaveShowsARussianReasonKeepsTheFileAndTheNextSaveSucceeds) {
    struct Obstacle {
        const char* name;
        std::function<bool(bool)> set;
        const char* reason; // the end of the failure's message
    };
    const Obstacle obstacles[] = {
        {"no room left", [&](bool on) { return fill(on); }, "на диске нет места."},
        {"read-only file system", [&](bool on) { return remount(on); },
         "файловая система доступна только для чтения."},
        {"the data folder refuses writes", [&](bool on) { return refuseWrites(on); }, "доступ запрещён."},
    };
    direct.setHandler([](const RecordedRequest& r) {
        // Answers with the last message's content, so every exchange is told apart.
        const Json body = json::parse(r.body);
        return completionReply(QStringLiteral("ответ на ") +
                               json::toQ(body["messages"].back()["content"].get<std::string>()));
    });
    makePage();
    flushSaves();
    int round = 0;
    for (const Obstacle& o : obstacles) {
        SCOPED_TRACE(o.name);
        const QString first = QStringLiteral("до %1").arg(++round);
        ASSERT_TRUE(sendAndWait(first, QStringLiteral("ответ на ") + first));
        const QByteArray before = chatsFileBytes();
        ASSERT_TRUE(before.contains(first.toUtf8()));
        const qsizetype errorsBefore = saveErrors().size();

        ASSERT_TRUE(o.set(true));
        const QString second = QStringLiteral("во время %1").arg(round);
        // The answer is shown although its save fails.
        ASSERT_TRUE(sendAndWait(second, QStringLiteral("ответ на ") + second));
        ASSERT_TRUE(o.set(false));

        EXPECT_EQ(chatsFileBytes(), before) << "chats.json keeps its old content";
        // Both saves of the exchange fail: the question's, when it was sent, and the answer's.
        const QStringList errors = saveErrors();
        ASSERT_EQ(errors.size(), errorsBefore + 2);
        std::printf("%s: \"%s\"\n", o.name, qPrintable(errors.last()));
        EXPECT_TRUE(errors.last().endsWith(QString::fromUtf8(o.reason))) << errors.last().toStdString();

        // Room again: the next save writes the exchange that could not be saved too.
        const QString third = QStringLiteral("после %1").arg(round);
        ASSERT_TRUE(sendAndWait(third, QStringLiteral("ответ на ") + third));
        EXPECT_EQ(saveErrors().size(), errorsBefore + 2);
        const QByteArray after = chatsFileBytes();
        for (const QString& text : {first, second, third})
            EXPECT_TRUE(after.contains(text.toUtf8())) << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(ctx.dataDir + QStringLiteral("/chats.tmp")));
    }
}
