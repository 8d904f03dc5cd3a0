// Chat files that cannot be loaded, and one that is merely very large. An unloadable file gives
// the load's error entry and is set aside with its bytes untouched; the window stays usable and
// the next save writes a fresh file. A large valid file loads on the worker while the window
// keeps running.
#include "ProcessMemory.h"
#include "ReliabilityFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <random>

namespace {

class BadChatFileTest : public ReliabilityFixture {
protected:
    void SetUp() override {
        ReliabilityFixture::SetUp();
        direct.reply(completionReply(QStringLiteral("ответ")));
    }
    QStringList setAside() const {
        return QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.unreadable-*")}, QDir::AllEntries);
    }
};

QByteArray garbage(size_t size) {
    std::mt19937 rng(7);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    for (char& c : out)
        c = char(rng());
    return out;
}

QByteArray nested(int depth, const QByteArray& open, const QByteArray& close) {
    return open.repeated(depth) + close.repeated(depth);
}

} // namespace

TEST_F(BadChatFileTest, AnUnloadableFileIsSetAsideAndTheWindowStaysUsable) {
    const QByteArray valid = R"([{"title":"старый","messages":[{"role":"user","content":"было"}]}])";
    const struct Case {
        const char* name;
        QByteArray bytes;
        const char* messagePart; // part of the load error's message
    } cases[] = {
        {"binary garbage", garbage(64 * 1024), "Неверный JSON"},
        {"truncated", valid.left(valid.size() / 2), "Неверный JSON: ошибка разбора в позиции"},
        {"100,000 levels of arrays", nested(100000, "[", "]"), "вложенность глубже 1000 уровней"},
        {"100,000 levels of objects",
         "[" + nested(100000, R"({"a":)", "}").replace(R"({"a":})", R"({"a":1})") + "]",
         "вложенность глубже 1000 уровней"},
        // Would load, and then overflow the stack in the save that writes it back.
        {"100,000 levels inside a message",
         R"([{"title":"t","messages":[{"role":"user","content":"x","extra":)" + nested(100000, "[", "]") +
             "}]}]",
         "вложенность глубже 1000 уровней"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOnChatFile(c.bytes);

        const QStringList errors = loadErrors();
        ASSERT_EQ(errors.size(), 1) << panelJoined().toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.messagePart))) << errors[0].toStdString();
        const QStringList aside = setAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(errors[0].contains(aside[0])) << "the error names the copy";
        QFile kept(QDir(ctx.dataDir).filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == c.bytes) << "the copy holds the file's bytes";

        // Usable: a message goes out, its answer comes back and is saved to a fresh file.
        ASSERT_TRUE(sendAndWait(QStringLiteral("после сбоя"), QStringLiteral("ответ")));
        EXPECT_TRUE(saveErrors().isEmpty()) << saveErrors().join(u'|').toStdString();
        const Json saved = json::parse(chatsFileBytes());
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]["messages"].size(), 2u);
        EXPECT_EQ(setAside().size(), 1);
    }
}

