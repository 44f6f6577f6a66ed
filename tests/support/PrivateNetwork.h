// Gives the calling thread, and every thread and process it starts from then on, a network
// namespace of its own with only the loopback interface, up. Tests and benchmarks that add and
// remove addresses (and so cause netlink change messages) then neither disturb the machine nor
// see each other's changes. Needs root (or CAP_SYS_ADMIN); false where it is not permitted, and
// the caller skips. Call it before any fixture or worker thread is started.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>

namespace pelio::test {

inline bool EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

// Runs `ip addr <verb> <address> dev lo` (verb "add" or "del"); true when it succeeded.
inline bool ChangeLoopbackAddress(const std::string& verb, const std::string& address)
{
    return std::system(("ip addr " + verb + " " + address + " dev lo >/dev/null 2>&1").c_str()) == 0;
}

} // namespace pelio::test
