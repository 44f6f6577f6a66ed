// Pure rules of the HTTPS address source: which Trace texts name an HTTPS echo service, the parts
// of such a text, the request sent, and the address in the service's reply body. No network, no
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// The most of the reply body that is read; the address must stand in its first line.
constexpr std::size_t kMaxHttpsBody = 4096;

// Trace is "https://host[:port]/path": a host name, a dotted IPv4 address or a bracketed IPv6
// literal, an optional decimal port (443 without one) and the path of the request ("/" without one).
struct HttpsTarget
{
    std::string host; // without brackets
    std::uint16_t port = 443;
    std::string path; // starts with '/'; sent as it stands
};

// Whether Trace names an HTTPS service: it begins with "https://" in any case.
bool IsHttpsTrace(std::string_view trace);

// The parts of an HTTPS Trace text; nothing when the text is not of the form above: no host, a
// port that is not 1 to 65535, user information, or a character that does not belong in a host,
// or in a request line (white space, control characters, '#'); or longer than the cycle's limit.
std::optional<HttpsTarget> ParseHttpsTrace(std::string_view trace);

// The User-Agent of the requests: "Pelio/" and the version text, "Pelio/1.30".
std::string HttpsUserAgent();

// The Host header's value for `host` at `port`: an IPv6 literal in brackets, the port when not 443.
std::string HttpHost(std::string_view host, std::uint16_t port);

// The one request of a lookup: "GET <path> HTTP/1.1" with Host (its port when not 443, an IPv6
// literal in brackets), User-Agent, "Accept: text/plain" and "Connection: close". Nothing when the host holds
// a character that does not belong in a host name or an address, or the path one that does not
// belong in a request line (control characters above all: a CR LF would end the header early).
std::optional<std::string> HttpsRequest(const HttpsTarget& target);

// The address in a reply body: its first line, white space trimmed, when it is an IPv4 or IPv6
// address (inet_pton). `complete` is false when the body was cut at kMaxHttpsBody: a first line
// without its end then counts as no address.
std::optional<std::string> AddressFromBody(std::string_view body, bool complete);

} // namespace pelio
