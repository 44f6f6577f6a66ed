// The server text of the settings for publishing to DNS, read into its parts: "dns://" for RFC 2136
// dynamic updates and "dyndns2://" for the providers' HTTPS update. Pure functions beside
// ParseFtpServer (FtpServerAddress.h); each gives nothing for a text of another scheme, so the
// caller asks each in turn. Schemes are read in any case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// Which of the DNS forms a server text is written in, by its scheme alone (any case), well formed
// or not: publishing goes to DNS for either, and a malformed one fails there with its own cause.
enum class DnsScheme
{
    None, // another scheme, or none: an FTP or SFTP server
    Update,
    Dyndns2
};
DnsScheme DnsSchemeOf(std::string_view text);

// "dns://server[:port]/name[@zone][;alg=<algorithm>]": the DNS server ("host", "host:port",
// "[v6addr]:port" or a bare IPv6 address; port 53 when none is given), the name whose A or AAAA
// RRset is replaced, and optionally the zone it lies in (else it is asked of the server) and the
// TSIG algorithm: hmac-sha256 when none is given, else one of RFC 8945's that ldns signs with:
// hmac-md5 (or its full name hmac-md5.sig-alg.reg.int), hmac-sha1, hmac-sha256, hmac-sha512.
// Names are domain names of letters, digits, '-' and '_' in labels of 1 to 63 characters, at most
// 253 in all, a final dot allowed and dropped; they keep their case. Empty when the text is of
// another scheme or malformed: a host the FTP server's rules refuse, no name, a name that is no
// such domain name, a zone the name does not lie in, another parameter or algorithm.
struct DnsServerAddress
{
    std::string host;
    std::uint16_t port = 53;
    std::string name;
    std::string zone;                      // empty: found by asking the server for the name's SOA
    std::string algorithm = "hmac-sha256"; // as the TSIG record names it, without the final dot
};
std::optional<DnsServerAddress> ParseDnsServer(std::string_view text);

// Whether the domain name `name` is `zone` or lies below it, in any case.
bool NameLiesIn(const std::string& name, const std::string& zone);

// "dyndns2://host[:port]/name", or "dyndns2://host[:port]/path?query" for providers with another
// path: the HTTPS server (a host name, a dotted IPv4 address or a bracketed IPv6 literal; port 443
// when none is given), the request's path ("/nic/update" for the first form) and its query
// without the address ("hostname=<name>" for the first form; the second's query as written, which
// must hold a non-empty "hostname" parameter and may hold only the characters RFC 3986 allows in
// a query). `name` is the first form's name, or the hostname parameter as written. Empty when the
// text is of another scheme or malformed: a host the HTTPS server's rules refuse, no name, a name
// that is no domain name as above, a path without a query, a character that does not belong.
struct Dyndns2ServerAddress
{
    std::string host;
    std::uint16_t port = 443;
    std::string path = "/nic/update";
    std::string query;
    std::string name;
};
std::optional<Dyndns2ServerAddress> ParseDyndns2Server(std::string_view text);

} // namespace pelio
