// A resolver that does not answer: while a gate exists, the resolver's test hook holds every
// lookup of its host until Open() or the gate's end. For tests of lookup time-outs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/Resolver.h"

namespace pelio::test {

class ResolverGate
{
public:
    explicit ResolverGate(std::string host) : m_state(std::make_shared<State>())
    {
        SetResolveHookForTesting([state = m_state, host = std::move(host)](const std::string& asked) {
            if (asked != host)
                return;
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->open; });
        });
    }
    ~ResolverGate()
    {
        SetResolveHookForTesting({});
        Open();
    }
    ResolverGate(const ResolverGate&) = delete;
    ResolverGate& operator=(const ResolverGate&) = delete;

    void Open()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // Waits until `n` lookups have been held.
    bool WaitEntered(int n = 1)
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_state->entered >= n; });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool open = false;
    };
    std::shared_ptr<State> m_state; // shared with lookups that may outlive the gate
};

} // namespace pelio::test
