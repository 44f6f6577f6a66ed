// Dyndns2Client: publishing the address through a provider's dyndns2 update, for a Server text
// "dyndns2://host[:port]/name" or "dyndns2://host[:port]/path?query" (DnsServerAddress.h).
//
// Contract:
// - Connect() resolves the host, connects to its addresses in the resolver's order and speaks TLS
//   with the certificate verified against the system's trust store and by the host name of the
//   text (TlsChannel.h; never a fallback to plain HTTP). Send() then sends the one request of
//   Dyndns2Request() over that connection, reads the reply with HttpReplyReader (at most
//   kMaxDyndns2Body bytes of its body) and closes it: one update per connection, as the request
//   asks ("Connection: close"). What the answer means is ClassifyDyndns2Answer()'s. Update() is
//   the two in one call.
// - Each call, the name lookup included, ends by its `timeout`; a Cancel() of `cancel` ends it at
//   once from any thread. A network or TLS failure, or a malformed reply, is a Failed answer (for
//   Connect(), false) whose cause says why in one line ("Connection refused", "certificate verify
//   failed: ..."); a user name or password that cannot be sent is a Fatal answer, and nothing is
//   sent.
// - The protocol has no withdrawal: a name keeps its last address.
// - Runs on its caller's thread, one call at a time; nothing is kept past Send().
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dns/Dyndns2Rules.h"
#include "platform/net/NetCancel.h"
#include "platform/net/UniqueFd.h"

namespace pelio {

class TlsChannel;

class Dyndns2Client
{
public:
    explicit Dyndns2Client(Dyndns2ServerAddress server, NetCancel* cancel = nullptr);
    ~Dyndns2Client();
    Dyndns2Client(const Dyndns2Client&) = delete;
    Dyndns2Client& operator=(const Dyndns2Client&) = delete;

    bool Connect(std::chrono::milliseconds timeout, std::string& cause);
    Dyndns2Answer Send(const std::string& user, const std::string& password, const std::string& address,
                       std::chrono::milliseconds timeout);

    static Dyndns2Answer Update(const Dyndns2ServerAddress& server, const std::string& user,
                                const std::string& password, const std::string& address,
                                std::chrono::milliseconds timeout, NetCancel* cancel = nullptr);

    // "Pelio/<major>.<minor>.<patch>", the User-Agent sent.
    static std::string UserAgent();

private:
    using Clock = std::chrono::steady_clock;

    // `cause`, or the cancel's or the deadline's words when either ended the step.
    std::string Cut(std::string cause, Clock::time_point deadline) const;
    void Close();

    Dyndns2ServerAddress m_server;
    NetCancel* m_cancel;
    // The connection Connect() opened; the watch ends before the socket closes.
    UniqueFd m_fd;
    std::optional<NetCancel::Watch> m_watch;
    std::unique_ptr<TlsChannel> m_tls;
};

} // namespace pelio
