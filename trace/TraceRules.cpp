/*
 * Turns the Trace setting into a connection target and a HELO line, and the mail server's reply
 * into an address that can be published. A mail cycle runs CheckTrace() before it relies on
 * ParseTrace(), and both use the same parser and rules. On the way back, BracketedAddress() cuts
 * out the text, WanAddress() accepts it only as an IP address, and AddressReachOf() gives its
 * canonical form and reach. The functions share no state, so the order of calls is up to the
 * caller.
 */
#include "TraceRules.h"

#include <arpa/inet.h>
#include <strings.h>

#include <array>
#include <cstring>

#include "core/HostPort.h"

namespace pelio {

namespace {

// The host part as written: up to the ']' of a bracketed host, else up to the first ':'.
std::string_view HostPartAsWritten(std::string_view trace)
{
    if (!trace.empty() && trace.front() == '[') {
        const std::size_t close = trace.find(']');
        if (close != std::string_view::npos)
            return trace.substr(0, close + 1);
    }
    // Without a colon, find() gives npos and substr() keeps the whole text. An unclosed bracket
    // also lands here: "[::1" gives "[".
    return trace.substr(0, trace.find(':'));
}

} // namespace

TraceTarget ParseTrace(std::string_view trace)
{
    const std::optional<HostPort> read = ParseHostPort(trace, kMailServerRules);
    if (!read)
        return {};
    TraceTarget target{read->host, std::string(HostPartAsWritten(trace)), std::nullopt};
    // The port stays empty unless it was written, so that ChoosePortNet() can fall back to the
    // service port.
    if (read->portGiven)
        target.port = read->port;
    return target;
}

TraceRefusal CheckTrace(std::string_view trace)
{
    if (trace.size() > kMaxTraceLength)
        return TraceRefusal::TooLong;
    // Tested before the parse, so an overlong host is reported as too long even if it is malformed
    // as well.
    if (HostPartAsWritten(trace).size() > kMaxTraceHost)
        return TraceRefusal::HostTooLong;
    if (!ParseHostPort(trace, kMailServerRules))
        return TraceRefusal::BadHost;
    return TraceRefusal::None;
}

std::uint16_t ChoosePortNet(std::optional<std::uint16_t> tracePort, std::optional<std::uint16_t> servicePortNet)
{
    if (tracePort)
        return htons(*tracePort);
    // Already in network order: a second htons() on a little-endian machine would turn port 25
    // (0x0019) into 6400 (0x1900).
    if (servicePortNet)
        return *servicePortNet;
    return htons(25);
}

std::string HeloLine(std::string_view host)
{
    std::string line = "HELO ";
    line.append(host);
    line.append("\r\n");
    return line;
}

bool HoldsQuitReply(std::string_view received)
{
    for (std::size_t start = 0; start < received.size();) {
        const std::size_t end = received.find('\n', start);
        // An unfinished line doesn't count yet; Quit() appends the next bytes and asks again over
        // the whole text.
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = received.substr(start, end - start);
        // "221-" marks a continuation line and doesn't match. The size test comes first, so
        // line[3] is read only when it exists.
        if (line.substr(0, 3) == "221" && (line.size() == 3 || line[3] == ' ' || line[3] == '\r'))
            return true;
        start = end + 1;
    }
    return false;
}

std::string TextUpToNul(std::string_view received)
{
    return std::string(received.substr(0, received.find('\0')));
}

std::optional<std::string> BracketedAddress(std::string_view reply)
{
    const std::size_t open = reply.find('[');
    if (open == std::string_view::npos)
        return std::nullopt;
    const std::size_t close = reply.find(']', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(reply.substr(open + 1, close - open - 1));
}

std::optional<std::string> WanAddress(std::string_view bracketed)
{
    constexpr std::string_view kTag = "IPv6:";
    const bool tagged = bracketed.size() >= kTag.size() && strncasecmp(bracketed.data(), kTag.data(), kTag.size()) == 0;
    if (tagged)
        bracketed.remove_prefix(kTag.size());
    // The tag names an IPv6 address, and only an IPv6 address holds a colon.
    if (!IsIpAddressText(bracketed) || (tagged && bracketed.find(':') == std::string_view::npos))
        return std::nullopt;
    return std::string(bracketed);
}

bool IsIpAddressText(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return false; // inet_pton would see only the text before it
    // inet_pton needs a terminating NUL, which a string_view doesn't promise.
    const std::string copy(text);
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, copy.c_str(), address) == 1 || ::inet_pton(AF_INET6, copy.c_str(), address) == 1;
}

bool SameIpAddress(std::string_view a, std::string_view b)
{
    const std::string x(a);
    const std::string y(b);
    std::array<unsigned char, sizeof(in6_addr)> first{};
    std::array<unsigned char, sizeof(in6_addr)> second{};
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, x.c_str(), first.data()) == 1)
            return ::inet_pton(family, y.c_str(), second.data()) == 1 && first == second;
    return false;
}

namespace {

// An IPv4 address, in host byte order, within `prefix`/`bits`.
constexpr bool InV4(std::uint32_t address, std::uint32_t prefix, int bits)
{
    const std::uint32_t mask = bits == 0 ? 0U : ~std::uint32_t{0} << (32 - bits);
    return (address & mask) == prefix;
}

AddressReach ReachOfV4(std::uint32_t a)
{
    if (InV4(a, 0x00000000U, 8) || InV4(a, 0x7f000000U, 8) || a == 0xffffffffU || InV4(a, 0xe0000000U, 4) ||
        InV4(a, 0xa9fe0000U, 16))
        return AddressReach::None; // 0/8, 127/8, the broadcast address, 224/4, 169.254/16
    if (InV4(a, 0x0a000000U, 8) || InV4(a, 0xac100000U, 12) || InV4(a, 0xc0a80000U, 16) || InV4(a, 0x64400000U, 10))
        return AddressReach::Private; // 10/8, 172.16/12, 192.168/16, 100.64/10
    return AddressReach::Public;
}

AddressReach ReachOfV6(const in6_addr& a)
{
    const std::uint8_t* b = a.s6_addr;
    bool allZeroButLast = true;
    for (int i = 0; i < 15; ++i)
        allZeroButLast = allZeroButLast && b[i] == 0;
    if (allZeroButLast && (b[15] == 0 || b[15] == 1))
        return AddressReach::None; // :: and ::1
    // The mask 0xc0 keeps the top two bits of the second byte, so fe80 to febf match and fec0
    // doesn't.
    if (b[0] == 0xff || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80))
        return AddressReach::None; // ff00::/8, fe80::/10
    if ((b[0] & 0xfe) == 0xfc)
        return AddressReach::Private; // fc00::/7
    return AddressReach::Public;
}

} // namespace

std::optional<ReachedAddress> AddressReachOf(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    char canonical[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, copy.c_str(), &v4) != 1) {
        if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1)
            return std::nullopt;
        if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
            ::inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
            return ReachedAddress{canonical, ReachOfV6(v6)};
        }
        // The last four bytes are already in network order, as s_addr expects; only ReachOfV4()
        // needs the ntohl() below.
        std::memcpy(&v4.s_addr, v6.s6_addr + 12, sizeof(v4.s_addr));
    }
    ::inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
    return ReachedAddress{canonical, ReachOfV4(ntohl(v4.s_addr))};
}

} // namespace pelio
