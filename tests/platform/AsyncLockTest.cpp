/*
 * Three coroutines contend for one lock, each logging its id on entry and the negated id before
 * leaving, so overlap or overtaking shows in the sequence.
 */
#include "platform/AsyncLock.h"
#include "TestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <vector>

namespace {
QCoro::Task<> holder(AsyncLock& lock, std::vector<int>& order, int id, int holdMs) {
    auto guard = co_await lock.lock();
    order.push_back(id);
    QTimer t;
    t.setSingleShot(true);
    t.start(holdMs);
    co_await t;
    // Logged while guard is still alive, so it precedes the next holder's id.
    order.push_back(-id);
}
} // namespace

TEST(AsyncLock, LetsWaitersThroughOneAtATimeInArrivalOrder) {
    AsyncLock lock;
    std::vector<int> order;
    // The first holds longest; later arrivals must not overtake or overlap.
    auto a = holder(lock, order, 1, 30);
    auto b = holder(lock, order, 2, 1);
    auto c = holder(lock, order, 3, 1);
    // Six entries are two from each holder, so none still needs order.
    ASSERT_TRUE(waitUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(lock.isHeld());
}
