// DnsTransport: one DNS request to one server and its reply, over UDP first and over TCP where
// the reply is truncated or the request too large for a datagram (RFC 1035 4.2, RFC 7766).
//
// Contract:
// - Resolve() looks the server's name up once (bounded, abandoned by the cancel); Exchange() then
//   tries its addresses in the resolver's order, moving on from one that refuses (an ICMP port
//   unreachable, a refused TCP connection), and keeps the address that answered for the next call.
// - Every wait ends by the one deadline given to the call, and at once on a Cancel() of the
//   `cancel` given (each socket is watched; a cancelled call fails with "Operation canceled").
// - Over UDP a datagram that is no reply to the request (another id, question or opcode, or no
//   DNS message at all) is passed over, as a stray or forged one; the request is sent again after
//   1 s, 2 s, 4 s ... of silence. Over TCP the reply is its one length-prefixed message (at most
//   65535 bytes by its framing); one that does not match fails.
// - A failure says why in one line: the system's words ("Connection refused", "Connection timed
//   out"), or what was wrong with the reply.
// - One thread at a time; the cancel may come from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/DnsExchange.h"
#include "platform/net/NetCancel.h"
#include "platform/net/Socket.h"

namespace pelio {

class DnsTransport
{
public:
    using Clock = std::chrono::steady_clock;

    // The largest request sent as a datagram: the size every DNS server takes without EDNS.
    static constexpr std::size_t kMaxUdpRequest = 512;

    DnsTransport(std::string host, std::uint16_t port, NetCancel* cancel) noexcept
        : m_host(std::move(host)), m_port(port), m_cancel(cancel)
    {}

    struct Outcome
    {
        std::optional<DnsReply> reply; // none: `cause` says why
        std::string cause;
        bool overTcp = false;
    };

    // The server's addresses, by `deadline`; false, with `cause`, when the name does not resolve.
    bool Resolve(Clock::time_point deadline, std::string& cause);
    // `exchange`'s request and its reply, by `deadline`. Resolve() first.
    Outcome Exchange(const DnsExchange& exchange, Clock::time_point deadline);

private:
    enum class Step
    {
        Answered,
        Truncated, // UDP only: ask again over TCP
        Refused,   // the address refuses: the next one
        Failed
    };
    Step OverUdp(const socket_io::Address& address, const DnsExchange& exchange, Clock::time_point deadline,
                 Outcome& outcome) const;
    Step OverTcp(const socket_io::Address& address, const DnsExchange& exchange, Clock::time_point deadline,
                 Outcome& outcome) const;
    Clock::time_point Bound(Clock::time_point deadline) const;
    bool Cancelled() const;

    std::string m_host;
    std::uint16_t m_port;
    NetCancel* m_cancel;
    std::vector<socket_io::Address> m_addresses;
    std::size_t m_first = 0; // the address that answered last
};

} // namespace pelio
