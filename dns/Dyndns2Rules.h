// Pure rules of the providers' dyndns2 update: the request sent and what the provider's answer
// means. No network, no state; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/client/DnsServerAddress.h"

namespace pelio {

// The most of an answer's body that is read; the answer is its first line.
inline constexpr std::size_t kMaxDyndns2Body = 1024;

// `value` with every byte but RFC 3986's unreserved ones (letters, digits, "-._~") written as
// "%XX" (upper-case hex), as a query parameter's value is sent.
std::string PercentEncode(std::string_view value);

// The update request: "GET <path>?<query>&myip=<address> HTTP/1.1" (the query of the Server text
// without any "myip" parameter of its own, the address percent-encoded) with Host (its port when
// not 443, an IPv6 literal in brackets), HTTP Basic authorization from `user` and `password`,
// "User-Agent: <userAgent>", "Accept: text/plain" and "Connection: close". Nothing when the user
// name holds a ':' or either holds a control character (RFC 7617 cannot carry them).
std::optional<std::string> Dyndns2Request(const Dyndns2ServerAddress& server, std::string_view address,
                                          std::string_view user, std::string_view password, std::string_view userAgent);

enum class Dyndns2Verdict
{
    Landed,        // good, nochg: the provider holds the address
    Fatal,         // badauth, nohost, notfqdn, abuse, !donator, badagent: no try until the settings change
    ServerTrouble, // dnserr, 911: the provider's trouble; wait the longest step before the next try
    Failed         // anything else: an ordinary failure, retried as one
};

struct Dyndns2Answer
{
    Dyndns2Verdict verdict = Dyndns2Verdict::Failed;
    std::string code;    // the answer's code ("good", "badauth", "911", ...); empty when there is none
    std::string cause;   // one line for the log: the answer as given, or the HTTP status
    std::string mend;    // Fatal: what the user should mend, in Japanese
    std::string address; // Landed: the address the provider holds
};

// What the reply with HTTP `status`, its reason phrase `reason` and `body` (its first
// kMaxDyndns2Body bytes) says of the update of `sent`. "good" or "nochg", alone or with the
// address sent, in a 200 reply, have landed ("good" with another address has not); a fatal code
// counts whatever the status, and a 401 without one is "badauth"; dnserr and 911 are server
// trouble. The code is the first word of the body's first line, white space around it trimmed;
// anything else, and any other status, failed. The cause is cut at 200 bytes, control bytes '?'.
Dyndns2Answer ClassifyDyndns2Answer(int status, std::string_view reason, std::string_view body, std::string_view sent);

// The Fatal answer of a user name or password that Dyndns2Request() cannot send.
Dyndns2Answer UnsendableCredentials();

} // namespace pelio
