#include "store/ChatFileStore.h"

#include "platform/FileMapping.h"
#include "platform/PrivateFiles.h"
#include "platform/UserError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#else
#include <filesystem>
#endif

namespace {

using Producer = ChatFileStore::Producer;

// Thrown inside a checked save that found another writer's version in the file's place.
struct ChangedOutside {};

const QString JsonName = QStringLiteral("chats.json");
const QString TmpName = QStringLiteral("chats.tmp");

// How a write meets what holds its file's name.
enum class Target {
    InPlace, // written into whatever holds the name (something that is not a regular file)
    Replace, // a new file takes the name; whatever held it goes first
    New,     // a new file under a name that nothing holds
};
// The permission bits of a new file; owner-only unless told otherwise.
using Mode = unsigned;
constexpr Mode OwnerOnly = 0600;

[[noreturn]] void fail(const QString& what, const QString& name, const QString& why) {
    throw UserError(QStringLiteral("Не удалось %1 «%2»: %3.").arg(what, name, why));
}

#ifdef Q_OS_UNIX

QString reason(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("доступ запрещён");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case EROFS:
        return QStringLiteral("файловая система доступна только для чтения");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ENOTDIR:
        return QStringLiteral("в пути есть файл вместо папки");
    case ENOENT:
        return QStringLiteral("нет такого файла или папки");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case EBUSY:
    case EAGAIN: // a lease held on the file, met by a read that does not wait
        return QStringLiteral("файл занят");
    case ENXIO: // a socket
        return QStringLiteral("это не файл");
    default:
        return QStringLiteral("системная ошибка %1").arg(err);
    }
}

[[noreturn]] void failErrno(const QString& what, const QString& name) {
    fail(what, name, reason(errno));
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closing can report a write error that was deferred; it must not pass unseen.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

void writeAll(int fd, const char* data, size_t size, const QString& name) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(QStringLiteral("записать файл"), name);
        }
        data += n;
        size -= size_t(n);
    }
}

// Several pieces in as few calls as the system allows, so text kept apart is never copied together.
void writeAllGathered(int fd, const std::string_view* parts, size_t count, const QString& name) {
    std::vector<iovec> io;
    io.reserve(std::min<size_t>(count, IOV_MAX));
    size_t next = 0;
    while (next < count || !io.empty()) {
        while (next < count && io.size() < size_t(IOV_MAX)) {
            if (!parts[next].empty())
                io.push_back({const_cast<char*>(parts[next].data()), parts[next].size()});
            ++next;
        }
        if (io.empty())
            break;
        ssize_t n = ::writev(fd, io.data(), int(io.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(QStringLiteral("записать файл"), name);
        }
        // A short write leaves the rest of its parts for the next call.
        size_t done = 0;
        while (done < io.size() && size_t(n) >= io[done].iov_len)
            n -= ssize_t(io[done++].iov_len);
        if (done < io.size()) {
            io[done].iov_base = static_cast<char*>(io[done].iov_base) + n;
            io[done].iov_len -= size_t(n);
        }
        io.erase(io.begin(), io.begin() + ptrdiff_t(done));
    }
}

// Writes a whole file, piece by piece as produce hands them over, and flushes it to the disk.
// A new file has its mode from the first moment, whatever the umask, and before a byte is in it.
// O_NONBLOCK: a FIFO put in the file's place fails at once instead of blocking the save.
void writeFile(const QString& path, const QString& name, const Producer& produce, Target target,
               Mode mode = OwnerOnly) {
    const QByteArray native = QFile::encodeName(path);
    if (target == Target::Replace && ::unlink(native.constData()) != 0 && errno != ENOENT)
        failErrno(QStringLiteral("создать файл"), name);
    const int how = target == Target::InPlace ? O_TRUNC : O_EXCL;
    Fd fd(::open(native.constData(), O_WRONLY | O_CREAT | how | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0)
        failErrno(QStringLiteral("создать файл"), name);
    // A new file that fails half-written is not left under its name.
    struct Undo {
        const QByteArray& path;
        bool armed;
        ~Undo() {
            if (armed)
                ::unlink(path.constData());
        }
    } undo{native, target == Target::New};
    if (target != Target::InPlace && ::fchmod(fd.get(), mode_t(mode)) != 0)
        failErrno(QStringLiteral("создать файл"), name);
    produce(ChatFileCodec::Sink([&](const char* data, size_t size) { writeAll(fd.get(), data, size, name); },
                                [&](const std::string_view* parts, size_t count) {
                                    writeAllGathered(fd.get(), parts, count, name);
                                }));
    if (::fsync(fd.get()) != 0)
        failErrno(QStringLiteral("сбросить на диск файл"), name);
    if (!fd.close())
        failErrno(QStringLiteral("записать файл"), name);
    undo.armed = false;
}

// Copies a whole file onto another, through a buffer.
void copyFile(const QString& from, const QString& fromName, const QString& to, const QString& toName,
              Target target) {
    Fd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        failErrno(QStringLiteral("открыть файл"), fromName);
    std::vector<char> buffer(size_t(1) << 20);
    writeFile(
        to, toName,
        [&](const ChatFileCodec::Sink& sink) {
            for (;;) {
                const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    failErrno(QStringLiteral("прочитать файл"), fromName);
                if (n == 0)
                    return;
                sink(buffer.data(), size_t(n));
            }
        },
        target);
}

// The mode of the file that takes the place of "chats.json": the old file's, so that a user's
// own chmod is never undone, or owner-only for the first one.
Mode chatsFileMode(const QString& target) {
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return Mode(st.st_mode & 0777);
    return OwnerOnly;
}

// A set-aside file moved by rename would keep the mode the chat file had; it keeps no more than
// the owner's read and write bits of it.
void keepToOwner(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 0077) != 0)
        ::chmod(native.constData(), st.st_mode & 0600);
}

