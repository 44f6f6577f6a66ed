/*
 * Sends messages from worker threads to a MessageWindow that lives on the test's own thread, and
 * checks order, results, release on destruction and fairness to timers. A send from another thread
 * is queued and its handler runs when the window's thread processes events, so a test first pumps
 * until the sender reports that it is finished and joins it afterwards; joining first would leave
 * both threads waiting for each other. The handlers therefore share plain variables with the test
 * without a lock, while flags that cross threads during a send are atomic. Tests that must keep a
 * send queued sleep instead of pumping.
 */
#include "platform/thread/MessageWindow.h"
#include "tests/support/PumpUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include <sched.h>

using namespace pelio;

using pelio::test::PumpUntil;

namespace {

// Pumps this thread's events while `sending` holds (a minute at most) and returns how many ticks
// of a 10 ms timer fell within it.
int TimerTicksWhile(const std::atomic<bool>& sending)
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    // A timeout delivered after the flag has dropped adds nothing, so ticks that come once the
    // sender is finished cannot make up for missing ones.
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks += sending ? 1 : 0; });
    timer.start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (sending && elapsed.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return ticks;
}

} // namespace

TEST(SendMessage, RunsHandlerOnWindowThreadAndWaitsForIt)
{
    const std::thread::id windowThread = std::this_thread::get_id();
    std::thread::id handledOn;
    MessageWindow window([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        handledOn = std::this_thread::get_id();
        return static_cast<LRESULT>(msg) + static_cast<LRESULT>(w) + l;
    });
    WindowRef ref = window.Ref();

    // The value -1 marks a send that has not returned; the handler's sum here is positive, so the
    // two cannot be confused.
    std::atomic<LRESULT> result = -1;
    std::thread sender([&] { result = SendMessage(ref, WM_APP + 1, 2, 3); });
    ASSERT_TRUE(PumpUntil([&] { return result != -1; }));
    sender.join();
    // The handler adds up what it was given: (WM_APP + 1) + 2 + 3. A lost or swapped-out argument
    // would change the sum.
    EXPECT_EQ(result, WM_APP + 6);
    EXPECT_EQ(handledOn, windowThread);
}

