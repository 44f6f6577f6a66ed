// LdnsExchange: the DnsExchange of DnsExchange.h on ldns, built into the module libpelio_ldns.so
// together with its entry point pelio_dns_open (kDnsOpenSymbol).
#pragma once

#include "platform/net/DnsExchange.h"

struct ldns_struct_pkt;

namespace pelio {

class LdnsExchange final : public DnsExchange
{
public:
    ~LdnsExchange() override;

    static std::unique_ptr<LdnsExchange> Open(const DnsRequest& request, std::string& reason);

    const std::string& Wire() const override { return m_wire; }
    DnsReply Read(std::string_view reply) const override;

private:
    LdnsExchange() = default;
    // The reply's TSIG record checked against the request's key and MAC.
    DnsReply::Signature CheckSignature(ldns_struct_pkt* reply, std::string_view wire, DnsReply& read) const;

    DnsRequest m_request;
    ldns_struct_pkt* m_packet = nullptr; // the request as signed: its MAC signs the reply's too
    std::string m_wire;
};

} // namespace pelio
