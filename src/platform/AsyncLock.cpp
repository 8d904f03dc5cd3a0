#include "platform/AsyncLock.h"

#include <QCoreApplication>
#include <QTimer>

void AsyncLock::unlock() {
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The permit passes straight to the next waiter, so nobody can overtake it.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}

AsyncLock::~AsyncLock() {
    for (auto waiter : m_waiters)
        QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
}
