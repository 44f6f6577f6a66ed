// The connection to a server of the settings, on the program's one resolve-then-connect
// (platform/net/HostConnect.h): its name resolved, its addresses tried in the resolver's order,
// the lookup and the connect by one deadline. Shared by the FTP and the SFTP sessions.
#pragma once

#include <chrono>
#include <string>

#include "ftp/client/FtpServerAddress.h"
#include "platform/net/NetCancel.h"
#include "platform/net/UniqueFd.h"

namespace pelio {

// A connected non-blocking TCP socket to `server` by `deadline`, or none with `reason`. A Cancel()
// of `cancel` (may be null) abandons the lookup and ends the connect's wait at once.
UniqueFd ConnectServer(const FtpServerAddress& server, std::chrono::steady_clock::time_point deadline,
                       const NetCancel* cancel, std::string& reason);

} // namespace pelio
