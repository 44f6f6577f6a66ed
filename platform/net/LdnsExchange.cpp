/*
 * Builds a DNS query or update with ldns, signs it when the request has a key, and judges replies
 * against it. Open() makes the packet, gives it an id, signs it and only then writes the wire
 * form, in that order. The exchange keeps the request, the bytes and the packet, because Read()
 * compares a reply with the packet and CheckSignature() needs the MAC in it. Each ldns object
 * stays in a unique_ptr until a call has taken it over. The exported function at the end keeps
 * exceptions inside the module.
 */
#include "platform/net/LdnsExchange.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>
#include <type_traits>

namespace pelio {

namespace {

constexpr std::uint16_t kFudgeSeconds = 300; // RFC 8945's recommended fudge

struct FreePacket
{
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
struct FreeRr
{
    void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};
struct FreeRrList
{
    // Frees the records along with the list, so a record pushed onto a list must be released from
    // its own Rr or it would be freed twice.
    void operator()(ldns_rr_list* list) const { ldns_rr_list_deep_free(list); }
};
struct FreeRdf
{
    void operator()(ldns_rdf* rdf) const { ldns_rdf_deep_free(rdf); }
};
struct FreeBytes
{
    void operator()(void* bytes) const { std::free(bytes); }
};
using Packet = std::unique_ptr<ldns_pkt, FreePacket>;
using Rr = std::unique_ptr<ldns_rr, FreeRr>;
using RrList = std::unique_ptr<ldns_rr_list, FreeRrList>;
using Rdf = std::unique_ptr<ldns_rdf, FreeRdf>;

std::string StatusText(ldns_status status)
{
    return ldns_get_errorstr_by_id(status);
}

Rdf Name(const std::string& text)
{
    // Null when the text is no domain name; the callers test for it and give the reason.
    return Rdf(ldns_dname_new_frm_str(text.c_str()));
}

bool SameName(const ldns_rdf* a, const ldns_rdf* b)
{
    // A missing name equals nothing, not even another missing one. The ldns comparison ignores
    // case, so a server may echo a name in other letters.
    return a && b && ldns_dname_compare(a, b) == 0;
}

// "pelio.test." as "pelio.test", lower case.
std::string NameText(const ldns_rdf* name)
{
    const std::unique_ptr<char, FreeBytes> text(ldns_rdf2str(name));
    std::string result = text ? text.get() : "";
    // The root name "." has length 1 and keeps its dot.
    if (result.size() > 1 && result.back() == '.')
        result.pop_back();
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string RcodeName(int rcode)
{
    if (const ldns_lookup_table* entry = ldns_lookup_by_id(ldns_rcodes, rcode))
        return entry->name;
    return "RCODE" + std::to_string(rcode);
}

// The TSIG error codes of RFC 8945 (and of TKEY, which shares the field).
std::string TsigErrorName(std::uint16_t error)
{
    // The field has names of its own: 16 is BADSIG here but BADVERS as an extended RCODE, so
    // RcodeName() does not serve for it. A plain RCODE in the field falls to the default, 9 giving
    // "TSIG error 9".
    switch (error) {
    case 16:
        return "BADSIG";
    case 17:
        return "BADKEY";
    case 18:
        return "BADTIME";
    case 19:
        return "BADMODE";
    case 20:
        return "BADNAME";
    case 21:
        return "BADALG";
    case 22:
        return "BADTRUNC";
    default:
        return "TSIG error " + std::to_string(error);
    }
}

// The record that adds `address` to the name, or none when the text is no address of the type.
Rr AddressRecord(const DnsRequest& request, const std::string& address)
{
    // The type decides how the text is parsed, so an IPv6 text in a request for an A record yields
    // no data and therefore no record.
    const ldns_rdf_type rdfType = request.type == DnsRecordType::Aaaa ? LDNS_RDF_TYPE_AAAA : LDNS_RDF_TYPE_A;
    Rdf data(ldns_rdf_new_frm_str(rdfType, address.c_str()));
    Rdf owner = Name(request.name);
    Rr rr(ldns_rr_new());
    if (!data || !owner || !rr)
        return nullptr;
    ldns_rr_set_owner(rr.get(), owner.release());
    ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(request.type));
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(rr.get(), request.ttl);
    // The push can fail, so `data` stays owned here until it has succeeded; released earlier, it
    // would leak on this return.
    if (!ldns_rr_push_rdf(rr.get(), data.get()))
        return nullptr;
    static_cast<void>(data.release()); // the record's now
    return rr;
}

// RFC 2136 2.5.2 "Delete an RRset": class ANY, TTL 0, no data.
Rr DeleteRecord(const DnsRequest& request)
{
    Rdf owner = Name(request.name);
    Rr rr(ldns_rr_new());
    if (!owner || !rr)
        return nullptr;
    ldns_rr_set_owner(rr.get(), owner.release());
    ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(request.type));
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_ANY);
    ldns_rr_set_ttl(rr.get(), 0);
    return rr;
}

Packet UpdatePacket(const DnsRequest& request, std::string& reason)
{
    RrList updates(ldns_rr_list_new());
    Rr remove = DeleteRecord(request);
    if (!updates || !remove || !ldns_rr_list_push_rr(updates.get(), remove.get())) {
        reason = "not a domain name: " + request.name;
        return nullptr;
    }
    static_cast<void>(remove.release()); // the list's now
    // The deletion is already in the list and must stay ahead of the addition: a server works
    // through the updates in order, and the other way round it would delete the record just added.
    // Without an address the update only deletes.
    if (request.address) {
        Rr add = AddressRecord(request, *request.address);
        if (!add || !ldns_rr_list_push_rr(updates.get(), add.get())) {
            reason = "not an address of the record's type: " + *request.address;
            return nullptr;
        }
        static_cast<void>(add.release());
    }
    Rdf zone = Name(request.zone);
    if (!zone) {
        reason = "not a domain name: " + request.zone;
        return nullptr;
    }
    // The packet takes the zone's name and a copy of the updates.
    Packet packet(ldns_update_pkt_new(zone.release(), LDNS_RR_CLASS_IN, nullptr, updates.get(), nullptr));
    if (!packet) {
        reason = "the update could not be made";
        return nullptr;
    }
    ldns_pkt_set_rd(packet.get(), false); // a Z bit in an UPDATE, which must be zero
    return packet;
}

Packet QueryPacket(const DnsRequest& request, std::string& reason)
{
    Rdf name = Name(request.name);
    if (!name) {
        reason = "not a domain name: " + request.name;
        return nullptr;
    }
    Packet packet(ldns_pkt_query_new(name.release(), static_cast<ldns_rr_type>(request.type), LDNS_RR_CLASS_IN, 0));
    if (!packet)
        reason = "the query could not be made";
    return packet;
}

std::string AddressText(const ldns_rdf* data, DnsRecordType type)
{
    const std::size_t size = type == DnsRecordType::Aaaa ? 16 : 4;
    // inet_ntop() reads 4 or 16 bytes whatever the record holds, so the size is settled first. A
    // record of another size gives an empty text, which Read() leaves out.
    if (!data || ldns_rdf_size(data) != size)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const int family = type == DnsRecordType::Aaaa ? AF_INET6 : AF_INET;
    return ::inet_ntop(family, ldns_rdf_data(data), text, sizeof text) ? std::string(text) : std::string();
}

std::uint64_t Uint48(const ldns_rdf* data)
{
    // A field of another size counts as time 0, which the fudge, 65535 seconds at most, cannot
    // bring near a clock that is set.
    if (!data || ldns_rdf_size(data) != 6)
        return 0;
    // The first byte is the highest: 00 00 00 00 01 02 gives 1 * 256 + 2 = 258.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 6; ++i)
        value = (value << 8) | ldns_rdf_data(data)[i];
    return value;
}

} // namespace

