/*
 * Connects through ConnectHost() and splits its result: the reason is copied out to the caller,
 * the descriptor moved into the return value.
 */
#include "ftp/client/ServerConnect.h"
#include "platform/net/HostConnect.h"

namespace pelio {

UniqueFd ConnectServer(const FtpServerAddress& server, std::chrono::steady_clock::time_point deadline,
                       const NetCancel* cancel, std::string& reason)
{
    HostConnection connection = ConnectHost(server.host, server.port, deadline, cancel);
    reason = connection.reason;
    return std::move(connection.fd);
}

} // namespace pelio
