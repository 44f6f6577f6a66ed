// DnsUpdateClient: publishing the address to a DNS server by RFC 2136 dynamic update signed with
// TSIG, for a Server text "dns://server[:port]/name[@zone][;alg=...]" (DnsServerAddress.h).
//
// Contract:
// - Publish() replaces the name's A RRset (an IPv4 address) or AAAA RRset (IPv6) with the one
//   address, TTL kTtlSeconds, in one UPDATE message (delete the RRset, add the record), so that
//   the server applies both or neither. Withdraw() deletes the name's RRset of the type given.
// - The zone is the one written after '@'; else it is asked of the server: the SOA of the name,
//   then of each parent in turn, until a reply names the SOA of a zone the name lies in (kept for
//   the calls that follow while they land).
// - Locate() is what a connection is to a server that keeps none: the key checked, the server's
//   name resolved and the zone found (kept for the calls that follow), each failure as Publish()
//   would meet it; true when all of that worked. Publish() and Withdraw() need no Locate() first.
// - The UPDATE is signed with the key (User: its name; Password: its secret in Base64) by the
//   algorithm of the text, and its reply must come signed by the same key: an unsigned or badly
//   signed reply is a failure, whatever its RCODE says.
// - A publish counts only when, after the reply's NOERROR, a query to the same server returns the
//   address as the name's only record of its type (a withdrawal: none). The query is unsigned, as
//   any resolver's is: an update that only the key's holder could see has not published anything.
//   While the answer is another one (or SERVFAIL) it is asked again, with pauses, until the time
//   is up; another RCODE ends the check at once.
// - Everything of one call, the name lookup of the server included, ends by its `timeout`; a
//   Cancel() of the `cancel` given ends it at once from any thread (DnsTransport).
// - A failure's cause is one line: the RCODE's name ("REFUSED", "NOTAUTH", "SERVFAIL", ...),
//   "bad TSIG (BADSIG)" when the server refused our signature, "unsigned reply (...)" or "badly
//   signed reply (...)", "no zone for <name> (...)", the check's finding, or the system's words
//   for a network failure ("Connection timed out", "Connection refused"). `refusedLogin` marks the
//   failures that retrying with the same settings cannot mend: REFUSED, NOTAUTH, a bad TSIG, and a
//   key that cannot sign (no key name, a secret that is not Base64).
// - Runs on its caller's thread, one call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ftp/client/DnsServerAddress.h"
#include "platform/net/DnsExchange.h"
#include "platform/net/NetCancel.h"

namespace pelio {

struct DnsUpdateResult
{
    bool landed = false;
    bool refusedLogin = false;
    std::string cause;    // empty when landed
    std::string zone;     // the zone updated, once known
    bool overTcp = false; // the UPDATE went over TCP
};

class DnsUpdateClient
{
public:
    static constexpr std::uint32_t kTtlSeconds = 60;

    DnsUpdateClient(DnsServerAddress server, std::string keyName, std::string secret, NetCancel* cancel = nullptr);

    bool Locate(std::chrono::milliseconds timeout, DnsUpdateResult& result);
    DnsUpdateResult Publish(const std::string& address, std::chrono::milliseconds timeout);
    DnsUpdateResult Withdraw(DnsRecordType type, std::chrono::milliseconds timeout);

private:
    using Clock = std::chrono::steady_clock;

    // The update of the RRset of `type`: with `address`, replaced by it; without, deleted.
    DnsUpdateResult Update(DnsRecordType type, const std::optional<std::string>& address,
                           std::chrono::milliseconds timeout);
    // False, with the cause, for a key that cannot sign: no name, a secret that is not Base64.
    bool KeyCanSign(DnsUpdateResult& result) const;
    // The server's name resolved and the zone known (from the text, the last call or the server).
    bool Reach(class DnsTransport& transport, Clock::time_point deadline, DnsUpdateResult& result);
    bool FindZone(DnsTransport& transport, Clock::time_point deadline, DnsUpdateResult& result);
    // The reply to the UPDATE read into `result`: true for a signed NOERROR.
    static bool ReadUpdateReply(const DnsReply& reply, DnsUpdateResult& result);
    // Asks until the name's records of `type` are `address` alone (none without it).
    bool Check(DnsTransport& transport, DnsRecordType type, const std::optional<std::string>& address,
               Clock::time_point deadline, DnsUpdateResult& result) const;

    DnsServerAddress m_server;
    DnsTsigKey m_key;
    NetCancel* m_cancel;
    std::string m_zone; // the zone found last
};

// The RRset an address goes in: A for an IPv4 address, AAAA for an IPv6 one; none for other text.
std::optional<DnsRecordType> RecordTypeOf(const std::string& address);

} // namespace pelio