LdnsExchange::~LdnsExchange()
{
    // The packet was released to the exchange by Open() and must last as long as Read() may be
    // called.
    ldns_pkt_free(m_packet);
}

std::unique_ptr<LdnsExchange> LdnsExchange::Open(const DnsRequest& request, std::string& reason)
{
    Packet packet =
        request.kind == DnsRequest::Kind::Update ? UpdatePacket(request, reason) : QueryPacket(request, reason);
    if (!packet)
        return nullptr;
    // Set before signing, as the MAC covers the id and the TSIG record repeats it as the original
    // id. Read() later refuses a reply with a different one.
    ldns_pkt_set_random_id(packet.get());
    if (request.key) {
        // Parsed only as a test and dropped at once, so that a bad key name gets a reason of its
        // own and not a general signing error.
        if (!Name(request.key->name)) {
            reason = "not a key name: " + request.key->name;
            return nullptr;
        }
        // ldns knows its algorithms with the final dot that DnsTsigKey leaves out: "hmac-sha256"
        // becomes "hmac-sha256.".
        const std::string algorithm = request.key->algorithm + ".";
        const ldns_status signed_ =
            ldns_pkt_tsig_sign(packet.get(), request.key->name.c_str(), request.key->secret.c_str(), kFudgeSeconds,
                               algorithm.c_str(), nullptr);
        // A success without a TSIG record is refused too, because CheckSignature() reads that
        // record from the packet without a test for null. The status would then read as a success,
        // so a TSIG error takes its place in the reason.
        if (signed_ != LDNS_STATUS_OK || !ldns_pkt_tsig(packet.get())) {
            reason = "TSIG: " + StatusText(signed_ != LDNS_STATUS_OK ? signed_ : LDNS_STATUS_CRYPTO_TSIG_ERR);
            return nullptr;
        }
    }
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const ldns_status written = ldns_pkt2wire(&bytes, packet.get(), &size);
    // Takes the buffer over before the status is looked at, so it is freed on every path.
    const std::unique_ptr<std::uint8_t, FreeBytes> wire(bytes);
    if (written != LDNS_STATUS_OK || !wire) {
        reason = "DNS message: " + StatusText(written);
        return nullptr;
    }
    std::unique_ptr<LdnsExchange> exchange(new LdnsExchange());
    exchange->m_request = request;
    // The length is given because a DNS message contains zero bytes, at which a plain C string
    // would end.
    exchange->m_wire.assign(reinterpret_cast<const char*>(wire.get()), size);
    // Released after the copies above, which can throw; until then `packet` still frees it.
    exchange->m_packet = packet.release();
    return exchange;
}

