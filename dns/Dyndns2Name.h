// CDyndns2Name: a name published through a provider's dyndns2 update (CDyndns2Client), as
// CDnsName promises. A fatal answer is UpdateRefused with what the answer means to mend, dnserr
// and 911 are ProviderTrouble; the protocol has no withdrawal.
#pragma once

#include "dns/DnsName.h"
#include "dns/Dyndns2Client.h"

namespace pelio {

class CDyndns2Name : public CDnsName
{
public:
    CDyndns2Name(const Dyndns2ServerAddress& server, std::string user, std::string password, NetCancel* cancel);

    bool Connect(std::chrono::milliseconds timeout) override;
    bool Publish(const std::string& address, std::chrono::milliseconds timeout) override;
    bool Withdraw(const std::string& address, std::chrono::milliseconds timeout) override;
    const std::string& Name() const override { return m_name; }

private:
    std::string m_name;
    std::string m_user;
    std::string m_password;
    CDyndns2Client m_client;
};

} // namespace pelio
