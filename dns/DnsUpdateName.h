// DnsUpdateName: a name published by RFC 2136 updates signed with TSIG (DnsUpdateClient), as
// DnsName promises. REFUSED, NOTAUTH, a refused signature and a key that cannot sign are refused
// logins (the key or the server's policy needs the user); every other failure may pass.
#pragma once

#include "dns/DnsName.h"
#include "dns/DnsUpdateClient.h"

namespace pelio {

class DnsUpdateName : public DnsName
{
public:
    DnsUpdateName(const DnsServerAddress& server, const std::string& keyName, const std::string& secret,
                  NetCancel* cancel);

    bool Connect(std::chrono::milliseconds timeout) override;
    bool Publish(const std::string& address, std::chrono::milliseconds timeout) override;
    bool Withdraw(const std::string& address, std::chrono::milliseconds timeout) override;
    const std::string& Name() const override { return m_name; }

private:
    // True when it landed; else the failure taken in, with `otherwise` as the kind of one that
    // is no refusal.
    bool Took(const DnsUpdateResult& result, ConnectFailure otherwise);

    std::string m_name;
    DnsUpdateClient m_client;
};

} // namespace pelio
