/*
 * Checks KeychainStore against the system keyring through QtKeychain, and once more in a process
 * that cannot reach a session bus. The keyring tests place raw QtKeychain entries beside the
 * store's own, which shows the service name the store really writes to. The second half is a pair:
 * a parent test runs this same executable again, filtered down to one child test, and judges it by
 * exit status and output. Environment variables decide which of these tests run and which skip
 * themselves.
 */
#include "PageFixture.h"
#include "platform/KeychainStore.h"

#include <QFuture>
#include <QProcess>
#include <QUuid>
#include <qcoro/qcorofuture.h>
#include <qt6keychain/keychain.h>

// What only the real keyring shows: where our entries live, and life without a keyring.
namespace {

QCoro::Task<> runRaw(QKeychain::Job* job) {
    // Connected before start(), so the finished signal cannot be missed.
    QFuture<QKeychain::Job*> done = QtFuture::connect(job, &QKeychain::Job::finished);
    // The jobs in RawEntry are locals, so QtKeychain must not delete them itself once they finish.
    job->setAutoDelete(false);
    // Without a keyring the job has to fail instead of falling back to plain-text storage.
    job->setInsecureFallback(false);
    job->start();
    co_await done;
}

// Another program's entry, written straight through QtKeychain.
struct RawEntry {
    QString service, key;
    QKeychain::Error write(const QString& text) {
        QKeychain::WritePasswordJob job(service);
        job.setKey(key);
        job.setTextData(text);
        runTask(runRaw(&job));
        return job.error();
    }
    // A missing entry and a failed read both come back as nullopt.
    std::optional<QString> read() {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(key);
        runTask(runRaw(&job));
        if (job.error() != QKeychain::NoError)
            return std::nullopt;
        return job.textData();
    }
    void erase() {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(key);
        runTask(runRaw(&job));
    }
};

class KeychainStoreTest : public ::testing::Test {
protected:
    // Members initialise in declaration order, so id must stay above ns, resource and store, which
    // are built from it.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString ns = QStringLiteral("QuilletTest-") + id;
    const QString resource = QStringLiteral("OpenAI-") + id; // never the real "OpenAI" entry
    KeychainStore store{ns};

    // A skip here keeps the test body from running, so a developer's own keyring gets no test
    // entries.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QUILLET_IN_KEYRING_SESSION"))
            GTEST_SKIP() << "needs scripts/with-keyring";
    }
};

TEST_F(KeychainStoreTest, EntriesLiveInOurNamespaceAndLeaveOthersAlone) {
    // Uses the same resource and user name as the store below, but as a bare service name, so a
    // store that dropped its namespace would find this entry.
    RawEntry foreign{resource, QStringLiteral("default")};
    ASSERT_EQ(foreign.write(QStringLiteral("another program's secret")), QKeychain::NoError);

    EXPECT_EQ(runTask(store.read(resource, QStringLiteral("default"))), std::nullopt);
    runTask(store.add(resource, QStringLiteral("default"), QStringLiteral("sk-ours")));
    EXPECT_EQ(runTask(store.read(resource, QStringLiteral("default"))),
              std::optional<QString>(QStringLiteral("sk-ours")));
    // The expected service is the namespace, a slash and the resource. The outer parentheses keep
    // the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ((RawEntry{ns + QLatin1Char('/') + resource, QStringLiteral("default")}.read()),
              std::optional<QString>(QStringLiteral("sk-ours")));
    runTask(store.remove(resource, QStringLiteral("default")));

    EXPECT_EQ(foreign.read(), std::optional<QString>(QStringLiteral("another program's secret")));
    foreign.erase();
}

TEST_F(KeychainStoreTest, RemovingWhatIsNotThereFails) {
    try {
        runTask(store.remove(resource, QStringLiteral("default")));
        // Without this line a removal that returned normally would pass the test.
        ADD_FAILURE() << "the removal did not fail";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ключ в хранилище ключей не найден."));
    }
}

// Run in a child process whose session bus address leads nowhere (the bus connection is made
// once per process, so this cannot be staged in the parent).
TEST(KeychainWithoutKeyring, Child) {
    if (qEnvironmentVariableIsEmpty("QUILLET_NO_KEYRING_CHILD"))
        GTEST_SKIP() << "run by KeychainWithoutKeyring.ReadingGivesNullAndNothingCrashes";
    QTemporaryDir tmp;
    // Declared before page, so it outlives the page that reaches it through ctx.
    Network net;
    PageContext ctx;
    ctx.dataDir = tmp.path();
    ctx.settingsFile = tmp.filePath(QStringLiteral("Quillet.ini"));
    ctx.keyStore = std::make_shared<KeychainStore>(QStringLiteral("QuilletTest-nobus"));
    ctx.network = &net;
    MainPage page(ctx);
    // The page turns the failed read into nullopt, while the store itself throws, as the try block
    // below shows.
    EXPECT_EQ(runTask(page.GetApiKeyFromVault()), std::nullopt);
    EXPECT_EQ(runTask(page.ApiKey()), std::nullopt);
    try {
        runTask(ctx.keyStore->read(QStringLiteral("OpenAI"), QStringLiteral("default")));
        ADD_FAILURE() << "reading without a keyring did not fail";
    } catch (const UserError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ошибка хранилища ключей")) ||
                    e.message().startsWith(QStringLiteral("Хранилище ключей системы недоступно")))
            << e.message().toStdString();
    }
    // Saving differs from reading: the page lets this failure reach its caller.
    EXPECT_THROW(runTask(page.SaveApiKeyToVault(QStringLiteral("sk-key"))), UserError);
}

TEST(KeychainWithoutKeyring, ReadingGivesNullAndNothingCrashes) {
    QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLET_NO_KEYRING_CHILD"), QStringLiteral("1"));
    // Points into a fresh temporary folder where no socket exists, so connecting to the bus fails.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + tmp.filePath(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainWithoutKeyring.Child")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAll());
    // A crash shows up here; the exit code means something only after a normal exit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A filter that matched nothing would also exit with 0, so the output must name one passed
    // test.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

} // namespace
