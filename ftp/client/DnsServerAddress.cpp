/*
 * Splits a server text by hand at fixed separators and gives back either a complete address or
 * nothing, so no caller sees a half-filled result. Both parsers check the scheme, take what stands
 * before the first slash as host and port, then read the rest by their own grammar. Names on the
 * DNS form and on the short HTTPS form pass through one domain name check, while the long HTTPS
 * form is checked only as URI text. No state is shared: the views point into the caller's text,
 * and results are copied into strings before returning.
 */
#include "ftp/client/DnsServerAddress.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/HostPort.h"

namespace pelio {

namespace {

// The FTP server's host rules with the DNS port.
constexpr HostPortRules kDnsServerRules{53, false, true, false, false};

// Measured after a final dot is dropped, so 254 characters ending in a dot still pass.
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

// The algorithms ldns signs with, by the names a user may write, and the name the record carries.
struct Algorithm
{
    std::string_view written;
    std::string_view name;
};
// Lookups compare against `written` after lower-casing the input and dropping one final dot, so a
// new entry must be lower case and without that dot. The short and the full MD5 spelling both
// yield the full name.
constexpr std::array kAlgorithms{
    Algorithm{"hmac-md5", "hmac-md5.sig-alg.reg.int"},
    Algorithm{"hmac-md5.sig-alg.reg.int", "hmac-md5.sig-alg.reg.int"},
    Algorithm{"hmac-sha1", "hmac-sha1"},
    Algorithm{"hmac-sha256", "hmac-sha256"},
    Algorithm{"hmac-sha512", "hmac-sha512"},
};

// The cast to unsigned char matters: tolower() is undefined for negative values, which a plain
// char above 127 can be.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsLabelChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The name without its final dot, when it is a domain name of the form the header gives.
std::optional<std::string> DomainName(std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    // Also catches a lone ".", which is empty by now.
    if (text.empty() || text.size() > kMaxNameLength)
        return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // A count of npos takes the rest of the text, so the last label needs no case of its own.
        // "a..b" gives an empty label in the middle and is refused.
        const std::string_view label = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > kMaxLabelLength || !std::all_of(label.begin(), label.end(), IsLabelChar))
            return std::nullopt;
        if (dot == std::string_view::npos)
            return std::string(text);
        start = dot + 1;
    }
}

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// RFC 3986: a path ("/" and pchar) or, with `query`, a query ("/", "?" and pchar), its '%' only
// as the start of an escape.
bool IsUriPart(std::string_view text, bool query)
{
    constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end fails, "%41" passes. The loop
            // then steps over them.
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && kOthers.find(c) == std::string_view::npos &&
                   !(query && c == '?')) {
            return false;
        }
    }
    return true;
}

// The value of the query's first parameter `key` as written; nothing when it has none.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        // The key must match exactly, case included, and a pair without '=' is skipped. For
        // "a=1&hostname=h.example" the second pass returns "h.example"; "hostname=" returns an
        // empty value, which differs from no value.
        if (eq != std::string_view::npos && pair.substr(0, eq) == key)
            return pair.substr(eq + 1);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

} // namespace

DnsScheme DnsSchemeOf(std::string_view text)
{
    // The comparisons below use lower-case literals, so reading schemes in any case rests on
    // SplitScheme.
    const SchemeSplit split = SplitScheme(text);
    if (split.scheme == "dns")
        return DnsScheme::Update;
    if (split.scheme == "dyndns2")
        return DnsScheme::Dyndns2;
    return DnsScheme::None;
}

