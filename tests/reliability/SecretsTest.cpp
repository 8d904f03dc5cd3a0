// The user's API key and the search service's key, through a session of sends, fallbacks,
// failures, searches and a close, with the key in the real keyring: neither key may appear in
// a file of the data or config folders, in anything the program prints, or in a request to a
// host that must not have it.
#include "ReliabilityFixture.h"
#include "platform/KeychainStore.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

namespace {

const QString OpenAiKey = QStringLiteral("sk-secret-7f3a9c1e5b2d4068a1b2c3d4e5f60718");

// Everything written to stdout and stderr, by any code, while it lives.
class OutputCapture {
public:
    OutputCapture() {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = ::dup(1);
        m_err = ::dup(2);
        ::dup2(m_file.handle(), 1);
        ::dup2(m_file.handle(), 2);
        m_previous = qInstallMessageHandler(nullptr); // Qt's default handler writes to stderr
    }
    QByteArray finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, 1);
        ::dup2(m_err, 2);
        ::close(m_out);
        ::close(m_err);
        qInstallMessageHandler(m_previous);
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_out = -1, m_err = -1;
    QtMessageHandler m_previous = nullptr;
};

// Files below dir holding any of the needles, as UTF-8 or UTF-16.
QStringList filesHolding(const QString& dir, const QList<QByteArray>& needles) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        for (const QByteArray& n : needles) {
            const QString text = QString::fromLatin1(n);
            const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            if (bytes.contains(n) || bytes.contains(utf16))
                out << path;
        }
    }
    return out;
}

bool anyRequestHolds(const std::vector<RecordedRequest>& requests, const QByteArray& needle) {
    for (const RecordedRequest& r : requests) {
        if (r.target.contains(needle) || r.body.contains(needle))
            return true;
        for (const auto& h : r.headers)
            if (h.second.contains(needle))
                return true;
    }
    return false;
}

class SecretsTest : public ReliabilityFixture {
protected:
    std::shared_ptr<KeychainStore> keyring;

    void SetUp() override {
        ReliabilityFixture::SetUp();
        // The real keyring, in a namespace of this test so nothing else is touched.
        keyring = std::make_shared<KeychainStore>(QStringLiteral("QuilletSecretsTest-%1").arg(::getpid()));
        ctx.keyStore = keyring;
        runTask(keyring->add(QStringLiteral("OpenAI"), QStringLiteral("default"), OpenAiKey));
    }
    void TearDown() override {
        try {
            runTask(keyring->remove(QStringLiteral("OpenAI"), QStringLiteral("default")));
        } catch (...) {
        }
        ReliabilityFixture::TearDown();
    }
};

} // namespace

