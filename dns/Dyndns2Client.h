// CDyndns2Client: publishing the address through a provider's dyndns2 update, for a Server text
// "dyndns2://host[:port]/name" or "dyndns2://host[:port]/path?query" (DnsServerAddress.h).
//
// Contract:
// - Update() resolves the host, connects to its addresses in the resolver's order, speaks TLS
//   with the certificate verified against the system's trust store and by the host name of the
//   text (TlsChannel.h; never a fallback to plain HTTP), sends the one request of
//   Dyndns2Request() and reads the reply with CHttpReplyReader, at most kMaxDyndns2Body bytes of
//   its body. What the answer means is ClassifyDyndns2Answer()'s.
// - Everything, the name lookup included, ends by `timeout`; a Cancel() of `cancel` ends it at once
//   from any thread. A network or TLS failure, or a malformed reply, is a Failed answer whose
//   cause says why in one line ("Connection refused", "certificate verify failed: ...").
// - The protocol has no withdrawal: a name keeps its last address.
// - Runs on its caller's thread; no state between calls.
#pragma once

#include <chrono>
#include <string>

#include "dns/Dyndns2Rules.h"
#include "platform/net/NetCancel.h"

namespace pelio {

class CDyndns2Client
{
public:
    static Dyndns2Answer Update(const Dyndns2ServerAddress& server, const std::string& user,
                                const std::string& password, const std::string& address,
                                std::chrono::milliseconds timeout, NetCancel* cancel = nullptr);

    // "Pelio/<major>.<minor>.<patch>", the User-Agent sent.
    static std::string UserAgent();
};

} // namespace pelio
