/*
 * Checks and takes apart an HTTPS Trace text, builds the GET request for it and picks the address
 * out of the reply body. ParseHttpsTrace() turns the text into an HttpsTarget, HttpsRequest()
 * turns that into the bytes to send, and AddressFromBody() reads what came back. The functions
 * share no mutable state, so a call depends on its arguments alone.
 */
#include "HttpsTraceRules.h"

#include <algorithm>
#include <cctype>

#include "PelioConfig.h"
#include "core/HostPort.h"
#include "core/VersionText.h"
#include "trace/TraceRules.h"

namespace pelio {
namespace {

constexpr std::string_view kScheme = "https://";

// A character of a host name or of an IPv6 address, as the request's Host header carries them.
bool IsRequestHostChar(char c)
{
    // isalnum() is undefined for negative values, hence the cast. Brackets are left out because
    // HttpHost() adds them itself.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':';
}

bool IsPathChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Admits 0x21 to 0x7e except '#', so a space or a non-ASCII byte has to come percent-encoded.
    return u > 0x20 && u < 0x7f && c != '#';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

bool IsHttpsTrace(std::string_view trace)
{
    if (trace.size() < kScheme.size())
        return false;
    // Only the start of `trace` is passed, so the size check above keeps this from reading past
    // its end.
    return std::equal(kScheme.begin(), kScheme.end(), trace.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<HttpsTarget> ParseHttpsTrace(std::string_view trace)
{
    if (!IsHttpsTrace(trace) || trace.size() > kMaxTraceLength)
        return std::nullopt;
    std::string_view rest = trace.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (!std::all_of(path.begin(), path.end(), IsPathChar))
        return std::nullopt;

    const std::optional<HostPort> read = ParseHostPort(authority, kHttpsServerRules);
    if (!read)
        return std::nullopt;
    HttpsTarget target;
    target.host = read->host;
    target.port = read->port;
    target.path = std::string(path);
    return target;
}

std::optional<std::string> AddressFromBody(std::string_view body, bool complete)
{
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos && !complete)
        return std::nullopt; // the first line goes on beyond what was read
    // Without an LF in a complete body `end` is npos, and the whole body is the line.
    std::string_view line = body.substr(0, end);
    while (!line.empty() && IsSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsSpace(line.back()))
        line.remove_suffix(1);
    if (!IsIpAddressText(line))
        return std::nullopt;
    return std::string(line);
}

std::string HttpsUserAgent()
{
    return "Pelio/" + VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH);
}

std::string HttpHost(std::string_view host, std::uint16_t port)
{
    // 2001:db8::1 at 8443 gives [2001:db8::1]:8443; without the brackets the port would look like
    // one more group.
    std::string text = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    if (port != 443)
        text += ":" + std::to_string(port);
    return text;
}

std::optional<std::string> HttpsRequest(const HttpsTarget& target)
{
    // An HttpsTarget can be filled without ParseHttpsTrace(), so its parts are checked again
    // before they are joined into header text.
    if (target.host.empty() || !std::all_of(target.host.begin(), target.host.end(), IsRequestHostChar) ||
        target.path.empty() || target.path.front() != '/' ||
        !std::all_of(target.path.begin(), target.path.end(), IsPathChar))
        return std::nullopt;
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + HttpHost(target.host, target.port) +
           "\r\nUser-Agent: " + HttpsUserAgent() + "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
}

} // namespace pelio
