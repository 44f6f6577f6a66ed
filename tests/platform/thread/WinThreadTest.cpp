/*
 * Checks the life cycle of a CWinThread through a subclass whose InitInstance notes the thread it
 * runs on and then blocks on an event. The tests start it with CreateThread, look at it while it
 * is blocked, and set the event to let it finish. Its destructor raises a shared flag, which shows
 * when the object dies after the test has given up its own reference.
 */
#include "platform/thread/WinThread.h"
#include "platform/thread/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace pelio;

namespace {

// The object may be destroyed on its own thread after the test has returned (the thread drops the
// last reference), so the flag it sets is shared, never a test's local variable.
using Flag = std::shared_ptr<std::atomic<bool>>;

class LoopThread : public CWinThread
{
public:
    explicit LoopThread(Flag destroyed) : m_destroyed(std::move(destroyed)) {}
    ~LoopThread() override { *m_destroyed = true; }

    AutoResetEvent m_evStop;
    std::atomic<std::thread::id> m_ranOn;

protected:
    bool InitInstance() override
    {
        m_ranOn = std::this_thread::get_id();
        WaitAny({&m_evStop}, INFINITE);
        return false;
    }

private:
    Flag m_destroyed;
};

} // namespace

TEST(CWinThread, InitInstanceRunsOnANewThread)
{
    const Flag destroyed = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_shared<LoopThread>(destroyed);
    ASSERT_TRUE(thread->CreateThread());
    // A second start is refused while the first thread is still blocked on the event.
    EXPECT_FALSE(thread->CreateThread());
    EXPECT_FALSE(thread->WaitForExit(std::chrono::milliseconds(20)));
    thread->m_evStop.Set();
    ASSERT_TRUE(thread->WaitForExit(std::chrono::seconds(2)));
    EXPECT_NE(thread->m_ranOn.load(), std::this_thread::get_id());
}

TEST(CWinThread, ObjectOutlivesItsOwnerWhileTheLoopRuns)
{
    const Flag destroyed = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_shared<LoopThread>(destroyed);
    ASSERT_TRUE(thread->CreateThread());
    std::weak_ptr<LoopThread> weak = thread;
    LoopThread* raw = thread.get();
    // From here the running thread keeps the object alive, so raw stays valid until the event is
    // set.
    thread.reset();
    EXPECT_FALSE(*destroyed);
    raw->m_evStop.Set();
    // The destructor runs on the other thread, so poll for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && !*destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(*destroyed);
    EXPECT_TRUE(weak.expired());
}

TEST(CWinThread, NotStartedCountsAsExitedAndNeedsSharedOwnership)
{
    const Flag destroyed = std::make_shared<std::atomic<bool>>(false);
    LoopThread onStack(destroyed);
    // No shared_ptr owns this object, so it cannot be kept alive by a thread and the start is
    // refused.
    EXPECT_FALSE(onStack.CreateThread());
    EXPECT_TRUE(onStack.WaitForExit(std::chrono::milliseconds(0)));
}
