// HttpsAddressSource: the WAN lookup of a trace cycle from an HTTPS echo service, chosen by a
// Trace text "https://host[:port]/path" (HttpsTraceRules.h).
//
// Contract:
// - Lookup() runs on the trace thread, one at a time. It resolves the host, connects to its
//   addresses in the resolver's order, and speaks TLS 1.2 or later with the certificate verified
//   against the system's trust store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR
//   apply) and by the host name of the Trace text; nothing else is accepted. It sends one GET,
//   takes only a 200 reply (a redirect is not followed) and reads at most kMaxHttpsBody bytes of
//   the body, up to the end of its first line, which must be an IPv4 or IPv6 address.
// - One deadline, `limit` from the start, bounds all of it together: the name lookup, connecting
//   (ConnectHost), the handshake, the request and the reply (a peer that trickles is cut off when
//   it runs out). The reply is read by HttpReplyReader, within its bounds.
// - It reports through `log`, a line at a time: the start lines, and for a failure its line (and
//   for a failed connection the cause); the caller logs the success and notifies.
// - A Cancel() of the `cancel` given, from any thread, ends a running lookup at once (its socket
//   is shut down, its name lookup abandoned) and makes every later one fail; it is the trace
//   thread's stop.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/Resolver.h"
#include "trace/HttpsTraceRules.h"

namespace pelio {

class HttpsAddressSource
{
public:
    using LogFn = std::function<void(const std::string& line)>;

    std::optional<std::string> Lookup(const HttpsTarget& target, std::chrono::milliseconds limit, const LogFn& log,
                                      NetCancel* cancel = nullptr);

private:
    using Clock = std::chrono::steady_clock;

    // The request and its reply over TLS on the connected socket `fd`, by `deadline`; the lines
    // to log go to `lines`.
    std::optional<std::string> Converse(int fd, const HttpsTarget& target, Clock::time_point deadline,
                                        const NetCancel* cancel, std::vector<std::string>& lines) const;
    // Cancelled, or `deadline` has passed: a failure is then a time-out.
    static bool CutOff(Clock::time_point deadline, const NetCancel* cancel);
};

} // namespace pelio
