/*
 * Set() leaves a flag on the event and wakes the condition variables registered there; WaitAny()
 * registers one of its own with each listed event and takes the flag itself. Both work under one
 * shared lock, so a signal cannot slip in between a waiter's check and its sleep.
 */
#include "platform/thread/Event.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace pelio {
namespace {

// One lock for all events keeps a wait over several events simple and free of ordering issues;
// it is held only for flag changes, never while a thread sleeps.
std::mutex& EventsMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

AutoResetEvent::~AutoResetEvent() = default;

void AutoResetEvent::Set()
{
    std::lock_guard lock(EventsMutex());
    m_signalled = true;
    // All waiters wake, but the first to get the lock clears the flag; the others sleep on.
    for (std::condition_variable* waiter : m_waiters)
        waiter->notify_one();
}

void AutoResetEvent::Reset()
{
    std::lock_guard lock(EventsMutex());
    m_signalled = false;
}

std::uint32_t WaitAny(const std::vector<AutoResetEvent*>& events, std::uint32_t ms)
{
    std::condition_variable wakeUp;
    std::unique_lock lock(EventsMutex());

    auto takeFirstSignalled = [&]() -> int {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->m_signalled) {
                events[i]->m_signalled = false;
                return static_cast<int>(i);
            }
        }
        return -1;
    };

    int index = takeFirstSignalled();
    if (index >= 0)
        return WAIT_OBJECT_0 + static_cast<std::uint32_t>(index);
    if (ms == 0)
        return WAIT_TIMEOUT;

    for (AutoResetEvent* event : events)
        event->m_waiters.push_back(&wakeUp);

    // A fixed deadline keeps fruitless wake-ups from lengthening the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while ((index = takeFirstSignalled()) < 0) {
        if (ms == INFINITE) {
            wakeUp.wait(lock);
        } else if (wakeUp.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A signal set while the timed-out wait was retaking the lock still counts.
            index = takeFirstSignalled();
            break;
        }
    }

    // wakeUp dies on return, so no event may keep its address.
    for (AutoResetEvent* event : events)
        std::erase(event->m_waiters, &wakeUp);
    return index >= 0 ? WAIT_OBJECT_0 + static_cast<std::uint32_t>(index) : WAIT_TIMEOUT;
}

} // namespace pelio
