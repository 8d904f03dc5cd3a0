// A merge of another machine's version of the chat file: from its arrival until the merged
// chats are saved, and the UI-thread stall meanwhile.
#include "BenchPage.h"
#include "BenchUtil.h"
#include "Benches.h"
#include "Heartbeat.h"
#include "store/ChatFileCodec.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

// The file with about `bytes` of new messages at the end of its last chat, written as a sync
// engine writes: a temporary file renamed over it.
size_t writeOutsideChange(const QString& path, size_t bytes, int round) {
    // Starts from what is on disk now, which after the first run includes what earlier runs added,
    // so the file grows by about 1 MB a run.
    ChatFileCodec::Decoded d = ChatFileCodec::decodeFile(bench::readAll(path));
    if (d.error || d.chats.empty())
        throw std::runtime_error("the chat file did not read back");
    std::vector<ChatPtr> chats;
    for (auto& c : d.chats)
        chats.push_back(c.chat);
    // The loop counts only these 4,000 characters, not the short prefix: for 1,048,576 bytes it
    // stops after 263 messages, since 262 give 1,048,000. The round number in the prefix keeps the
    // text of one run apart from that of another.
    const QString text = QString(4000, QLatin1Char('x'));
    std::vector<Message> messages = chats.back()->Messages.items();
    for (size_t added = 0, i = 0; added < bytes; added += size_t(text.size()), ++i)
        messages.push_back(MakeMsg(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                   QStringLiteral("outside %1.%2 ").arg(round).arg(i) + text));
    chats.back()->Messages = messages;
    const std::string out = ChatFileCodec::encode(ChatFileCodec::snapshot(chats));
    // Kept in the chat file's own directory, so the rename stays within one file system and the
    // new content appears whole.
    const QString tmp = QFileInfo(path).absolutePath() + QStringLiteral("/.outside.tmp");
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(out.data(), qint64(out.size())) != qint64(out.size()))
        throw std::runtime_error("the outside version could not be written");
    // QFile buffers its writes, so the file has to be closed before it is renamed.
    f.close();
    // QFile::rename refuses to replace an existing file, so the old one goes first.
    QFile::remove(path);
    if (!QFile::rename(tmp, path))
        throw std::runtime_error("the outside version could not be put in place");
    // The full length of the last chat, old messages included: the caller waits for exactly this
    // count.
    return messages.size();
}

} // namespace

void benchSync(const BenchConfig& cfg, Results& out) {
    const QString size = cfg.sizes().last();
    const QString file = cfg.file(QStringLiteral("chats-%1mb.json").arg(size));
    // The label takes the real size of the file, not the one in its name: 4.26 MB prints as "4.3
    // MB", 12.4 MB as "12 MB".
    const double mb = double(QFileInfo(file).size()) / (1024 * 1024);
    const QString sz = QString::number(mb, 'f', mb < 10 ? 1 : 0) + QStringLiteral(" MB");
    BenchPage bp(file);
    MainPage& page = bp.create();
    if (!bp.waitLoaded())
        throw std::runtime_error("the load did not finish");
    bench::settle(200);
    std::vector<double> times, stalls;
    Heartbeat hb;
    for (int i = 0; i < cfg.runs; ++i) {
        // Done before the heartbeat and the clock start, so decoding and writing the outside
        // version counts neither as merge time nor as a stall.
        const size_t expected = writeOutsideChange(bp.chatsPath(), size_t(1) << 20, i);
        // The wait below reads the count through this pointer, so the merge has to show up in this
        // same chat object.
        const ChatPtr last = page.chatAt(page.chatCount() - 1);
        hb.start();
        const auto t0 = bench::Clock::now();
        // The watch sees it, the worker reads and merges, the page takes it in and saves.
        if (!bench::spinUntil(
                [&] {
                    // The count alone would end the wait once the messages are in; no file work
                    // running or waiting means the save is over too.
                    return last->Messages.size() == expected && !page.fileWorkRunning() &&
                           page.fileWorkWaiting() == 0;
                },
                300000))
            throw std::runtime_error("the outside change was not merged");
        times.push_back(bench::msSince(t0));
        hb.stop();
        stalls.push_back(hb.maxGapMs());
        bench::settle(100);
    }
    // The target is held against the worst run, not the median: stalls of 5, 6 and 20 ms have a
    // median of 6 but miss the 16 ms.
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    out.add({QStringLiteral("Merge of another machine's version of a ") + sz +
                 QStringLiteral(" history with 1 MB added: seen, read, merged, shown, saved"),
             bench::median(times),
             QStringLiteral("ms"),
             {},
             0,
             {},
             std::nullopt,
             QStringLiteral("median of %1 runs; the watch waits 50 ms for the writer to settle")
                 .arg(times.size())});
    out.add({QStringLiteral("Longest UI-thread stall, merge of ") + sz + QStringLiteral(" with 1 MB added"),
             worst,
             QStringLiteral("ms"),
             {},
             0,
             QStringLiteral("≤ 16 ms"),
             worst <= 16,
             QStringLiteral("worst of %1 runs; median %2 ms")
                 .arg(stalls.size())
                 .arg(bench::median(stalls), 0, 'f', 1)});
}
