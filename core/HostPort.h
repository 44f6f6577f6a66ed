// Reading a server's host and port from a setting's text, for the three forms that name one: the
// FTP server (`Server`), the mail server of `Trace` and the HTTPS echo service of `Trace`. A pure
// function; no resolution, no network.
//
// The text is "host", "host:port", "[v6addr]" or "[v6addr]:port" (a scheme, where a form has one,
// is split off first with SplitScheme). Every form refuses a host holding CR, LF, NUL or a space,
// and brackets that do not hold exactly one IPv6 address followed by nothing or ':'. The forms
// differ where HostPortRules says: the reading of the port, a bare IPv6 address, the characters of
// a host name, an empty host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

struct HostPortRules
{
    std::uint16_t defaultPort = 0;
    // Strict: the port is 1 to 65535 in decimal digits alone, and a ':' must be followed by one.
    // Loose (the mail server's): the text after the ':' is read as atoi does and reduced to its low
    // 16 bits; no digits or the number zero count as no port.
    bool loosePort = false;
    // Two colons or more without brackets are an IPv6 address alone, without a port; otherwise the
    // first ':' divides host and port.
    bool bareIpv6 = false;
    // A host name holds only letters, digits, '-', '.' and '_'.
    bool nameCharsOnly = false;
    // An empty host ("" or ":25") is read as such rather than refused; resolving it then fails.
    bool emptyHost = false;
};

inline constexpr HostPortRules kFtpServerRules{21, false, true, false, false};
inline constexpr HostPortRules kMailServerRules{25, true, false, false, true};
inline constexpr HostPortRules kHttpsServerRules{443, false, false, true, false};

struct HostPort
{
    std::string host;       // without brackets
    std::uint16_t port = 0; // the text's, else the form's default
    bool portGiven = false; // the text gave a port
    bool bracketed = false; // the host stood in brackets
};

enum class HostPortFault
{
    None,
    NoHost,      // the host is empty
    BadHost,     // a character the form does not take (CR, LF, NUL, space, ...)
    BadBrackets, // '[' without ']', not an IPv6 address inside, or something but ':' after ']'
    BadPort,     // strict port: empty, not decimal digits, 0 or over 65535
};

// The host and port of `text` under `rules`; nothing, with `fault` (when given) saying why, when
// the text is not of the form.
std::optional<HostPort> ParseHostPort(std::string_view text, const HostPortRules& rules,
                                      HostPortFault* fault = nullptr);

// Read as atoi does (optional leading white space and sign, then the digits up to the first other
// character) and reduced to the low 16 bits of that number; nothing when there are no digits or the
// number is zero. A number whose low 16 bits are 0 ("65536") gives port 0, which fails to connect.
std::optional<std::uint16_t> ParseLoosePort(std::string_view text);

// A text split at its first "://": the scheme in lower case and the rest. No scheme: nothing, and
// the rest is the whole text.
struct SchemeSplit
{
    std::optional<std::string> scheme;
    std::string_view rest;
};
SchemeSplit SplitScheme(std::string_view text);

} // namespace pelio
