// Two machines kept in step by a real sync engine: two Syncthing daemons on loopback only,
// each sharing its side's data folder, and a page on each side doing work at the same time.
#include "MemoryKeyStore.h"
#include "SyncthingDaemon.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainPage.h"
#include "platform/Json.h"
#include "platform/Network.h"
#include "platform/Worker.h"
#include "store/Chat.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

using Syncthing::Daemon;

// One machine: its data folder, settings, service and page.
struct Side {
    QString name;
    QString dataDir;
    TestServer direct{true};
    PageContext ctx;
    std::unique_ptr<MainPage> page;
};

const QString Folder = QStringLiteral("quillet");

QByteArray fileOf(const Side& s) {
    QFile f(s.dataDir + QStringLiteral("/chats.json"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList conflictCopies(const Side& s) {
    // The engine's own temporary files (".syncthing.*.tmp") are not copies.
    return QDir(s.dataDir).entryList({QStringLiteral("chats.sync-conflict-*.json")},
                                     QDir::Files | QDir::Hidden);
}

} // namespace

TEST(Syncthing, TwoMachinesWorkingAtOnceEndWithTheSameChatsAndNothingLost) {
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("syncthing"));
    if (exe.isEmpty())
        GTEST_SKIP()
            << "syncthing is not installed (Debian package syncthing); the test of two machines is skipped";
    QTemporaryDir tmp;
    Network net;
    net.addTrustedCertificates({testCertificate()});
    auto keys = std::make_shared<MemoryKeyStore>();
    keys->entries[{QStringLiteral("OpenAI"), QStringLiteral("default")}] = QStringLiteral("sk-test-key");

    Side sides[2];
    std::unique_ptr<Daemon> daemons[2];
    for (int i = 0; i < 2; ++i) {
        Side& s = sides[i];
        s.name = i == 0 ? QStringLiteral("A") : QStringLiteral("B");
        s.dataDir = tmp.filePath(s.name + QStringLiteral("/data"));
        QDir().mkpath(s.dataDir);
        s.ctx.dataDir = s.dataDir;
        s.ctx.settingsFile = tmp.filePath(s.name + QStringLiteral("/config/Quillet.ini"));
        s.ctx.deployment.openAiHost = s.direct.hostPort();
        s.ctx.deployment.searchHost = s.direct.hostPort();
        s.ctx.keyStore = keys;
        s.ctx.network = &net;
        // Each machine's service answers its own questions.
        s.direct.setHandler([name = s.name](const RecordedRequest& r) {
            const Json body = json::parse(r.body);
            const std::string q = body.at("messages").back().at("content").get<std::string>();
            const Json reply = {
                {"choices",
                 Json::array({{{"message", {{"role", "assistant"}, {"content", "answer to " + q}}}}})}};
            return TestReply::json(200, json::dump(reply));
        });
        daemons[i] = std::make_unique<Daemon>(tmp.filePath(s.name + QStringLiteral("/syncthing")));
        const QString failed = daemons[i]->start(exe);
        if (!failed.isEmpty())
            GTEST_SKIP() << "syncthing could not start: " << failed.toStdString();
    }
    // Paired, and each side's data folder shared with the other.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(Syncthing::share(*daemons[i], *daemons[1 - i], sides[1 - i].name, Folder, sides[i].dataDir),
                  QString());
    ASSERT_TRUE(waitUntil([&] { return Syncthing::connected(*daemons[0], *daemons[1]); }, 60000))
        << "the daemons did not connect over loopback";

    // Both engines report the folder in step, and the files are the same for a moment.
    const auto inStep = [&] {
        for (const Side& s : sides)
            if (s.page && (s.page->fileWorkRunning() || s.page->fileWorkWaiting() > 0))
                return false;
        if (!Syncthing::inStep(*daemons[0], *daemons[1], Folder))
            return false;
        return !fileOf(sides[0]).isEmpty() && fileOf(sides[0]) == fileOf(sides[1]) &&
               conflictCopies(sides[0]).isEmpty() && conflictCopies(sides[1]).isEmpty();
    };
    const auto send = [](Side& s, const QString& text) {
        s.page->InputBox->setPlainText(text);
        s.page->SendBtn_Click();
    };
    const auto answered = [](Side& s, const QString& text) {
        for (const ChatPtr& c : s.page->chats())
            for (size_t i = 0; i < c->Messages.size(); ++i)
                if (messageContent(*c->Messages.peek(i)) == QStringLiteral("answer to ") + text)
                    return true;
        return false;
    };

    // Machine A starts first; B starts on what reached it.
    sides[0].page = std::make_unique<MainPage>(sides[0].ctx);
    ASSERT_TRUE(waitUntil([&] { return sides[0].page->Current() != nullptr; }));
    send(sides[0], QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return answered(sides[0], QStringLiteral("first")); }));
    sides[0].page->NewChat();
    sides[0].page->allChats.back()->Title = QStringLiteral("Doomed");
    send(sides[0], QStringLiteral("doomed question"));
    ASSERT_TRUE(waitUntil([&] { return answered(sides[0], QStringLiteral("doomed question")); }));
    ASSERT_TRUE(waitUntil(inStep, 120000)) << "the first file did not reach B";
    sides[1].page = std::make_unique<MainPage>(sides[1].ctx);
    ASSERT_TRUE(
        waitUntil([&] { return sides[1].page->chatCount() == 2 && sides[1].page->Current() != nullptr; }));

    // Work on both sides at once: an exchange in the same chat, a new chat each, a rename of
    // the same chat on both, a delete on A while B adds to that chat.
    for (int i = 0; i < 2; ++i)
        sides[i].page->SwitchChat(0);
    send(sides[0], QStringLiteral("A in chat 1"));
    send(sides[1], QStringLiteral("B in chat 1"));
    ASSERT_TRUE(waitUntil([&] {
        return answered(sides[0], QStringLiteral("A in chat 1")) &&
               answered(sides[1], QStringLiteral("B in chat 1"));
    }));
    for (int i = 0; i < 2; ++i) {
        Side& s = sides[i];
        s.page->allChats[0]->Title = QStringLiteral("Renamed on ") + s.name;
        s.page->SaveChatsAsync();
    }
    const ChatPtr doomedOnA = sides[0].page->chatAt(1);
    sides[0].page->allChats.erase(sides[0].page->allChats.begin() + 1);
    sides[0].page->SwitchChat(0);
    sides[0].page->RefreshChatsList();
    sides[0].page->SaveChatsAsync();
    sides[1].page->SwitchChat(1);
    send(sides[1], QStringLiteral("B keeps doomed"));
    for (int i = 0; i < 2; ++i) {
        sides[i].page->NewChat();
        send(sides[i], QStringLiteral("new chat of ") + sides[i].name);
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(
            waitUntil([&] { return answered(sides[i], QStringLiteral("new chat of ") + sides[i].name); }));
    ASSERT_TRUE(waitUntil([&] { return answered(sides[1], QStringLiteral("B keeps doomed")); }));

    const auto state = [&] {
        std::string out;
        for (Side& s : sides) {
            out += s.name.toStdString() + ": " + fileOf(s).toStdString() +
                   "\n copies: " + conflictCopies(s).join(QLatin1Char(',')).toStdString() + "\n files: " +
                   QDir(s.dataDir)
                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                       .join(QLatin1Char(','))
                       .toStdString() +
                   "\n work: " + std::to_string(s.page->fileWorkRunning()) + "/" +
                   std::to_string(s.page->fileWorkWaiting()) + "\n";
        }
        for (int i = 0; i < 2; ++i)
            out += daemons[i]->get(QStringLiteral("/rest/db/status?folder=") + Folder).dump() + "\n";
        return out;
    };
    ASSERT_TRUE(waitUntil(inStep, 90000)) << "the machines did not come into step\n" << state();
    const Json file = json::parse(fileOf(sides[0]));
    std::map<std::string, int> seen;
    std::vector<std::string> titles;
    for (const Json& chat : file) {
        titles.push_back(chat.value("title", ""));
        for (const Json& m : chat.at("messages"))
            ++seen[m.at("content").get<std::string>()];
    }
    for (const char* text : {"first", "doomed question", "A in chat 1", "B in chat 1", "B keeps doomed",
                             "new chat of A", "new chat of B"}) {
        EXPECT_EQ(seen[text], 1) << text << " in " << file.dump();
        EXPECT_EQ(seen[std::string("answer to ") + text], 1) << text;
    }
    EXPECT_EQ(file.size(), 4u) << file.dump();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Doomed"), titles.end());
    // Both renamed the same chat: one name stays, the later one.
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(),
                            [](const std::string& t) { return t.rfind("Renamed on ", 0) == 0; }),
              1);
    // The pages take in what the file holds (a page sees the last replace a moment after the
    // engines report it), and nothing more is written after that.
    EXPECT_TRUE(
        waitUntil([&] { return sides[0].page->chatCount() == 4 && sides[1].page->chatCount() == 4; }, 30000))
        << sides[0].page->chatCount() << " " << sides[1].page->chatCount();
    ASSERT_TRUE(waitUntil(inStep, 90000)) << state();
    for (Side& s : sides)
        s.page.reset();
    Worker::waitUntilIdle(10000);
}
