// Pure rules of the lookup cycle: the form of the Trace setting, the choice of the port, the HELO
// line and the address in the mail server's reply. No network, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// Limits of the cycle's 512-byte working buffers.
constexpr std::size_t kMaxTraceLength = 511; // the whole Trace value
constexpr std::size_t kMaxTraceHost = 504;   // "HELO " + host + CR LF + NUL fit in 512 bytes

// Trace is "host", "host:port", "[v6addr]" or "[v6addr]:port"; the first ':' outside brackets
// divides host and port, and the port is read loosely (ParseHostPort's mail server rules).
struct TraceTarget
{
    std::string host;                  // for the resolver: without brackets
    std::string heloHost;              // the host part as written, brackets included, for HELO
    std::optional<std::uint16_t> port; // host byte order; nothing when the setting gives no port
};

// The parts of a Trace value that CheckTrace() lets through.
TraceTarget ParseTrace(std::string_view trace);

enum class TraceRefusal
{
    None,
    TooLong,     // over kMaxTraceLength bytes
    HostTooLong, // host part over kMaxTraceHost bytes
    BadHost,     // host part holds CR, LF, NUL or a space, which would end or split the HELO line,
                 // or its brackets hold no IPv6 address
};

// Whether a non-empty Trace value fits the cycle and is safe to send.
TraceRefusal CheckTrace(std::string_view trace);

// The port of the connection in network byte order: the port of Trace, else the service port of
// "mail" (already in network byte order), else 25.
std::uint16_t ChoosePortNet(std::optional<std::uint16_t> tracePort, std::optional<std::uint16_t> servicePortNet);

// "HELO " + host + CR LF.
std::string HeloLine(std::string_view host);

// The line that ends the session politely once the HELO reply is in.
inline constexpr std::string_view kQuitLine = "QUIT\r\n";

// Whether what came after QUIT holds the end of the server's 221 reply: a whole line, ended by LF,
// that begins "221" followed by a space or the line's end.
bool HoldsQuitReply(std::string_view received);

// The received bytes as the cycle reads them: up to the first NUL.
std::string TextUpToNul(std::string_view received);

// The text between the first '[' and the first ']' after it (possibly empty); nothing when the
// reply has no '[' or no ']' after it.
std::optional<std::string> BracketedAddress(std::string_view reply);

// The bracketed text as a WAN address: an IPv4 address in dotted-quad form or an IPv6 address (an
// RFC 5321 "IPv6:" tag before it dropped), checked with inet_pton. Nothing for any other text, which
// would otherwise reach the user's web page (markup, script, line breaks).
std::optional<std::string> WanAddress(std::string_view bracketed);

// Whether `text` is an IPv4 address in dotted-quad form or an IPv6 address, as inet_pton reads them
// (a NUL anywhere: no).
bool IsIpAddressText(std::string_view text);

// Whether `a` and `b` are the same IPv4 or IPv6 address, however each is written.
bool SameIpAddress(std::string_view a, std::string_view b);

// How far an address found by a lookup reaches.
enum class AddressReach
{
    None,    // no one else can reach it: unspecified, loopback, broadcast, multicast, link-local
    Private, // private or shared space (RFC 1918, 100.64/10, fc00::/7): reachable on its own network
    Public,  // anything else, the documentation ranges included
};

struct ReachedAddress
{
    // As it is shown, compared and published: one text per address, the canonical form inet_ntop
    // writes (IPv6 compressed, in lower case), an IPv4-mapped IPv6 address in IPv4 form; so the
    // same address written otherwise by the next reply is never a change.
    std::string address;
    AddressReach reach = AddressReach::None;
};

// The address `text` (an IPv4 or IPv6 address as inet_pton reads it) in its published form and
// its reach; nothing when the text is no address.
std::optional<ReachedAddress> AddressReachOf(std::string_view text);

} // namespace pelio