// The rename is durable only once the folder's entry is on the disk too.
void syncFolder(const QString& dir) {
    Fd fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        failErrno(QStringLiteral("открыть папку"), dir);
    // Some file systems cannot sync a folder at all; that is not a failed save.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        failErrno(QStringLiteral("сбросить на диск папку"), dir);
}

#else

void writeFile(const QString& path, const QString& name, const Producer& produce, Target target,
               Mode = OwnerOnly) {
    QFile file(path);
    if (target == Target::Replace && file.exists() && !file.remove())
        fail(QStringLiteral("создать файл"), name, file.errorString());
    const QIODevice::OpenMode how = target == Target::InPlace ? QIODevice::Truncate : QIODevice::NewOnly;
    if (!file.open(QIODevice::WriteOnly | how, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail(QStringLiteral("создать файл"), name, file.errorString());
    produce([&](const char* data, size_t size) {
        if (file.write(data, qint64(size)) != qint64(size))
            fail(QStringLiteral("записать файл"), name, file.errorString());
    });
    if (!file.flush())
        fail(QStringLiteral("записать файл"), name, file.errorString());
    file.close();
}

void copyFile(const QString& from, const QString& fromName, const QString& to, const QString& toName,
              Target target) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("открыть файл"), fromName, in.errorString());
    writeFile(
        to, toName,
        [&](const ChatFileCodec::Sink& sink) {
            while (!in.atEnd()) {
                const QByteArray chunk = in.read(1 << 20);
                if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
                    fail(QStringLiteral("прочитать файл"), fromName, in.errorString());
                sink(chunk.constData(), size_t(chunk.size()));
            }
        },
        target);
}

Mode chatsFileMode(const QString&) {
    return OwnerOnly;
}

void keepToOwner(const QString&) {}

void syncFolder(const QString&) {}

#endif

} // namespace

ChatFileStore::ChatFileStore(QString dir) : m_dir(std::move(dir)) {}

QString ChatFileStore::path(const QString& name) const {
    return QDir(m_dir).filePath(name);
}

ChatFileStore::Presence ChatFileStore::presence(const QString& name) const {
    const QFileInfo info(path(name));
    if (!info.exists())
        return Presence::Missing;
    return info.isFile() ? Presence::File : Presence::NotAFile;
}

