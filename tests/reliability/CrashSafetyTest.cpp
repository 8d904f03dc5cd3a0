// Saves killed at random moments: a child process saves numbered states through the real file
// code and is killed with SIGKILL. After every kill the chat file must hold exactly the state
// before or the state after the save that was running, and the next start must load it.
#include "PageFixture.h"
#include "SaveStates.h"
#include "store/ChatFileStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace {

struct ChildReport {
    int loaded = -2; // -2: killed before it had loaded
    int begun = -1;  // the last save begun, -1: none
    int done = -1;   // the last save finished, -1: none
    QString error;
};

ChildReport parseReport(const QByteArray& out) {
    ChildReport r;
    for (const QByteArray& line : out.split('\n')) {
        const int space = line.indexOf(' ');
        const QByteArray word = line.left(space);
        const QByteArray rest = line.mid(space + 1);
        if (word == "loaded")
            r.loaded = rest.toInt();
        else if (word == "begin")
            r.begun = rest.toInt();
        else if (word == "done")
            r.done = rest.toInt();
        else if (word == "error")
            r.error = QString::fromUtf8(rest);
    }
    return r;
}

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// What the kills did, for the closing line.
struct Tally {
    int duringSave = 0, betweenSaves = 0, beforeLoad = 0, keptBefore = 0, tookAfter = 0;
    int losses = 0, savesDone = 0;
};

class CrashSafetyTest : public PageFixture {
protected:
    std::unique_ptr<ChatFileStore> store;
    int state = 0;       // what the file holds now
    qint64 spanUs = 0;   // how long the child takes to start, load and make a few saves
    qint64 loadedUs = 0; // when it has loaded
    Tally tally;

    QByteArray fileBytes() const {
        QFile f(store->path(QStringLiteral("chats.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Times one child run to its fourth save here (a sanitizer build is many times slower), so
    // the kills can be spread over every phase.
    void calibrate() {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(QStringLiteral(QUILLET_CHAT_SAVER), {ctx.dataDir});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        while (out.count("done ") < 4 && child.waitForReadyRead(30000)) {
            out += child.readAllStandardOutput();
            if (!loadedUs && out.contains("loaded "))
                loadedUs = clock.nsecsElapsed() / 1000;
        }
        spanUs = clock.nsecsElapsed() / 1000;
        child.kill();
        child.waitForFinished(10000);
        out += child.readAllStandardOutput();
        const ChildReport r = parseReport(out);
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_GE(r.done, 4) << "the child did not save";
        ASSERT_TRUE(QFile::exists(store->path(QStringLiteral("chats.json"))));
        // Killed inside a save, the file holds one of the two states.
        state = r.begun != r.done && fileBytes() == QByteArray::fromStdString(SaveStates::bytes(r.begun))
                    ? r.begun
                    : r.done;
    }

    // Starts a child, kills it after delayUs and returns what it reported.
    static void killChildAfter(const QString& dataDir, qint64 delayUs, ChildReport* report) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QStringLiteral(QUILLET_CHAT_SAVER), {dataDir});
        ASSERT_TRUE(child.waitForStarted(10000));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        *report = parseReport(child.readAllStandardOutput());
        ASSERT_TRUE(report->error.isEmpty()) << report->error.toStdString();
        ASSERT_NE(child.exitStatus(), QProcess::NormalExit) << "the child ended before the kill";
    }

    // After a kill: the file holds the state before the running save or the one it was
    // writing (the same when the kill came between saves), and the next start loads it.
    void checkAfterKill(const ChildReport& r) {
        int before = state, after = state;
        if (r.loaded == -2) {
            ++tally.beforeLoad;
        } else {
            ASSERT_EQ(r.loaded, state) << "the child did not load what the file held";
            before = r.done >= 0 ? r.done : state;
            after = r.begun >= 0 ? r.begun : before;
            tally.savesDone += r.done >= 0 ? r.done - state : 0;
            ++(after != before ? tally.duringSave : tally.betweenSaves);
        }
        ASSERT_TRUE(QFile::exists(store->path(QStringLiteral("chats.json")))) << "chats.json is gone";
        const QByteArray bytes = fileBytes();
        if (bytes == QByteArray::fromStdString(SaveStates::bytes(after))) {
            state = after;
            tally.tookAfter += after != before;
        } else if (bytes == QByteArray::fromStdString(SaveStates::bytes(before))) {
            state = before;
            tally.keptBefore += after != before;
        } else {
            ++tally.losses;
            ADD_FAILURE() << "chats.json is neither state " << before << " nor " << after << " ("
                          << bytes.size() << " bytes)";
            return;
        }
        // What the next start reads: no load error, nothing set aside.
        const ChatFileStore::Loaded loaded = store->load();
        ASSERT_FALSE(loaded.content.error) << loaded.content.error->toStdString();
        ASSERT_EQ(SaveStates::stateOf(loaded.content.chats), state);
        ASSERT_TRUE(loaded.setAsidePath.isEmpty());
    }
};

} // namespace

TEST_F(CrashSafetyTest, KilledSavesLeaveTheStateBeforeOrAfterAndTheNextStartLoadsIt) {
    const int trials = envInt("QUILLET_CRASH_TRIALS", 250);
    store = std::make_unique<ChatFileStore>(ctx.dataDir);
    ASSERT_FALSE(store->save(SaveStates::bytes(0)));
    ASSERT_NO_FATAL_FAILURE(calibrate());

    const unsigned seed = unsigned(envInt("QUILLET_CRASH_SEED", int(std::random_device{}() & 0x7fffffff)));
    std::mt19937 rng(seed);
    // Every other kill comes once the child has loaded, so most of those land among its saves.
    std::uniform_int_distribution<qint64> anyTime(0, spanUs), afterLoad(std::min(loadedUs, spanUs), spanUs);
    for (int t = 0; t < trials && !tally.losses; ++t) {
        SCOPED_TRACE(::testing::Message() << "trial " << t << ", seed " << seed);
        ChildReport report;
        ASSERT_NO_FATAL_FAILURE(killChildAfter(ctx.dataDir, t % 2 ? afterLoad(rng) : anyTime(rng), &report));
        ASSERT_NO_FATAL_FAILURE(checkAfterKill(report));
    }
    std::printf("crash safety: %d kills (seed %u, spread over %lld ms): %d during a save (%d kept the state "
                "before, %d had the state after), %d between saves, %d before the load; %d saves "
                "completed; %d losses\n",
                trials, seed, static_cast<long long>(spanUs / 1000), tally.duringSave, tally.keptBefore,
                tally.tookAfter, tally.betweenSaves, tally.beforeLoad, tally.savesDone, tally.losses);
    EXPECT_EQ(tally.losses, 0);
    EXPECT_GT(tally.duringSave, 0) << "no kill landed inside a save";

    // The application itself starts on the file the last kill left.
    makePage();
    const std::vector<ChatPtr> expected = SaveStates::chats(state);
    ASSERT_EQ(page->chatCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(chat(int(i))->Title, expected[i]->Title);
        EXPECT_EQ(chat(int(i))->Messages.size(), expected[i]->Messages.size());
    }
    EXPECT_EQ(page->currentRow(), 0);
    EXPECT_TRUE(QDir(ctx.dataDir).entryList({QStringLiteral("chats.json.unreadable-*")}).isEmpty());
}