DnsReply LdnsExchange::Read(std::string_view wire) const
{
    DnsReply read;
    ldns_pkt* parsed = nullptr;
    const ldns_status status = ldns_wire2pkt(&parsed, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size());
    const Packet reply(parsed);
    if (status != LDNS_STATUS_OK || !reply) {
        read.failure = "malformed DNS message: " + StatusText(status);
        return read;
    }
    // `matches` is still false here, so each early return leaves a reply that the client ignores,
    // with its reason in `failure`.
    if (!ldns_pkt_qr(reply.get()) || ldns_pkt_id(reply.get()) != ldns_pkt_id(m_packet) ||
        ldns_pkt_get_opcode(reply.get()) != ldns_pkt_get_opcode(m_packet)) {
        read.failure = "not a reply to the request";
        return read;
    }
    const ldns_rr_list* question = ldns_pkt_question(reply.get());
    // In an UPDATE this is the zone section, so `asked` is the zone's name with type SOA and not
    // the record being changed.
    const ldns_rr* asked = ldns_rr_list_rr(ldns_pkt_question(m_packet), 0);
    // A reply without a question is accepted on its id and opcode alone; one that has a question
    // must repeat exactly the one asked.
    if (question && ldns_rr_list_rr_count(question) > 0) {
        const ldns_rr* echoed = ldns_rr_list_rr(question, 0);
        if (ldns_rr_list_rr_count(question) != 1 || !SameName(ldns_rr_owner(echoed), ldns_rr_owner(asked)) ||
            ldns_rr_get_type(echoed) != ldns_rr_get_type(asked)) {
            read.failure = "a reply to another question";
            return read;
        }
    }
    // Says only that the reply belongs to the request. A bad or missing signature does not reset
    // it, so a caller that signs must look at `signature` as well.
    read.matches = true;
    read.truncated = ldns_pkt_tc(reply.get());
    read.rcode = static_cast<std::uint16_t>(ldns_pkt_get_rcode(reply.get()));
    read.rcodeName = RcodeName(read.rcode);
    if (m_request.key)
        read.signature = CheckSignature(reply.get(), wire, read);

    const ldns_rr_list* answer = ldns_pkt_answer(reply.get());
    for (std::size_t i = 0; answer && i < ldns_rr_list_rr_count(answer); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(answer, i);
        // The owner must be the name asked for, so an address that the answer gives under another
        // name, such as the target of a CNAME, is left out.
        if (m_request.kind == DnsRequest::Kind::Query && m_request.type != DnsRecordType::Soa &&
            ldns_rr_get_type(rr) == static_cast<ldns_rr_type>(m_request.type) &&
            SameName(ldns_rr_owner(rr), ldns_rr_owner(asked))) {
            const std::string text = AddressText(ldns_rr_rdf(rr, 0), m_request.type);
            if (!text.empty())
                read.addresses.push_back(text);
        }
    }
    // The answer section goes first and the first SOA found ends the search in both. For a name
    // inside a zone the record usually comes in the authority section: asking for host.pelio.test
    // then gives "pelio.test".
    for (const ldns_rr_list* section : {answer, static_cast<const ldns_rr_list*>(ldns_pkt_authority(reply.get()))})
        for (std::size_t i = 0; section && i < ldns_rr_list_rr_count(section) && read.soaOwner.empty(); ++i)
            if (ldns_rr_get_type(ldns_rr_list_rr(section, i)) == LDNS_RR_TYPE_SOA)
                read.soaOwner = NameText(ldns_rr_owner(ldns_rr_list_rr(section, i)));
    return read;
}