TEST(SendMessage, MessagesArriveInTheOrderSent)
{
    std::vector<WPARAM> seen;
    MessageWindow window([&](UINT, WPARAM w, LPARAM) -> LRESULT {
        seen.push_back(w);
        return 0;
    });
    std::atomic<bool> done = false;
    // The sender gets its own copy of the reference, made on this thread before the new one
    // starts.
    std::thread sender([&, ref = window.Ref()] {
        for (WPARAM i = 0; i < 50; ++i)
            SendMessage(ref, WM_APP, i, 0);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    ASSERT_EQ(seen.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(SendMessage, FromTheWindowThreadCallsDirectly)
{
    int calls = 0;
    MessageWindow window([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    // No events are pumped here, so a send that was queued and waited for would hang the test.
    EXPECT_EQ(SendMessage(window.Ref(), WM_APP, 0, 0), 1);
    EXPECT_EQ(calls, 1);
}

TEST(SendMessage, DroppedOnceTheWindowIsGone)
{
    int calls = 0;
    WindowRef ref;
    {
        // The window dies at the end of this block while the reference lives on, which is the
        // state the rest of the test needs.
        MessageWindow window([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
        ref = window.Ref();
        EXPECT_TRUE(IsWindow(ref));
    }
    EXPECT_FALSE(IsWindow(ref));
    EXPECT_FALSE(IsWindow(WindowRef()));
    // Sending is tried from another thread and then from the window's former thread, since the two
    // take different ways to the handler. The handler would return at least 1, so 0 means it was
    // not called.
    std::thread sender([&] { EXPECT_EQ(SendMessage(ref, WM_APP, 0, 0), 0); });
    sender.join();
    EXPECT_EQ(SendMessage(ref, WM_APP, 0, 0), 0);
    EXPECT_EQ(calls, 0);
}

TEST(SendMessage, QueuedSendIsReleasedWhenTheWindowIsDestroyed)
{
    int calls = 0;
    // Held by pointer so that the test can destroy the window at a chosen moment, while the sender
    // waits.
    auto window = std::make_unique<MessageWindow>([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    std::atomic<bool> returned = false;
    std::thread sender([&, ref = window->Ref()] {
        SendMessage(ref, WM_APP, 0, 0);
        returned = true;
    });
    // The send is queued but not handled, because this thread runs no events; destroying the
    // window must release the sender without running the handler.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    window.reset();
    sender.join();
    EXPECT_TRUE(returned);
    // Events run once more so that anything still posted for the destroyed window gets its chance
    // to call the handler wrongly before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(SendMessage, HandlerThatDestroysItsWindowStillFinishesBeforeSenderResumes)
{
    // Declared ahead of the window so that the handler can reach the window it belongs to.
    std::unique_ptr<MessageWindow> window;
    std::atomic<bool> handlerDone = false;
    window = std::make_unique<MessageWindow>([&](UINT, WPARAM, LPARAM) -> LRESULT {
        // Destroy() ends the window but leaves the object and its handler alive, since the pointer
        // still owns them; resetting it here would destroy the running lambda.
        window->Destroy();
        // The pause widens the gap after Destroy(): a sender released by the destruction itself
        // would resume within it and read handlerDone as false.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        handlerDone = true;
        return 7;
    });
    std::atomic<bool> senderSawHandlerDone = false;
    std::atomic<bool> finished = false;
    std::thread sender([&, ref = window->Ref()] {
        // The result must still arrive as 7, not as the 0 of a dropped send, because the handler
        // had already begun.
        EXPECT_EQ(SendMessage(ref, WM_APP, 0, 0), 7);
        senderSawHandlerDone = handlerDone.load();
        finished = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return finished.load(); }));
    sender.join();
    EXPECT_TRUE(senderSawHandlerDone);
}

TEST(SendMessage, SendsFromSeveralThreadsAreEachHandledOnce)
{
    std::atomic<int> handled = 0;
    MessageWindow window([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
    std::atomic<int> done = 0;
    std::vector<std::thread> senders;
    senders.reserve(4);
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, ref = window.Ref()] {
            for (int i = 0; i < 200; ++i)
                EXPECT_GT(SendMessage(ref, WM_APP, 0, 0), 0);
            ++done;
        });
    ASSERT_TRUE(PumpUntil([&] { return done == 4; }));
    for (std::thread& sender : senders)
        sender.join();
    // Four senders with 200 sends each make 800; a lost send gives less and a repeated one more.
    EXPECT_EQ(handled, 800);
}

TEST(SendMessage, AHandlerInANestedEventLoopStillTakesAnotherSend)
{
    // The first message's handler waits in an event loop of its own (as a message box does) until
    // the second message has been handled.
    std::atomic<bool> firstStarted = false;
    // A plain bool is enough, because both the handler that sets it and the nested loop that reads
    // it run on the window's thread.
    bool secondHandled = false;
    MessageWindow window([&](UINT, WPARAM w, LPARAM) -> LRESULT {
        if (w == 1) {
            firstStarted = true;
            // The result tells how the nested loop ended: 1 when the second message was handled
            // inside it, 0 when the wait gave up.
            return PumpUntil([&] { return secondHandled; }) ? 1 : 0;
        }
        secondHandled = true;
        return 2;
    });
    std::atomic<LRESULT> first = -1;
    std::atomic<LRESULT> second = -1;
    std::thread a([&, ref = window.Ref()] { first = SendMessage(ref, WM_APP, 1, 0); });
    std::thread b([&, ref = window.Ref()] {
        // The second send must not go out before the first handler is running, or it could be
        // handled first and the nested loop would prove nothing.
        while (!firstStarted)
            std::this_thread::yield();
        second = SendMessage(ref, WM_APP, 2, 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return first != -1 && second != -1; }));
    a.join();
    b.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(SendMessage, SenderWithoutPauseLeavesTheWindowsTimersTheirTurn)
{
    // On one CPU a sender that sends again as soon as its last send returns kept the drain busy
    // for as long as it sent, and the window's timers hardly ever ran.
    cpu_set_t saved;
    // The mask is kept so that the tests after this one get their CPUs back.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU this thread is allowed to use, since CPU 0 may be outside the mask, in a
    // container for instance.
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the sender, started below, inherits it

    MessageWindow window([](UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    std::atomic<bool> sending = true;
    std::thread sender([&, ref = window.Ref()] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end)
            SendMessage(ref, WM_APP, 0, 0);
        sending = false;
    });
    const int ticks = TimerTicksWhile(sending);
    sender.join();
    // Restored after the join, so that the sender shared the one CPU with this thread for its
    // whole run.
    sched_setaffinity(0, sizeof saved, &saved);
    // A fifth of the due ticks is enough: it leaves room for a busy machine but not for timers
    // that hardly run.
    EXPECT_GE(ticks, 30); // about 150 due in 1.5 s
}

TEST(SendMessages, EachLParamIsHandledInOrderBeforeTheSenderResumes)
{
    const std::thread::id windowThread = std::this_thread::get_id();
    std::vector<LPARAM> seen; // written on this thread only, read by the sender after it resumes
    bool allOnWindowThread = true;
    MessageWindow window([&](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        // Failures are gathered in one flag that stays false once cleared, covering the thread,
        // the message and the wParam of all 300 calls.
        allOnWindowThread = allOnWindowThread && std::this_thread::get_id() == windowThread && msg == WM_APP && w == 9;
        seen.push_back(l);
        return l * 10;
    });
    std::vector<LPARAM> lParams(300);
    for (std::size_t i = 0; i < lParams.size(); ++i)
        lParams[i] = static_cast<LPARAM>(i + 1);
    std::atomic<bool> done = false;
    std::size_t handled = 0;
    std::size_t seenWhenResumed = 0;
    LRESULT last = 0;
    std::thread sender([&, ref = window.Ref()] {
        handled = SendMessages(ref, WM_APP, 9, lParams, &last);
        // Read straight after the send returns: a sender released before the last lParam was
        // handled would see fewer than 300.
        seenWhenResumed = seen.size();
        // An empty batch has nothing to wait for and reports 0.
        EXPECT_EQ(SendMessages(ref, WM_APP, 9, {}), 0u);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(handled, lParams.size());
    EXPECT_EQ(seenWhenResumed, lParams.size());
    EXPECT_EQ(seen, lParams);
    // The result kept is that of the last lParam: 300 * 10.
    EXPECT_EQ(last, 3000);
    EXPECT_TRUE(allOnWindowThread);

    // From the window's own thread the handler is called directly, once for each.
    seen.clear();
    // No pumping is needed here, and the result is again the last one, 3 * 10.
    EXPECT_EQ(SendMessages(window.Ref(), WM_APP, 9, std::span<const LPARAM>(lParams).first(3), &last), 3u);
    EXPECT_EQ(seen, std::vector<LPARAM>({1, 2, 3}));
    EXPECT_EQ(last, 30);
}

TEST(SendMessages, TheRestIsDroppedWhenAHandlerDestroysTheWindow)
{
    std::unique_ptr<MessageWindow> window;
    int calls = 0;
    window = std::make_unique<MessageWindow>([&](UINT, WPARAM, LPARAM l) -> LRESULT {
        ++calls;
        // The window goes while the third of five lParams is being handled. That call still
        // finishes and counts, so the sender gets 3 handled and 3 as the last result, while 4 and
        // 5 do not reach the handler.
        if (l == 3)
            window->Destroy();
        return l;
    });
    const std::vector<LPARAM> lParams{1, 2, 3, 4, 5};
    std::atomic<bool> done = false;
    std::size_t handled = 0;
    LRESULT last = 0;
    std::thread sender([&, ref = window->Ref()] {
        handled = SendMessages(ref, WM_APP, 0, lParams, &last);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(handled, 3u);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(calls, 3);
}

TEST(SendMessages, ABatchLongerThanASliceLeavesTheWindowsTimersTheirTurn)
{
    MessageWindow window([](UINT, WPARAM, LPARAM) -> LRESULT {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    });
    const std::vector<LPARAM> lParams(300, 0); // 300 ms or more of handling in one send
    std::atomic<bool> sending = true;
    std::thread sender([&, ref = window.Ref()] {
        // The full count shows that giving timers a turn in the middle of a batch loses none of
        // it.
        EXPECT_EQ(SendMessages(ref, WM_APP, 0, lParams), lParams.size());
        sending = false;
    });
    const int ticks = TimerTicksWhile(sending);
    sender.join();
    // A window that handled the whole batch without returning to its event loop would hold the
    // timer back for all of the 300 ms and fall short of 5.
    EXPECT_GE(ticks, 5); // about 30 due
}

TEST(BeginSendMessages, TheSenderGoesOnWhileTheWindowHandlesAndWaitsOnlyWhenAsked)
{
    // The window's handler holds the first lParam until the sender has gone on (two seconds at
    // most, so that a sender that waits fails rather than hangs).
    std::atomic<bool> begun = false;
    bool wentOn = false;
    std::vector<LPARAM> seen;
    MessageWindow window([&](UINT, WPARAM, LPARAM l) -> LRESULT {
        // The wait applies to lParam 1 alone and ends after 2000 sleeps of 1 ms, or as soon as the
        // sender has set the flag.
        for (int i = 0; l == 1 && !begun && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set only if the flag was seen while lParam 1 was still in hand, which proves that
        // beginning the send did not wait for the handler.
        wentOn = wentOn || (l == 1 && begun);
        seen.push_back(l);
        return l * 10;
    });
    // Both batches are declared outside the sender's thread and so outlive the sends that refer to
    // them.
    const std::vector<LPARAM> first{1, 2, 3};
    const std::vector<LPARAM> second{4, 5};
    std::atomic<bool> done = false;
    std::size_t handledFirst = 0, handledSecond = 0;
    LRESULT last = 0;
    std::thread sender([&, ref = window.Ref()] {
        PendingSend pending = BeginSendMessages(ref, WM_APP, 0, first);
        begun = true; // while the window still holds the first lParam
        handledFirst = pending.Wait();
        // The same PendingSend takes a second batch once the first has been waited for.
        pending = BeginSendMessages(ref, WM_APP, 0, second);
        handledSecond = pending.Wait(&last);
        EXPECT_EQ(pending.Wait(), 2u); // waiting again only reports
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_TRUE(wentOn);
    EXPECT_EQ(handledFirst, 3u);
    EXPECT_EQ(handledSecond, 2u);
    // The last lParam of the second batch is 5, which gives 5 * 10.
    EXPECT_EQ(last, 50);
    EXPECT_EQ(seen, std::vector<LPARAM>({1, 2, 3, 4, 5}));
}

TEST(BeginSendMessages, APendingSendIsReleasedWhenTheWindowGoesAndItsDestructorWaits)
{
    // Destroyed before its drain runs: the send is released unhandled.
    auto window = std::make_unique<MessageWindow>([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    const std::vector<LPARAM> lParams{1, 2};
    std::atomic<bool> begun = false;
    std::atomic<bool> destroyed = false;
    // The start value 99 cannot be mistaken for a result, so the 0 checked below must have come
    // from Wait().
    std::size_t handled = 99;
    std::thread sender([&, ref = window->Ref()] {
        PendingSend pending = BeginSendMessages(ref, WM_APP, 0, lParams);
        begun = true;
        // Wait() is put off until the window is gone, so it meets a send that was released before
        // anyone waited for it.
        while (!destroyed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handled = pending.Wait();
        EXPECT_EQ(BeginSendMessages(ref, WM_APP, 0, lParams).Wait(), 0u);
    });
    // Sleeps rather than pumps, because processing events here could handle the send that has to
    // stay queued.
    while (!begun)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    window.reset();
    destroyed = true;
    sender.join();
    EXPECT_EQ(handled, 0u);

    // A PendingSend that goes out of scope waits for the window to be done with the lParams.
    std::atomic<int> handling = 0;
    MessageWindow slow([&](UINT, WPARAM, LPARAM) -> LRESULT {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++handling;
        return 0;
    });
    std::atomic<int> handledWhenDestroyed = -1;
    std::thread scoped([&, ref = slow.Ref()] {
        {
            // Declared before the pending send and therefore destroyed after it: the destructor of
            // the send waits while the lParams still exist. In the opposite order the window could
            // read freed memory.
            const std::vector<LPARAM> local{7, 8};
            PendingSend pending = BeginSendMessages(ref, WM_APP, 0, local);
        }
        // Reached once the block has been left; without a waiting destructor the count would very
        // likely still be below 2.
        handledWhenDestroyed = handling.load();
    });
    // This thread has to pump now, because the destructor in the other thread waits for handlers
    // that run here.
    ASSERT_TRUE(PumpUntil([&] { return handledWhenDestroyed.load() != -1; }));
    scoped.join();
    EXPECT_EQ(handledWhenDestroyed.load(), 2);
}