std::optional<DnsServerAddress> ParseDnsServer(std::string_view text)
{
    const SchemeSplit split = SplitScheme(text);
    if (split.scheme != "dns")
        return std::nullopt;
    const std::size_t slash = split.rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<HostPort> read = ParseHostPort(split.rest.substr(0, slash), kDnsServerRules);
    if (!read)
        return std::nullopt;
    DnsServerAddress address;
    address.host = read->host;
    address.port = read->port;

    std::string_view rest = split.rest.substr(slash + 1);
    const std::size_t semicolon = rest.find(';');
    // The test for npos is needed: npos + 1 wraps to 0, and the whole text would then be taken as
    // parameters.
    std::string_view parameters = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // Parameters are cut off before '@' is searched, so an '@' behind the semicolon cannot be
    // taken for the start of a zone.
    rest = rest.substr(0, semicolon);
    const std::size_t at = rest.find('@');
    const std::optional<std::string> name = DomainName(rest.substr(0, at));
    if (!name)
        return std::nullopt;
    address.name = *name;
    if (at != std::string_view::npos) {
        // An '@' promises a zone: "name@" is refused, not read as a name without one, and a second
        // '@' fails as a label character.
        const std::optional<std::string> zone = DomainName(rest.substr(at + 1));
        if (!zone || !NameLiesIn(address.name, *zone))
            return std::nullopt;
        address.zone = *zone;
    }
    // The condition does not change inside the loop; it only skips texts without a semicolon, and
    // the break or a return ends it. A trailing ';' leaves an empty parameter, which is refused.
    // When "alg" is repeated, the last one wins, but each must be known.
    while (semicolon != std::string_view::npos) {
        const std::size_t next = parameters.find(';');
        const std::string_view parameter = parameters.substr(0, next);
        const std::size_t eq = parameter.find('=');
        if (eq == std::string_view::npos || Lower(parameter.substr(0, eq)) != "alg")
            return std::nullopt;
        std::string written = Lower(parameter.substr(eq + 1));
        if (!written.empty() && written.back() == '.')
            written.pop_back();
        const auto known = std::find_if(kAlgorithms.begin(), kAlgorithms.end(),
                                        [&](const Algorithm& algorithm) { return algorithm.written == written; });
        if (known == kAlgorithms.end())
            return std::nullopt;
        address.algorithm = std::string(known->name);
        if (next == std::string_view::npos)
            break;
        parameters.remove_prefix(next + 1);
    }
    return address;
}

std::optional<Dyndns2ServerAddress> ParseDyndns2Server(std::string_view text)
{
    const SchemeSplit split = SplitScheme(text);
    if (split.scheme != "dyndns2")
        return std::nullopt;
    const std::size_t slash = split.rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<HostPort> read = ParseHostPort(split.rest.substr(0, slash), kHttpsServerRules);
    if (!read)
        return std::nullopt;
    Dyndns2ServerAddress address;
    address.host = read->host;
    address.port = read->port;

    const std::string_view rest = split.rest.substr(slash + 1);
    const std::size_t question = rest.find('?');
    if (question == std::string_view::npos) {
        // `path` keeps its default in this form, so a slash inside the name is refused as a label
        // character.
        const std::optional<std::string> name = DomainName(rest);
        if (!name)
            return std::nullopt;
        address.name = *name;
        // Built from the checked name, so "h.example." sends "hostname=h.example". Label
        // characters and dots need no escaping in a query.
        address.query = "hostname=" + address.name;
        return address;
    }
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = rest.substr(question + 1);
    const std::optional<std::string_view> hostname = QueryValue(query, "hostname");
    // The hostname value is tested only for being present and non-empty; its characters are
    // covered by the check of the whole query, so it may hold escapes and need not be a domain
    // name.
    if (!IsUriPart(path, false) || !IsUriPart(query, true) || !hostname || hostname->empty())
        return std::nullopt;
    address.path = "/" + std::string(path);
    address.query = std::string(query);
    address.name = std::string(*hostname);
    return address;
}

bool NameLiesIn(const std::string& name, const std::string& zone)
{
    const std::string lowerName = Lower(name);
    const std::string lowerZone = Lower(zone);
    return lowerName == lowerZone || (lowerName.size() > lowerZone.size() && lowerName.ends_with("." + lowerZone));
}

} // namespace pelio
