#pragma once

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <functional>
#include <ostream>
#include <qcoro/qcorotask.h>

class QWidget;

// Readable QString values in failure messages (found by GoogleTest through the argument).
void PrintTo(const QString& s, std::ostream* os);

QSslCertificate testCertificate();
QSslKey testPrivateKey();

// The environment for starting the built program on fresh "data", "config" and "run" folders
// made inside root, offscreen; the hosts are the caller's to set.
QProcessEnvironment programEnvironment(const QString& root);

// Sets or clears the immutable flag, which refuses every change, also to root, who ignores
// permission bits. False where the file system or the system has none.
bool setImmutableFlag(const QString& path, bool on);

// Makes an existing file refuse writes (refuse) or take them again, also for root: the
// immutable flag when running as root, else a read-only mode. False when it cannot be done here.
bool setWriteProtected(const QString& path, bool refuse);

// Types text into a widget key by key, any script included (QTest::keyClicks only knows ASCII).
void typeText(QWidget* target, const QString& text);

// Runs the event loop until pred() holds or the time runs out; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

// Runs a task to completion on the event loop (tests only) and returns its value.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    // Pointers as parameters, not lambda captures: the closure dies before the coroutine resumes.
    [](QCoro::Task<T> t, std::optional<T>* result, std::exception_ptr* error, bool* done) -> QCoro::Task<> {
        try {
            *result = co_await std::move(t);
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    }(std::move(task), &result, &error, &done);
    waitUntil([&] { return done; }, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    if (!result)
        throw std::runtime_error("task did not finish in time");
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task, int timeoutMs = 30000) {
    runTask(
        [](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)),
        timeoutMs);
}
