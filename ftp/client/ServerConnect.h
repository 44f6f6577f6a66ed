// The connection to a server of the settings: its name resolved by the bounded resolver, then its
// addresses tried in the resolver's order, all within one time-out, so a name whose first address
// is unreachable still reaches the server. Shared by the FTP and the SFTP sessions.
#pragma once

#include <chrono>
#include <string>

#include "ftp/client/FtpServerAddress.h"
#include "platform/net/NetCancel.h"
#include "platform/net/UniqueFd.h"

namespace pelio {

// A connected non-blocking TCP socket to `server`, or none with `reason`. A Cancel() of `cancel`
// (may be null) abandons the lookup and ends the connect's wait at once.
UniqueFd ConnectServer(const FtpServerAddress& server, std::chrono::milliseconds timeout, const NetCancel* cancel,
                       std::string& reason);

} // namespace pelio
