// Dyndns2Name: a name published through a provider's dyndns2 update (Dyndns2Client), as
// DnsName promises. A fatal answer is UpdateRefused with what the answer means to mend, dnserr
// and 911 are ProviderTrouble; the protocol has no withdrawal.
#pragma once

#include "dns/DnsName.h"
#include "dns/Dyndns2Client.h"

namespace pelio {

class Dyndns2Name : public DnsName
{
public:
    Dyndns2Name(const Dyndns2ServerAddress& server, std::string user, std::string password, NetCancel* cancel);

    bool Connect(std::chrono::milliseconds timeout) override;
    bool Publish(const std::string& address, std::chrono::milliseconds timeout) override;
    bool Withdraw(const std::string& address, std::chrono::milliseconds timeout) override;
    const std::string& Name() const override { return m_name; }

private:
    std::string m_name;
    std::string m_user;
    std::string m_password;
    Dyndns2Client m_client;
};

} // namespace pelio
