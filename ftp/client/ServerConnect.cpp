#include "ftp/client/ServerConnect.h"
#include "platform/net/HostConnect.h"

namespace pelio {

UniqueFd ConnectServer(const FtpServerAddress& server, std::chrono::milliseconds timeout, const NetCancel* cancel,
                       std::string& reason)
{
    HostConnection connection =
        ConnectHost(server.host, server.port, std::chrono::steady_clock::now() + timeout, cancel);
    reason = connection.reason;
    return std::move(connection.fd);
}

} // namespace pelio