TEST_F(SecretsTest, NoKeyInFilesOutputOrRequestsToOtherHosts) {
    const QByteArray key = OpenAiKey.toUtf8();
    const QByteArray searchKey = ctx.deployment.googleApiKey.toUtf8();
    TestServer proxy(false);
    int proxyCalls = 0;
    proxy.setHandler([&](const RecordedRequest&) {
        // Fails in a different way each time, so each sends the request on to the direct service.
        TestReply r = TestReply::json(502, "<html>Bad Gateway</html>");
        if (++proxyCalls == 2) {
            r = TestReply::json(200, R"({"choices":[{"message":{"content":"полов)");
            r.mode = TestReply::Mode::CloseMidBody;
        }
        return r;
    });
    int directCalls = 0;
    direct.setHandler([&](const RecordedRequest&) {
        // Once the direct service refuses too, with an error body that names a key of its own.
        if (++directCalls == 3)
            return TestReply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-wrong"}})");
        return completionReply(QStringLiteral("ответ %1").arg(directCalls));
    });
    search.reply(TestReply::json(
        200, R"({"items":[{"title":"Найдено","snippet":"Текст","link":"https://example.org/"}]})"));

    OutputCapture capture;
    makePage();
    page->SaveSetting(QStringLiteral("ProxyUrl"), proxy.baseUrl());
    const bool sent1 = sendAndWait(QStringLiteral("первый"), QStringLiteral("ответ 1"));
    const bool sent2 = sendAndWait(QStringLiteral("второй"), QStringLiteral("ответ 2"));
    typeAndSend(QStringLiteral("третий"));
    const bool refused = waitUntil([&] { return panelJoined(u'\n').contains(QStringLiteral("HTTP 401")); });
    page->ModeBtn->click();
    typeAndSend(QStringLiteral("поиск"));
    const bool searched = waitUntil([&] { return panelJoined(u'\n').contains(QStringLiteral("Найдено")); });
    runTask(page->PrepareCloseAsync());
    const QString shown = panelJoined(u'\n');
    page.reset();
    const QByteArray output = capture.finish();

    ASSERT_TRUE(sent1 && sent2 && refused && searched) << shown.toStdString();
    EXPECT_EQ(proxy.requests().size(), 3u);
    EXPECT_EQ(direct.requests().size(), 3u);
    ASSERT_EQ(search.requests().size(), 1u);
    // The direct service gets the key, and only as the bearer token.
    for (const RecordedRequest& r : direct.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer " + key);

    EXPECT_FALSE(anyRequestHolds(proxy.requests(), key)) << "the proxy got the key";
    EXPECT_FALSE(anyRequestHolds(search.requests(), key)) << "the search server got the key";
    EXPECT_FALSE(anyRequestHolds(proxy.requests(), searchKey));
    EXPECT_FALSE(anyRequestHolds(direct.requests(), searchKey));
    EXPECT_EQ(filesHolding(tmp.path(), {key, searchKey}), QStringList());
    EXPECT_FALSE(output.contains(key)) << output.toStdString();
    EXPECT_FALSE(output.contains(searchKey));
    EXPECT_FALSE(shown.contains(OpenAiKey));
    EXPECT_FALSE(shown.contains(ctx.deployment.googleApiKey));
    std::printf("secrets: %zu requests to the proxy, %zu to the direct service, %zu to the search server; "
                "%lld bytes of output; no key where it must not be\n",
                proxy.requests().size(), direct.requests().size(), search.requests().size(),
                static_cast<long long>(output.size()));
}

// An https proxy on the direct service's host but another port is another program: it gets no
// key, and the fallback takes the key to the service's own port alone.
TEST_F(SecretsTest, ProxyOnTheServiceHostAtAnotherPortGetsNoKey) {
    TestServer proxy(true);
    ASSERT_NE(proxy.port(), direct.port());
    proxy.reply(TestReply::json(502, "Bad Gateway"));
    direct.reply(completionReply(QStringLiteral("ответ службы")));
    makePage();
    page->SaveSetting(QStringLiteral("ProxyUrl"), QStringLiteral("https://127.0.0.1:%1").arg(proxy.port()));
    ASSERT_TRUE(sendAndWait(QStringLiteral("вопрос"), QStringLiteral("ответ службы")))
        << panelJoined(u'\n').toStdString();
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_FALSE(proxy.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(anyRequestHolds(proxy.requests(), OpenAiKey.toUtf8())) << "the proxy got the key";
    ASSERT_EQ(direct.requests().size(), 1u);
    EXPECT_EQ(direct.requests()[0].header("Authorization"), "Bearer " + OpenAiKey.toUtf8());
}

// The program itself, started with the key in the keyring and stopped: its output and its
// folders hold no key.
TEST_F(SecretsTest, TheProgramPrintsAndStoresNoKey) {
    // The program reads the keyring under its own name.
    KeychainStore programKeyring;
    runTask(programKeyring.add(QStringLiteral("OpenAI"), QStringLiteral("default"), OpenAiKey));
    QProcessEnvironment env = programEnvironment(tmp.path());
    env.insert(QStringLiteral("QUILLET_OPENAI_HOST"), direct.hostPort());
    env.insert(QStringLiteral("QUILLET_SEARCH_HOST"), search.hostPort());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(QUILLET_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString chats = tmp.filePath(QStringLiteral("data/Quillet/chats.json"));
    const bool started = waitUntil([&] { return QFile::exists(chats); }, 20000);
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    const QByteArray output = program.readAll();
    try {
        runTask(programKeyring.remove(QStringLiteral("OpenAI"), QStringLiteral("default")));
    } catch (...) {
    }
    ASSERT_TRUE(started) << output.toStdString();
    EXPECT_FALSE(output.contains(OpenAiKey.toUtf8())) << output.toStdString();
    EXPECT_EQ(filesHolding(tmp.path(), {OpenAiKey.toUtf8()}), QStringList());
    EXPECT_TRUE(direct.requests().empty()) << "nothing is sent without a message";
}