#ifdef Q_OS_UNIX
namespace {

// A large file is read by several threads at once, each its own part: one thread copying out
// of the page cache reads about 2 GB/s here, four about three times that. False when a part
// came up short or no thread could start; the caller then reads the file from its start.
bool readInPieces(int fd, QByteArray& bytes, const std::function<bool()>& stop) {
    constexpr qsizetype Large = 32 << 20;
    const int threads = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    if (bytes.size() < Large || threads < 2)
        return false;
    const qsizetype piece = (bytes.size() + threads - 1) / threads;
    std::vector<char> whole(size_t(threads), 0);
    char* const base = bytes.data();
    auto readPart = [&](int i) {
        qsizetype at = i * piece;
        const qsizetype end = std::min(bytes.size(), at + piece);
        while (at < end) {
            if (stop && stop())
                return;
            const ssize_t n =
                ::pread(fd, base + at, size_t(std::min<qsizetype>(end - at, 16 << 20)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            at += n;
        }
        whole[size_t(i)] = 1;
    };
    std::vector<std::thread> started;
    try {
        for (int i = 1; i < threads; ++i)
            started.emplace_back(readPart, i);
    } catch (const std::system_error&) {
    }
    readPart(0);
    for (std::thread& t : started)
        t.join();
    if (int(started.size()) + 1 < threads)
        return false;
    if (std::find(whole.begin(), whole.end(), 0) != whole.end())
        return false;
    // What follows is read as a file that grew is: from where the parts end.
    return ::lseek(fd, off_t(bytes.size()), SEEK_SET) == off_t(bytes.size());
}

} // namespace
#endif

namespace {

const QString ReadWhat = QStringLiteral("прочитать файл");

QString largerThan(qint64 maxBytes) {
    return QStringLiteral("файл слишком большой (более %1 МиБ)").arg(maxBytes >> 20);
}

const QString Stopped = QStringLiteral("чтение прервано");

} // namespace

QByteArray ChatFileStore::readFile(const QString& path, const QString& name, const ReadBounds& bounds) {
    return *readBytes(path, name, bounds, false);
}

std::shared_ptr<const QByteArray> ChatFileStore::readFileMapped(const QString& path, const QString& name,
                                                                const ReadBounds& bounds) {
    return readBytes(path, name, bounds, true);
}

std::shared_ptr<const QByteArray> ChatFileStore::readFileMapped(const QString& path, const QString& name) {
    return readBytes(path, name, ReadBounds(), true);
}

std::shared_ptr<const QByteArray> ChatFileStore::readBytes(const QString& path, const QString& name,
                                                           const ReadBounds& bounds, bool mayMap) {
    const auto tooLarge = [&](qint64 size) { return bounds.maxBytes >= 0 && size > bounds.maxBytes; };
    const auto stopped = [&] { return bounds.stop && bounds.stop(); };
#ifdef Q_OS_UNIX
    // Not waiting: a FIFO opened for reading would wait for a writer for ever; the type is
    // checked on what was opened, so nothing can be put in its place in between.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        failErrno(QStringLiteral("открыть файл"), name);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        failErrno(ReadWhat, name);
    if (S_ISDIR(st.st_mode))
        fail(ReadWhat, name, reason(EISDIR));
    if (S_ISFIFO(st.st_mode))
        fail(ReadWhat, name, QStringLiteral("это канал, а не файл"));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        fail(ReadWhat, name, QStringLiteral("это устройство, а не файл"));
    if (!S_ISREG(st.st_mode))
        fail(ReadWhat, name, QStringLiteral("это не файл"));
    if (tooLarge(st.st_size))
        fail(ReadWhat, name, largerThan(bounds.maxBytes));
    if (mayMap) {
        if (std::shared_ptr<const QByteArray> mapped = fileMapping::map(fd.get())) {
            if (tooLarge(mapped->size()))
                fail(ReadWhat, name, largerThan(bounds.maxBytes));
            if (stopped())
                fail(ReadWhat, name, Stopped);
            return mapped;
        }
    }
    // Sized once from the file's length; a file that grew meanwhile is still read to its end,
    // or until it is past the limit.
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = readInPieces(fd.get(), bytes, bounds.stop) ? bytes.size() : 0;
    for (;;) {
        if (stopped())
            fail(ReadWhat, name, Stopped);
        if (got == bytes.size()) {
            if (tooLarge(got))
                fail(ReadWhat, name, largerThan(bounds.maxBytes));
            bytes.resize(bytes.size() + 64 * 1024);
        }
        // In pieces, so that a stop is heard while a large file is read on one thread.
        const ssize_t n =
            ::read(fd.get(), bytes.data() + got, size_t(std::min<qsizetype>(bytes.size() - got, 16 << 20)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(ReadWhat, name);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (tooLarge(got))
        fail(ReadWhat, name, largerThan(bounds.maxBytes));
    bytes.resize(got);
    return std::make_shared<const QByteArray>(std::move(bytes));
#else
    Q_UNUSED(mayMap);
    const QFileInfo info(path);
    if (info.isDir())
        fail(ReadWhat, name, QStringLiteral("это папка, а не файл"));
    if (info.exists() && !info.isFile())
        fail(ReadWhat, name, QStringLiteral("это не файл"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("открыть файл"), name, file.errorString());
    if (tooLarge(file.size()))
        fail(ReadWhat, name, largerThan(bounds.maxBytes));
    QByteArray bytes;
    for (;;) {
        if (stopped())
            fail(ReadWhat, name, Stopped);
        const QByteArray chunk = file.read(16 << 20);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                fail(ReadWhat, name, file.errorString());
            break;
        }
        bytes += chunk;
        if (tooLarge(bytes.size()))
            fail(ReadWhat, name, largerThan(bounds.maxBytes));
    }
    return std::make_shared<const QByteArray>(std::move(bytes));
#endif
}

QByteArray ChatFileStore::readFile(const QString& path, const QString& name) {
    return readFile(path, name, ReadBounds());
}

QByteArray ChatFileStore::readAll(const QString& name) const {
    return readFile(path(name), name);
}

QString ChatFileStore::setAside(Aside why) const {
    const QString base =
        JsonName +
        (why == Aside::Unreadable ? QStringLiteral(".unreadable-") : QStringLiteral(".repaired-")) +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        const QString target = path(name);
        if (QFileInfo::exists(target))
            continue;
        // Neither the rename nor the copy ever replaces an existing file. A repaired file stays
        // in place until its repaired text replaces it; its copy is on the disk (written
        // durably) before that can happen.
        bool kept = why == Aside::Unreadable && QFile::rename(path(JsonName), target);
        if (kept) {
            keepToOwner(target);
        } else {
            try {
                copyFile(path(JsonName), JsonName, target, name, Target::New);
                kept = true;
            } catch (const UserError&) {
            }
        }
        if (kept) {
            syncFolder(m_dir);
            return target;
        }
        if (!QFileInfo::exists(target))
            break;
    }
    throw UserError(QStringLiteral("Не удалось сохранить копию файла «%1».").arg(JsonName));
}

ChatFileStore::Loaded ChatFileStore::load() const {
    Loaded out;
    bool haveFile = false;
    try {
        switch (presence(JsonName)) {
        case Presence::Missing:
            return out;
        case Presence::NotAFile:
            fail(QStringLiteral("прочитать файл"), JsonName, QStringLiteral("это не файл"));
        case Presence::File:
            break;
        }
        haveFile = true;
        const std::shared_ptr<const QByteArray> bytes = readFileMapped(path(JsonName), JsonName);
        out.content = ChatFileCodec::decodeFile(bytes);
        // The check read every page; the chats need only what they show.
        fileMapping::handBack(*bytes);
    } catch (const std::exception& e) {
        out.content.error = errorMessage(e);
    }
    if ((out.content.error || out.content.repaired) && haveFile) {
        try {
            out.setAsidePath = setAside(out.content.error ? Aside::Unreadable : Aside::Repaired);
        } catch (const std::exception& e) {
            out.setAsideError = errorMessage(e);
        }
    }
    return out;
}

QString ChatFileStore::contentPath() const {
    const QString link = path(JsonName);
    const QFileInfo info(link);
    if (!info.isSymLink())
        return link;
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A link to a file not made yet: the file is made where it points.
    return QDir(info.absolutePath()).absoluteFilePath(info.symLinkTarget());
}

ChatFileStore::Stamp ChatFileStore::stampOf(const QString& path) {
    Stamp out;
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return out;
    out.device = qint64(st.st_dev);
    out.inode = qint64(st.st_ino);
    out.size = qint64(st.st_size);
    out.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return out;
    out.size = info.size();
    out.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return out;
}

ChatFileStore::Stamp ChatFileStore::stamp() const {
    return stampOf(path(JsonName));
}

void ChatFileStore::writeDurably(const Producer& produce, const Stamp* expected, Stamp* written) const {
    if (!PrivateFiles::makePath(m_dir))
        throw UserError(QStringLiteral("Не удалось открыть папку данных «%1».").arg(m_dir));
    const QString target = contentPath();
    const QFileInfo targetInfo(target);
    const QString targetDir = targetInfo.absolutePath();
    // Beside the file it replaces, so the rename stays within one file system.
    const QString tmpName =
        targetInfo.fileName() == JsonName && QFileInfo(m_dir).absoluteFilePath() == targetDir
            ? TmpName
            : QLatin1Char('.') + targetInfo.fileName() + QStringLiteral(".tmp");
    const QString tmp = QDir(targetDir).filePath(tmpName);
    // On the disk before it takes the place of the old file, so a crash leaves one or the other.
    writeFile(tmp, tmpName, produce, Target::Replace, chatsFileMode(target));
    // Chats written as they were read went through the mapped file's pages; they go back.
    fileMapping::handBackAll();
    if (written)
        *written = stampOf(tmp);
    // Another writer's version that arrived while this one was made is never replaced.
    if (expected && stampOf(target) != *expected) {
        QFile::remove(tmp);
        throw ChangedOutside();
    }
    if (presence(JsonName) != Presence::NotAFile) {
#ifdef Q_OS_UNIX
        if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0)
            failErrno(QStringLiteral("заменить файл"), JsonName);
#else
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(tmp.toStdU16String()),
                                std::filesystem::path(target.toStdU16String()), ec);
        if (ec)
            fail(QStringLiteral("заменить файл"), JsonName, QString::fromStdString(ec.message()));
#endif
    } else {
        // Something else holds the name: replace its content in place, then drop the copy.
        copyFile(tmp, tmpName, target, JsonName, Target::InPlace);
        if (!QFile::remove(tmp))
            fail(QStringLiteral("удалить файл"), tmpName, QStringLiteral("удаление не удалось"));
        if (written)
            *written = stampOf(target);
    }
    syncFolder(targetDir);
}

ChatFileStore::Checked ChatFileStore::saveChecked(const Producer& produce, const Stamp& expected) const {
    Checked out;
    try {
        writeDurably(produce, &expected, &out.written);
    } catch (const ChangedOutside&) {
        out.changedOutside = true;
    } catch (const std::exception& e) {
        out.error = errorMessage(e);
    }
    return out;
}

std::optional<QString> ChatFileStore::save(const Producer& produce) const {
    try {
        writeDurably(produce);
        return std::nullopt;
    } catch (const std::exception& e) {
        return errorMessage(e);
    }
}

std::optional<QString> ChatFileStore::writeFileTo(const QString& path, const Producer& produce) {
    try {
        const QFileInfo info(path);
        const QString dir = info.absolutePath();
        const QString name = info.fileName();
        const QString tmpName = QLatin1Char('.') + name + QStringLiteral(".tmp");
        const QString tmp = QDir(dir).filePath(tmpName);
        // The user chose the file and never sees the temporary one: failures name the chosen.
        writeFile(tmp, name, produce, Target::Replace, chatsFileMode(info.absoluteFilePath()));
#ifdef Q_OS_UNIX
        if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
            const int err = errno;
            ::unlink(QFile::encodeName(tmp).constData());
            fail(QStringLiteral("заменить файл"), name, reason(err));
        }
#else
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(tmp.toStdU16String()),
                                std::filesystem::path(path.toStdU16String()), ec);
        if (ec) {
            QFile::remove(tmp);
            fail(QStringLiteral("заменить файл"), name, QString::fromStdString(ec.message()));
        }
#endif
        syncFolder(dir);
        return std::nullopt;
    } catch (const std::exception& e) {
        return errorMessage(e);
    }
}

std::optional<QString> ChatFileStore::writeFileTo(const QString& path, const std::string& content) {
    return writeFileTo(path,
                       [&content](const ChatFileCodec::Sink& sink) { sink(content.data(), content.size()); });
}

std::optional<QString> ChatFileStore::save(const std::string& content) const {
    return save([&content](const ChatFileCodec::Sink& sink) { sink(content.data(), content.size()); });
}

std::optional<QString> ChatFileStore::save(const std::vector<ChatFileCodec::ChatSnapshot>& chats) const {
    return save([&chats](const ChatFileCodec::Sink& sink) { ChatFileCodec::encodeTo(chats, sink); });
}
