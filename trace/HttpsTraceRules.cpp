#include "HttpsTraceRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "trace/TraceRules.h"

namespace pelio {
namespace {

constexpr std::string_view kScheme = "https://";

bool IsHostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool IsPathChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '#';
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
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

    HttpsTarget target;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        target.host = std::string(authority.substr(1, close - 1));
        in6_addr v6{};
        // inet_pton() reads up to a NUL: what follows one must not pass unseen into the request
        if (target.host.find('\0') != std::string::npos || inet_pton(AF_INET6, target.host.c_str(), &v6) != 1)
            return std::nullopt;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = authority.find(':');
        target.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
        if (target.host.empty() || !std::all_of(target.host.begin(), target.host.end(), IsHostChar))
            return std::nullopt;
    }
    if (hasPort) {
        const std::optional<std::uint16_t> port = ParsePort(portText);
        if (!port)
            return std::nullopt;
        target.port = *port;
    }
    target.path = std::string(path);
    return target;
}

std::optional<std::string> AddressFromBody(std::string_view body, bool complete)
{
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos && !complete)
        return std::nullopt; // the first line goes on beyond what was read
    std::string_view line = body.substr(0, end);
    while (!line.empty() && IsSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsSpace(line.back()))
        line.remove_suffix(1);
    if (!IsIpAddressText(line))
        return std::nullopt;
    return std::string(line);
}

std::optional<std::string> HttpsRequest(const HttpsTarget& target)
{
    const auto inHost = [](char c) { return IsHostChar(c) || c == ':'; };
    if (target.host.empty() || !std::all_of(target.host.begin(), target.host.end(), inHost) || target.path.empty() ||
        target.path.front() != '/' || !std::all_of(target.path.begin(), target.path.end(), IsPathChar))
        return std::nullopt;
    std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    if (target.port != 443)
        host += ":" + std::to_string(target.port);
    return "GET " + target.path + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
}

std::string LogSafe(std::string_view text, std::size_t maxBytes)
{
    std::string safe(text.substr(0, maxBytes));
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return safe;
}

} // namespace pelio
