// Auto-reset events and a wait over several of them, as the workers' loops use them.
//
// An event holds at most one pending signal: Set() on a signalled event changes nothing, and a
// wait that reports an event consumes its signal. WaitAny() reports the first signalled event of
// its list, so the order of the list decides ties. Set() never blocks and may be called from any
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pelio {

constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;

class AutoResetEvent
{
public:
    AutoResetEvent() = default;
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();

private:
    friend std::uint32_t WaitAny(const std::vector<AutoResetEvent*>& events, std::uint32_t ms);

    bool m_signalled = false;
    std::vector<std::condition_variable*> m_waiters; // threads waiting on this event, guarded globally
};

// Waits until one of the events is signalled, or `ms` milliseconds have passed (INFINITE: no
// limit). Returns WAIT_OBJECT_0 + index of the first signalled event of the list, or WAIT_TIMEOUT.
std::uint32_t WaitAny(const std::vector<AutoResetEvent*>& events, std::uint32_t ms);

} // namespace pelio
