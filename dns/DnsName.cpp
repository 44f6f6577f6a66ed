/*
 * Picks the kind of DnsName by trying the two parsers in turn: the first that accepts the server
 * text fixes the class, and the parsed address goes into it.
 */
#include "dns/DnsName.h"

#include "dns/DnsUpdateName.h"
#include "dns/Dyndns2Name.h"
#include "ftp/client/DnsServerAddress.h"

namespace pelio {

std::unique_ptr<DnsName> DnsName::Open(const std::string& server, const std::string& user, const std::string& password,
                                       NetCancel* cancel)
{
    if (const std::optional<DnsServerAddress> dns = ParseDnsServer(server))
        return std::make_unique<DnsUpdateName>(*dns, user, password, cancel);
    if (const std::optional<Dyndns2ServerAddress> dyndns2 = ParseDyndns2Server(server))
        return std::make_unique<Dyndns2Name>(*dyndns2, user, password, cancel);
    return nullptr;
}

// Replaces the whole record, so no `mend` of an earlier failure lingers. The constant false lets a
// step record its cause and leave in one statement.
bool DnsName::Failed(ConnectFailure kind, std::string cause, std::string mend)
{
    m_failure = DnsNameFailure{kind, std::move(cause), std::move(mend)};
    return false;
}

} // namespace pelio