// A folder where the file should be is never touched; the window still answers.
TEST_F(BadChatFileTest, AFolderInPlaceOfTheFileIsLeftAloneAndTheWindowStaysUsable) {
    QDir().mkpath(chatsPath());
    QFile inner(chatsPath() + QStringLiteral("/inner.txt"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.write("содержимое");
    inner.close();
    makePage();
    ASSERT_EQ(loadErrors().size(), 1);
    ASSERT_TRUE(sendAndWait(QStringLiteral("вопрос"), QStringLiteral("ответ")));
    EXPECT_TRUE(QFileInfo(chatsPath()).isDir());
    ASSERT_TRUE(inner.open(QIODevice::ReadOnly));
    EXPECT_EQ(inner.readAll(), QByteArray("содержимое"));
    EXPECT_EQ(QDir(chatsPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("inner.txt")});
    // Every save says why it could not write, none pretends to succeed.
    EXPECT_FALSE(saveErrors().isEmpty());
}

// 64 MiB by default; QUILLET_BIG_CHAT_FILE_MB=1024 runs the full gigabyte.
TEST_F(BadChatFileTest, ALargeValidFileLoadsWhileTheWindowKeepsRunning) {
    bool ok = false;
    const int mib = std::max(1, qEnvironmentVariableIntValue("QUILLET_BIG_CHAT_FILE_MB", &ok));
    const int chats = ok ? mib : 64;
    // One chat is 16 messages of 64 KiB: 1 MiB.
    {
        QFile f(chatsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray content = QByteArray("Длинный ответ. ").repeated(4096).left(64 * 1024 - 2);
        f.write("[");
        for (int c = 0; c < chats; ++c) {
            QByteArray chat = (c ? "," : "") + QByteArray(R"({"title":"большой )") + QByteArray::number(c) +
                              R"(","messages":[)";
            for (int m = 0; m < 16; ++m)
                chat += (m ? "," : "") + QByteArray(R"({"role":")") + (m % 2 ? "assistant" : "user") +
                        R"(","content":")" + content + "\"}";
            chat += "]}";
            ASSERT_EQ(f.write(chat), chat.size());
        }
        f.write("]");
    }
    const qint64 fileBytes = QFileInfo(chatsPath()).size();

    // The longest time the event loop went without running a 5 ms timer.
    QElapsedTimer sinceTick, total;
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(5);
    const qint64 memBefore = ProcessMemory::residentBytes();
    ProcessMemory::Sampler peak;
    total.start();
    sinceTick.start();
    makePage(false);
    const qint64 constructed = total.elapsed();
    ASSERT_TRUE(waitUntil([&] { return page->chatCount() == chats; }, 600000));
    const qint64 loaded = total.elapsed();
    // A few more ticks, so a stall right after the load counts too.
    waitUntil([] { return false; }, 100);
    tick.stop();
    std::printf("chat file of %lld MiB: page built in %lld ms, loaded in %lld ms, longest stall of the "
                "window %lld ms, resident memory +%lld MiB\n",
                static_cast<long long>(fileBytes >> 20), static_cast<long long>(constructed),
                static_cast<long long>(loaded), static_cast<long long>(longestGap),
                static_cast<long long>((peak.peakBytes() - memBefore) >> 20));
    EXPECT_TRUE(loadErrors().isEmpty());
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_EQ(page->Current()->Messages.size(), 16u);
    EXPECT_LT(longestGap, 250) << "the window stalled";
}

// Numbers that doubles and 64-bit integers cannot hold load, go out in the request history and
// come back into the file exactly as they were written.
TEST_F(BadChatFileTest, NumbersTheReaderCannotHoldTravelAndAreSavedAsWritten) {
    const QByteArray earlier =
        R"({"role":"user","content":"раньше","meta":{"t":1e400,"id":123456789012345678901234567890,)"
        R"("z":-0,"f":1.0,"e":1E5}})";
    writeChatsFile(R"([{"title":"старый","extra":1e400,"messages":[)" + earlier + "]}]");
    makePage();
    ASSERT_TRUE(loadErrors().isEmpty()) << loadErrors().join(u'|').toStdString();
    EXPECT_TRUE(setAside().isEmpty());
    ASSERT_TRUE(sendAndWait(QStringLiteral("сейчас"), QStringLiteral("ответ")));
    ASSERT_EQ(direct.requests().size(), 1u);
    EXPECT_TRUE(direct.requests()[0].body.contains(R"("messages":[)" + earlier + ","))
        << direct.requests()[0].body.toStdString();
    EXPECT_TRUE(chatsFileBytes().startsWith(R"([{"title":"старый","messages":[)" + earlier + ","))
        << chatsFileBytes().toStdString();
}

// Whatever makes the load fail, its entry says where in the file.
TEST_F(BadChatFileTest, EveryLoadErrorNamesThePlaceOfTheFault) {
    const struct Case {
        QByteArray bytes;
        const char* place;
    } cases[] = {
        {"[{\"title\":\"A\"},{\"title\":\"B\" 1e400}]", "в позиции 33"},
        {"[{\"title\":\"A\xFF\"},{\"title\"}]", "в позиции "},
        {R"({"title":"A","messages":[]})", "в позиции 1"},
        {"\n  \"chats\"", "в позиции 4"},
        {R"([{"title":"A"},[{"role":"user"},2]])", "чат 2, сообщение 2"},
        {garbage(4096), "в позиции "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.left(40).toStdString());
        startOnChatFile(c.bytes);
        const QStringList errors = loadErrors();
        ASSERT_EQ(errors.size(), 1) << panelJoined().toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.place))) << errors[0].toStdString();
        EXPECT_EQ(setAside().size(), 1);
    }
}
