// DnsExchange: one DNS request in its wire form and the check of a reply to it, for the RFC 2136
// client (dns/DnsUpdateClient.h). No network here: the caller sends Wire() and hands back what
// came, and the exchange says what the reply holds.
//
// Promises:
// - A request is a plain query (recursion not asked for) or an UPDATE of one name's A or AAAA
//   RRset in one message: "delete the RRset" and, with an address, "add this record", so that a
//   server applies both or neither. An UPDATE is signed with TSIG (RFC 8945) by the key given.
// - Read() takes any bytes, of any length, and never reads past them. A reply counts only when it
//   is a response with the request's id and opcode and, where it has a question, the request's
//   name and type; anything else is `matches` false (a datagram a client ignores).
// - A signed request's reply is checked: its TSIG record must name the request's key and
//   algorithm, carry no TSIG error, be signed within its fudge of our clock, and its MAC must
//   verify over the reply and the request's MAC. The reply says which of these failed.
// - The implementation, on ldns, lives in a module (libpelio_ldns.so, LdnsExchange.cpp) loaded by
//   the first Open(), so that a program that never publishes to DNS does not carry ldns. Where
//   the module cannot be loaded, Open() fails with the loader's reason. Any thread; an exchange
//   belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelio {

enum class DnsRecordType : std::uint16_t
{
    A = 1,
    Soa = 6,
    Aaaa = 28
};

// A TSIG key: its name (a domain name), its secret in Base64 and its algorithm's name as the
// TSIG record carries it, without the final dot ("hmac-sha256", "hmac-md5.sig-alg.reg.int").
struct DnsTsigKey
{
    std::string name;
    std::string secret;
    std::string algorithm;
};

struct DnsRequest
{
    enum class Kind
    {
        Query,
        Update
    };
    Kind kind = Kind::Query;
    std::string name; // the name asked for, or the one whose RRset is replaced
    DnsRecordType type = DnsRecordType::A;
    // Update: the zone, the address added (none: the RRset is only deleted), its TTL, the key.
    std::string zone;
    std::optional<std::string> address;
    std::uint32_t ttl = 60;
    std::optional<DnsTsigKey> key; // a query is signed too when it has one
};

struct DnsReply
{
    enum class Signature
    {
        NotAsked, // the request was not signed
        Valid,
        Missing, // a signed request's reply without a TSIG record
        Bad,     // a TSIG record of another key or algorithm, out of time, or a MAC that fails
        Refused  // the server's TSIG error: it did not take our signature (tsigError says why)
    };

    bool matches = false; // a reply to this request (else `failure` says why it is none)
    std::string failure;
    bool truncated = false;  // TC: the rest is to be asked for over TCP
    std::uint16_t rcode = 0; // the header's RCODE
    std::string rcodeName;   // "NOERROR", "REFUSED", "NOTAUTH", ... ("RCODE12" for one unnamed)
    Signature signature = Signature::NotAsked;
    std::uint16_t tsigError = 0; // the TSIG record's error field
    std::string tsigErrorName;   // "BADSIG", "BADKEY", "BADTIME", ...; why a Bad signature is bad
    // The answer's addresses (A or AAAA as asked) of the question's name, as text.
    std::vector<std::string> addresses;
    // The owner of an SOA record in the answer or authority section, lower case, without the
    // final dot; empty when there is none.
    std::string soaOwner;
};

class DnsExchange
{
public:
    // Inline, so that the module carries the class's vtable itself.
    virtual ~DnsExchange() = default;
    DnsExchange(const DnsExchange&) = delete;
    DnsExchange& operator=(const DnsExchange&) = delete;

    // The request made and, when it is signed, signed now. Null, with `reason`, when the module
    // cannot be loaded or the request cannot be made (a name that is no domain name, an address
    // that is not of the type, a secret that is not Base64, an algorithm ldns cannot sign with).
    static std::unique_ptr<DnsExchange> Open(const DnsRequest& request, std::string& reason);

    // The request's bytes, as sent over UDP (over TCP with a length before them).
    virtual const std::string& Wire() const = 0;
    // What the bytes of a reply say; see the promises above.
    virtual DnsReply Read(std::string_view reply) const = 0;

protected:
    DnsExchange() = default;
};

// The module's one entry point, looked up by name: DnsExchange::Open() on ldns. Null, with
// `reason`, on failure; never throws.
using DnsOpenFunction = DnsExchange* (*)(const DnsRequest& request, std::string& reason);
inline constexpr const char* kDnsOpenSymbol = "pelio_dns_open";

} // namespace pelio
