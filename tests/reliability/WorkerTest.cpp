// Work handed to the worker pool and back. Under ThreadSanitizer this is also the check that
// the hand-over is seen: the worker changes data the UI thread made and the UI thread reads it
// afterwards, which is reported as a race unless the hand-over marks work.
#include "platform/Worker.h"
#include "TestSupport.h"
#include "WorkerGate.h"
#include "platform/UserError.h"

#include <QThread>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Worker, RunsOffTheUiThreadAndHandsDataBothWays) {
    auto data = std::make_shared<std::vector<std::string>>(10000, std::string("данные"));
    QThread* const ui = QThread::currentThread();
    const auto [ranOn, total] =
        runTask([](std::shared_ptr<std::vector<std::string>> d) -> QCoro::Task<std::pair<QThread*, size_t>> {
            // A named task: gcc 12 miscompiles a capturing lambda inside a co_await expression.
            QCoro::Task<std::pair<QThread*, size_t>> work = Worker::run([d] {
                size_t n = 0;
                for (std::string& s : *d) {
                    s += " и ещё";
                    n += s.size();
                }
                return std::make_pair(QThread::currentThread(), n);
            });
            auto result = co_await std::move(work);
            co_return result;
        }(data));
    EXPECT_NE(ranOn, ui);
    EXPECT_EQ(total, data->size() * std::string("данные и ещё").size());
    for (const std::string& s : *data)
        ASSERT_EQ(s, "данные и ещё");
}

TEST(Worker, AFailureOnTheWorkerReachesTheAwaitingCoroutine) {
    const QString message = runTask([]() -> QCoro::Task<QString> {
        try {
            QCoro::Task<int> work =
                Worker::run([]() -> int { throw UserError(QStringLiteral("сбой на рабочем потоке")); });
            co_await std::move(work);
        } catch (const UserError& e) {
            co_return e.message();
        }
        co_return QString();
    }());
    EXPECT_EQ(message, QStringLiteral("сбой на рабочем потоке"));
}

// A worker that has finished before it is awaited (a fast read on a busy machine): the awaiting
// coroutine still resumes from the event loop, never inside the call that started it.
TEST(Worker, AWorkerDoneBeforeItIsAwaitedResumesFromTheEventLoop) {
    WorkerGate gate;
    gate.setMode(WorkerGate::Mode::Inline);
    bool finished = false;
    int value = 0;
    [](Worker::Launcher launch, bool* finished, int* value) -> QCoro::Task<> {
        QCoro::Task<int> work = Worker::run([] { return 42; }, std::move(launch));
        *value = co_await std::move(work);
        *finished = true;
    }(gate.launcher(), &finished, &value);
    EXPECT_EQ(gate.started(), 1);
    EXPECT_FALSE(finished) << "resumed inside the starting call";
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(value, 42);
}
