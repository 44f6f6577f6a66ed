// NetworkChangeWatcher: notices when the machine's addresses or its default route change
// (netlink route messages) and then asks for a lookup cycle, so that a new address is found in
// seconds instead of at the next timed cycle.
//
// Contract:
// - Start() opens a NETLINK_ROUTE socket in the groups RTMGRP_IPV4_IFADDR, RTMGRP_IPV6_IFADDR and
//   RTMGRP_IPV4_ROUTE and starts the watcher's own thread; false (and no thread) when the system
//   gives no such socket. Called once, from the owner's thread.
// - The thread blocks in poll() without a time-out while nothing changes: it costs no wake-up.
//   A change opens a merge: everything that follows it until kQuietTime passes without another
//   change (but no later than kMergeWindow after the first) counts as the same change, and at its
//   end `onChange` is called once, on the watcher's thread. So a cycle is asked for about 150 ms
//   after a single change, and within 1 s of the first of a burst. `onChange` must not block
//   (TraceNow() does not).
// - A change is an address added or removed, its flags changed, or a default route (a route to
//   0/0 outside the local table) added or removed. An RTM_NEWADDR for an address already known
//   with the same flags (a lifetime refresh: DHCP renewals, router advertisements) is none. The
//   addresses are known from a dump taken at Start() and from every message since.
// - Stop() may be called from any thread and ends the thread promptly (an eventfd in the poll);
//   a change whose merge is still open is dropped. The destructor stops and joins the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>

#include "platform/net/UniqueFd.h"

namespace pelio {

class NetworkChangeWatcher
{
public:
    static constexpr std::chrono::milliseconds kQuietTime{150};
    static constexpr std::chrono::milliseconds kMergeWindow{1000};

    // The interface addresses known so far: (family, interface, prefix, address) -> flags.
    using KnownAddresses = std::map<std::string, std::uint32_t>;

    NetworkChangeWatcher() = default;
    ~NetworkChangeWatcher();
    NetworkChangeWatcher(const NetworkChangeWatcher&) = delete;
    NetworkChangeWatcher& operator=(const NetworkChangeWatcher&) = delete;

    bool Start(std::function<void()> onChange);
    void Stop();

    // Pure but for `known`, which it brings up to date: whether a buffer of netlink messages holds
    // a change as above.
    static bool IsRelevantChange(std::span<const std::byte> messages, KnownAddresses& known);

private:
    void Run();
    void LoadKnownAddresses(); // the dump at the start
    bool DrainMessages();      // reads all that is queued; true when any of it is relevant

    std::function<void()> m_onChange;
    UniqueFd m_netlink;
    UniqueFd m_wake;        // eventfd signalled by Stop()
    KnownAddresses m_known; // the watcher's thread only, once it runs
    std::thread m_thread;
};

} // namespace pelio
