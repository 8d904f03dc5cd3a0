// The signals of a shutdown, a logout and Ctrl+C end the program the way closing the window
// does: a question whose save is still running reaches the disk before the window goes.
#include "HeldServer.h"
#include "PageFixture.h"
#include "WorkerGate.h"
#include "app/App.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace {

class SignalTest : public PageFixture {
protected:
    QByteArray fileBytes() const {
        QFile f(chatsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(SignalTest, ASignalClosesTheWindowAfterTheRunningSavesAndKeepsTheQuestion) {
    HeldServer held; // never answers: the close stops the request
    ctx.deployment.openAiHost = held.hostPort();
    const struct Case {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerGate gate;
        ctx.startWorker = gate.launcher();
        App app(ctx);
        app.HandleTerminationSignals();
        app.OnLaunched({false, QString()});
        Frame* frame = app.rootFrame();
        auto* page = qobject_cast<MainPage*>(frame->Content());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(
            waitUntil([&] { return page->Current() && page->chatsSaved() && !page->fileWorkRunning(); }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));

        gate.setMode(WorkerGate::Mode::Hold); // the question's save is still running
        const QString question = QStringLiteral("вопрос перед %1").arg(QString::fromLatin1(c.name));
        typeText(page->InputBox, question);
        QTest::keyClick(page->InputBox, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return held.requests().size() == requests + 1 && gate.held() == 1; }));
        ++requests;
        const size_t asked = page->Current()->Messages.size();

        ASSERT_EQ(::kill(::getpid(), c.signal), 0);
        ASSERT_TRUE(waitUntil([&] { return frame->isClosing(); })) << "the signal did not start the close";
        EXPECT_TRUE(frame->isVisible()) << "closed before the save";
        gate.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return !frame->isVisible(); }, 20000));
        EXPECT_TRUE(QString::fromUtf8(fileBytes()).contains(question));

        // The close stopped the request, so the send has ended before its page goes; the
        // question stays unanswered.
        ASSERT_TRUE(waitUntil(
            [&] { return !page->_pendingRequests.isPending(page->Current()) && !page->fileWorkRunning(); }));
        EXPECT_EQ(page->Current()->Messages.size(), asked);
    }
}

} // namespace