// Called only for a request with a key, for which Open() has made sure that m_packet carries a
// TSIG record. The MAC is verified last, after the checks that can give a more exact reason.
DnsReply::Signature LdnsExchange::CheckSignature(ldns_pkt* reply, std::string_view wire, DnsReply& read) const
{
    const ldns_rr* tsig = ldns_pkt_tsig(reply);
    if (!tsig)
        return DnsReply::Signature::Missing;
    const ldns_rr* ours = ldns_pkt_tsig(m_packet);
    // algorithm, time signed, fudge, MAC, original id, error, other data
    if (ldns_rr_rd_count(tsig) < 7 || !SameName(ldns_rr_owner(tsig), ldns_rr_owner(ours)) ||
        !SameName(ldns_rr_rdf(tsig, 0), ldns_rr_rdf(ours, 0))) {
        read.tsigErrorName = "another key";
        return DnsReply::Signature::Bad;
    }
    // Read before the MAC is verified: a server that answers BADKEY or BADSIG sends its reply
    // unsigned, and verifying first would report a failed MAC in place of the server's own error.
    read.tsigError = ldns_rdf2native_int16(ldns_rr_rdf(tsig, 5));
    if (read.tsigError != 0) {
        read.tsigErrorName = TsigErrorName(read.tsigError);
        return DnsReply::Signature::Refused;
    }
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t signedAt = Uint48(ldns_rr_rdf(tsig, 1));
    const std::uint64_t fudge = ldns_rdf2native_int16(ldns_rr_rdf(tsig, 2));
    // The smaller time is taken from the larger, as an unsigned difference would otherwise wrap.
    // With a fudge of 300, a reply signed at 1000 passes at 1300 and fails at 1301.
    if ((signedAt > now ? signedAt - now : now - signedAt) > fudge) {
        read.tsigErrorName = "signed out of time";
        return DnsReply::Signature::Bad;
    }
    const std::string name = m_request.key->name;
    // Field 3 of our own record is the request's MAC, which is part of what the server signs, so a
    // reply signed with the right key for another request fails here. The bytes are passed as
    // received, since the MAC was made over those.
    if (!ldns_pkt_tsig_verify(reply, reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(), name.c_str(),
                              m_request.key->secret.c_str(), ldns_rr_rdf(ours, 3))) {
        read.tsigErrorName = "MAC fails";
        return DnsReply::Signature::Bad;
    }
    return DnsReply::Signature::Valid;
}

} // namespace pelio

// The module's entry point (kDnsOpenSymbol); the only symbol it exports.
extern "C" __attribute__((visibility("default"))) pelio::DnsExchange* pelio_dns_open(const pelio::DnsRequest& request,
                                                                                     std::string& reason)
{
    try {
        // Ownership crosses the module's border as a raw pointer, and DnsExchange::Open() puts it
        // into a unique_ptr again.
        return pelio::LdnsExchange::Open(request, reason).release();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "DNS failure";
    }
    return nullptr;
}
// The caller casts the address found by name to DnsOpenFunction, which no compiler can check
// there. A change of either signature without the other stops the build here.
static_assert(std::is_same_v<decltype(&pelio_dns_open), pelio::DnsOpenFunction>);
