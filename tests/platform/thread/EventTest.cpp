/*
 * Checks an event that releases one wait per signal and then resets itself. WaitAny takes a list
 * of events and a timeout in milliseconds, and returns WAIT_OBJECT_0 plus the index of the event
 * it consumed, or WAIT_TIMEOUT.
 */
#include "platform/thread/Event.h"

#include <gtest/gtest.h>

#include <thread>

using namespace pelio;

TEST(AutoResetEvent, HoldsAtMostOnePendingSignal)
{
    AutoResetEvent event;
    event.Set();
    event.Set();
    event.Set();
    EXPECT_EQ(WaitAny({&event}, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitAny({&event}, 0), WAIT_TIMEOUT);
}

TEST(AutoResetEvent, FirstOfTheListWinsWhenSeveralAreSignalled)
{
    AutoResetEvent stop;
    AutoResetEvent trace;
    trace.Set();
    stop.Set();
    // Only the winning event is consumed: `trace` stays signalled although it was set first, so
    // the second wait returns at once with index 1.
    EXPECT_EQ(WaitAny({&stop, &trace}, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitAny({&stop, &trace}, INFINITE), WAIT_OBJECT_0 + 1);
}

TEST(AutoResetEvent, ResetDropsThePendingSignal)
{
    AutoResetEvent event;
    event.Set();
    event.Reset();
    EXPECT_EQ(WaitAny({&event}, 0), WAIT_TIMEOUT);
}

TEST(AutoResetEvent, WaitTimesOutWithoutSignal)
{
    AutoResetEvent a;
    AutoResetEvent b;
    EXPECT_EQ(WaitAny({&a, &b}, 20), WAIT_TIMEOUT);
}

TEST(AutoResetEvent, InfiniteWaitWakesOnSignalFromAnotherThread)
{
    AutoResetEvent a;
    AutoResetEvent b;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.Set();
    });
    EXPECT_EQ(WaitAny({&a, &b}, INFINITE), WAIT_OBJECT_0 + 1);
    signaller.join();
}

TEST(AutoResetEvent, EachSignalWakesExactlyOneOfTwoWaiters)
{
    AutoResetEvent event;
    std::atomic<int> woken = 0;
    auto waiter = [&] {
        if (WaitAny({&event}, 2000) == WAIT_OBJECT_0)
            ++woken;
    };
    std::thread first(waiter);
    std::thread second(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
    // The pause lets a waiter take the first signal. Two signals pending together would merge into
    // one, leaving the other waiter to time out and `woken` at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
}
