#include "TraceRules.h"

#include <arpa/inet.h>
#include <strings.h>

namespace pelio {

std::optional<std::uint16_t> ParsePortPart(std::string_view text)
{
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic keeps exactly the low 16 bits of the number, however long it is.
    std::uint16_t value = 0;
    bool zero = true; // the number itself, not just its low 16 bits
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
        zero = zero && text[i] == '0';
    }
    if (zero)
        return std::nullopt;
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

TraceTarget ParseTrace(std::string_view trace)
{
    const std::size_t colon = trace.find(':');
    if (colon == std::string_view::npos)
        return {std::string(trace), std::nullopt};
    return {std::string(trace.substr(0, colon)), ParsePortPart(trace.substr(colon + 1))};
}

TraceRefusal CheckTrace(std::string_view trace)
{
    if (trace.size() > kMaxTraceLength)
        return TraceRefusal::TooLong;
    const std::string_view host = trace.substr(0, trace.find(':'));
    if (host.size() > kMaxTraceHost)
        return TraceRefusal::HostTooLong;
    if (host.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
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
