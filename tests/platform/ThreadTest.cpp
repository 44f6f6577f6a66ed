/*
 * Runs a CWinThread subclass whose InitInstance parks on an event, so each test decides when the
 * thread's work ends. The tests check which thread the work runs on, who keeps the object alive
 * meanwhile, and how an object that was never started behaves.
 */
#include "platform/event.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pelio;

namespace {

class LoopThread : public CWinThread
{
public:
    explicit LoopThread(std::atomic<bool>& destroyed) : m_destroyed(destroyed) {}
    ~LoopThread() override { m_destroyed = true; }

    AutoResetEvent m_evStop;
    std::atomic<std::thread::id> m_ranOn;

protected:
    bool InitInstance() override
    {
        // Stored before the wait, so the id is there once WaitForExit has seen the thread end.
        m_ranOn = std::this_thread::get_id();
        WaitAny({&m_evStop}, INFINITE);
        return false;
    }

private:
    std::atomic<bool>& m_destroyed;
};

} // namespace

TEST(CWinThread, InitInstanceRunsOnANewThread)
{
    std::atomic<bool> destroyed = false;
    auto thread = std::make_shared<LoopThread>(destroyed);
    ASSERT_TRUE(thread->CreateThread());
    EXPECT_FALSE(thread->CreateThread());
    // Nobody has set m_evStop yet, so the 20 ms must run out.
    EXPECT_FALSE(thread->WaitForExit(std::chrono::milliseconds(20)));
    thread->m_evStop.Set();
    ASSERT_TRUE(thread->WaitForExit(std::chrono::seconds(2)));
    EXPECT_NE(thread->m_ranOn.load(), std::this_thread::get_id());
}

TEST(CWinThread, ObjectOutlivesItsOwnerWhileTheLoopRuns)
{
    std::atomic<bool> destroyed = false;
    auto thread = std::make_shared<LoopThread>(destroyed);
    ASSERT_TRUE(thread->CreateThread());
    std::weak_ptr<LoopThread> weak = thread;
    // Stays usable after the reset below, because the thread is still parked and holds its object
    // until Set().
    LoopThread* raw = thread.get();
    thread.reset();
    EXPECT_FALSE(destroyed);
    raw->m_evStop.Set();
    // With no owner left to call WaitForExit, this polls for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(weak.expired());
}

TEST(CWinThread, NotStartedCountsAsExitedAndNeedsSharedOwnership)
{
    std::atomic<bool> destroyed = false;
    LoopThread onStack(destroyed);
    EXPECT_FALSE(onStack.CreateThread());
    EXPECT_TRUE(onStack.WaitForExit(std::chrono::milliseconds(0)));
}
