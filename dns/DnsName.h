// DnsName: the name that publishing to DNS points at the address, as the publishing worker
// (CFtpThread) drives it through the steps of a publish: Connect(), then Publish() or Withdraw().
// One interface, two kinds behind it: RFC 2136 updates signed with TSIG (DnsUpdateName, for
// "dns://") and the providers' dyndns2 update (Dyndns2Name, for "dyndns2://").
//
// Contract:
// - Open() makes the one for a server text of a DNS scheme (DnsSchemeOf) with the user and the
//   password of the settings (a TSIG key's name and Base64 secret, or the account's); null for a
//   text that is malformed or of another scheme.
// - Connect() is what connecting is for the kind: the server's name resolved and its zone found
//   (dns), or a TLS connection verified (dyndns2). Publish() makes the name's record of the
//   address's family that address; Withdraw() deletes the name's record of the family of the
//   address given (dyndns2 cannot: it fails and sends nothing).
// - Each call ends by its `timeout`, and at once on a Cancel() of the cancel given; the caller's
//   thread, one call at a time.
// - After a call that failed, Failure() tells its cause in one line (the server's answer: an
//   RCODE's name, the dyndns2 answer; or the system's words), what kind of failure it is for the
//   retries (ConnectFailure), and what the user should mend where that is known.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/ConnectFailure.h"
#include "platform/net/NetCancel.h"

namespace pelio {

struct DnsNameFailure
{
    ConnectFailure kind = ConnectFailure::None;
    std::string cause;
    std::string mend; // Japanese, for the notification and the tray
};

class DnsName
{
public:
    static std::unique_ptr<DnsName> Open(const std::string& server, const std::string& user,
                                         const std::string& password, NetCancel* cancel);

    virtual ~DnsName() = default;
    DnsName(const DnsName&) = delete;
    DnsName& operator=(const DnsName&) = delete;

    virtual bool Connect(std::chrono::milliseconds timeout) = 0;
    virtual bool Publish(const std::string& address, std::chrono::milliseconds timeout) = 0;
    virtual bool Withdraw(const std::string& address, std::chrono::milliseconds timeout) = 0;

    // The name, as the log lines show it.
    virtual const std::string& Name() const = 0;
    const DnsNameFailure& Failure() const { return m_failure; }

protected:
    DnsName() = default;
    bool Failed(ConnectFailure kind, std::string cause, std::string mend = std::string());

    DnsNameFailure m_failure;
};

} // namespace pelio
