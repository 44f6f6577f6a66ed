// Host names and name resolution with a time limit, which NetCancel abandons, on POSIX calls.
//
// Every call that could block on the network takes a time limit; none throws. ResolveFirstIpv4()
// gives an `in_addr` (network byte order); ports are in network byte order where the name says
// `Net`. The functions are safe to call from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/NetCancel.h"

namespace pelio {

// The machine's own host name (gethostname into a 512-byte buffer); nothing on failure.
std::optional<std::string> OwnHostName();

// The first IPv4 address the resolver gives for `host` (a name or a dotted address). Nothing when
// the name does not resolve, the resolver has not answered within `timeout`, or `cancel` is
// cancelled before it answers.
std::optional<in_addr> ResolveFirstIpv4(const std::string& host, std::chrono::milliseconds timeout,
                                        const NetCancel* cancel = nullptr);

// One address of a host, IPv4 or IPv6, in the form the socket calls take (port 0).
struct ResolvedAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Every address the resolver gives for `host` (a name, a dotted IPv4 address or an IPv6 literal),
// IPv4 and IPv6 alike, in the resolver's order of preference. Empty when the name does not resolve
// or the resolver has not answered within `timeout`; `failure` (when given) then says which, as the
// system words it ("Name or service not known", "Connection timed out"). A `cancel` that is
// cancelled abandons the lookup at once, as for ResolveFirstIpv4().
std::vector<ResolvedAddress> ResolveAddresses(const std::string& host, std::chrono::milliseconds timeout,
                                              std::string* failure = nullptr, const NetCancel* cancel = nullptr);

// Test hook: runs on the resolver's own thread before each lookup of the two functions above (an
// empty function: none). A hook that blocks stands for a resolver that does not answer; one that
// rewrites `host` stands for a name whose records are those of the new text (such as "::1" for a
// name with only an AAAA record).
void SetResolveHookForTesting(std::function<void(std::string& host)> hook);

// The port of a service in the services database for any protocol, in network byte order.
std::optional<std::uint16_t> ServicePortNet(const char* name);

} // namespace pelio
