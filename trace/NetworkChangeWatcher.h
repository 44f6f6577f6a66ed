// CNetworkChangeWatcher: notices when the machine's addresses or its default route change
// (netlink route messages) and then asks for a lookup cycle, so that a new address is found in
// seconds instead of at the next timed cycle.
//
// Contract:
// - Start() opens a NETLINK_ROUTE socket in the groups RTMGRP_IPV4_IFADDR, RTMGRP_IPV6_IFADDR and
//   RTMGRP_IPV4_ROUTE and starts the watcher's own thread; false (and no thread) when the system
//   gives no such socket. Called once, from the owner's thread.
// - The thread blocks in poll() without a time-out while nothing changes: it costs no wake-up.
//   A change opens a merge window of kMergeWindow; everything that arrives within it counts as
//   the same change, and at its end `onChange` is called once, on the watcher's thread. So a
//   cycle is asked for within 2 s of a change. `onChange` must not block (TraceNow() does not).
// - Stop() may be called from any thread and ends the thread promptly (an eventfd in the poll);
//   a change whose window is still open is dropped. The destructor stops and joins the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <thread>

#include "platform/net/UniqueFd.h"

namespace pelio {

class CNetworkChangeWatcher
{
public:
    static constexpr std::chrono::milliseconds kMergeWindow{1000};

    CNetworkChangeWatcher() = default;
    ~CNetworkChangeWatcher();
    CNetworkChangeWatcher(const CNetworkChangeWatcher&) = delete;
    CNetworkChangeWatcher& operator=(const CNetworkChangeWatcher&) = delete;

    bool Start(std::function<void()> onChange);
    void Stop();

    // Pure: whether a buffer of netlink messages holds an address change or a change of a
    // default route (a route to 0/0 outside the local table).
    static bool IsRelevantChange(std::span<const std::byte> messages);

private:
    void Run();
    bool DrainMessages(); // reads all that is queued; true when any of it is relevant

    std::function<void()> m_onChange;
    UniqueFd m_netlink;
    UniqueFd m_wake; // eventfd signalled by Stop()
    std::thread m_thread;
};

} // namespace pelio
