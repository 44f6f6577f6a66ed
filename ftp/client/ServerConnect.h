// The connection to a server of the settings, on the program's one resolve-then-connect
// (platform/net/HostConnect.h): its name resolved, its addresses tried in the resolver's order,
// the lookup and the connect within one time-out. Shared by the FTP and the SFTP sessions.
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
