/*
 * Turns a setting's text into a host and a port. ParseHostPort takes the host first, from between
 * brackets or up to the dividing colon, and checks it; then it reads the port with the strict or
 * the loose reader, as the rules choose. SplitScheme has to run before it on a text with a scheme,
 * whose colon would otherwise be taken as the divider.
 */
#include "core/HostPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace pelio {
namespace {

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// CR, LF and NUL would end a command or a header line early; a space would split it.
bool HasForbiddenChar(std::string_view host)
{
    // The explicit length 4 keeps the NUL and the space in the set; without it the literal would
    // end at the NUL.
    return host.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string_view::npos;
}

bool IsIpv6Address(const std::string& text)
{
    in6_addr address{};
    // inet_pton stops at the first NUL, so an address followed by a NUL and more text would pass
    // without the check before it.
    return !HasForbiddenChar(text) && ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::optional<std::uint16_t> ParseStrictPort(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Tested after each digit, so value never goes above 655359 and a long run of digits
        // cannot overflow it. Leading zeros do no harm: "0021" gives 21.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> Refuse(HostPortFault reason, HostPortFault* fault)
{
    if (fault)
        *fault = reason;
    return std::nullopt;
}

} // namespace

std::optional<std::uint16_t> ParseLoosePort(std::string_view text)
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
        // "65561" goes through 6556 and then wraps to 25, which is 65561 - 65536.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
        zero = zero && text[i] == '0';
    }
    if (zero)
        return std::nullopt;
    // Negating modulo 65536 turns "-1" into 65535.
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

std::optional<HostPort> ParseHostPort(std::string_view text, const HostPortRules& rules, HostPortFault* fault)
{
    if (fault)
        *fault = HostPortFault::None;
    HostPort result;
    std::optional<std::string_view> portText; // the text after the dividing ':', when there is one
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return Refuse(HostPortFault::BadBrackets, fault);
        result.host = std::string(text.substr(1, close - 1));
        result.bracketed = true;
        if (result.host.empty())
            return Refuse(HostPortFault::NoHost, fault);
        if (!IsIpv6Address(result.host))
            return Refuse(HostPortFault::BadBrackets, fault);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return Refuse(HostPortFault::BadBrackets, fault);
            portText = after.substr(1);
        }
    } else {
        std::size_t colon = text.find(':');
        if (rules.bareIpv6 && colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            colon = std::string_view::npos; // an IPv6 address alone
        // Without a dividing colon the length is npos, so the whole text becomes the host and
        // portText stays unset.
        result.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = text.substr(colon + 1);
        if (result.host.empty() && !rules.emptyHost)
            return Refuse(HostPortFault::NoHost, fault);
        if (HasForbiddenChar(result.host))
            return Refuse(HostPortFault::BadHost, fault);
        if (rules.nameCharsOnly && !std::all_of(result.host.begin(), result.host.end(), IsNameChar))
            return Refuse(HostPortFault::BadHost, fault);
    }
    result.port = rules.defaultPort;
    if (portText) {
        const std::optional<std::uint16_t> port =
            rules.loosePort ? ParseLoosePort(*portText) : ParseStrictPort(*portText);
        // A loose reading that finds no port keeps the default: under the mail rules "host:abc"
        // gives port 25 with portGiven false.
        if (!port && !rules.loosePort)
            return Refuse(HostPortFault::BadPort, fault);
        if (port) {
            result.port = *port;
            result.portGiven = true;
        }
    }
    return result;
}

SchemeSplit SplitScheme(std::string_view text)
{
    const std::size_t end = text.find("://");
    if (end == std::string_view::npos)
        return {std::nullopt, text};
    // A text that starts with "://" gives an empty scheme, which differs from no scheme at all.
    std::string scheme(text.substr(0, end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The rest is a view into the caller's text, which must outlive it; the scheme is a copy.
    return {std::move(scheme), text.substr(end + 3)};
}

} // namespace pelio
