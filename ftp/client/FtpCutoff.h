#pragma once

#include <atomic>
#include <chrono>

namespace pelio {

// A moment by which every blocking step of the sessions and connections that share it ends, once
// the step has started after it was set (a step already running keeps its own deadline); after it
// every step fails at once. Set from any thread, such as the worker's owner at its end, so that
// the work still queued is bounded by one time-out however the server behaves. None until set.
class FtpCutoff
{
public:
    void Set(std::chrono::steady_clock::time_point when) { m_when = when.time_since_epoch().count(); }
    std::chrono::steady_clock::time_point Get() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_when.load()));
    }

private:
    std::atomic<std::chrono::steady_clock::rep> m_when{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

} // namespace pelio
