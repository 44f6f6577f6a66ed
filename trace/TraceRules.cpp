#include "TraceRules.h"

#include <arpa/inet.h>
#include <strings.h>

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
    return trace.substr(0, trace.find(':'));
}

} // namespace

TraceTarget ParseTrace(std::string_view trace)
{
    const std::optional<HostPort> read = ParseHostPort(trace, kMailServerRules);
    if (!read)
        return {};
    TraceTarget target{read->host, std::string(HostPartAsWritten(trace)), std::nullopt};
    if (read->portGiven)
        target.port = read->port;
    return target;
}

TraceRefusal CheckTrace(std::string_view trace)
{
    if (trace.size() > kMaxTraceLength)
        return TraceRefusal::TooLong;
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
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = received.substr(start, end - start);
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
    const std::string copy(text);
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, copy.c_str(), address) == 1 || ::inet_pton(AF_INET6, copy.c_str(), address) == 1;
}

} // namespace pelio
