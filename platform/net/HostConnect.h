// ConnectHost: the one resolve-then-connect of the program, for the FTP and SFTP server, the mail
// server and the HTTPS source alike. The name goes to the bounded resolver, then its addresses
// are tried in the resolver's order (IPv4 and IPv6 alike) until one connects, so a name whose
// first address is unreachable still reaches its server; one deadline bounds it all, the name
// lookup included, so a slow lookup leaves the connect only what is left of it.
//
// A Cancel() of the NetCancel given, from any thread, abandons the lookup and ends a connect's
// wait at once (the socket shut down); a cutoff it sets bounds the deadline. Never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/net/NetCancel.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"
#include "platform/net/UniqueFd.h"

namespace pelio {

// The steps of a connect, in their order.
enum class ConnectStep
{
    Resolve, // the name lookup
    Socket,  // a socket for an address
    Connect, // the connect of that socket
};

struct HostConnection
{
    UniqueFd fd;                                 // connected and non-blocking; not open on failure
    ConnectStep failedAt = ConnectStep::Resolve; // on failure: the lookup, no socket at all, or no connect
    std::string reason;                          // on failure: why, in the system's words
};

// A TCP connection to `host` (a name, an IPv4 address or an IPv6 literal without brackets) at
// `port` by `deadline`. `onStep`, when given, runs on the caller's thread as each step first
// begins: before the lookup, before the first socket and before the first connect (a caller logs
// its lines there); its time counts against the deadline.
// A resolved address with `port`, as the socket calls take it.
socket_io::Address AddressAt(const ResolvedAddress& resolved, std::uint16_t port);

HostConnection ConnectHost(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                           const NetCancel* cancel = nullptr, const std::function<void(ConnectStep)>& onStep = {});

} // namespace pelio
