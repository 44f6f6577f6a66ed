// The immediate withdrawal at exit: the offline file replaces the published one over a connection
// of its own, on the calling thread, because the publishing worker has been told to stop by then;
// a DNS name loses its record instead.
//
// Called only by ExitSequence::Withdraw (for CPelioDlg::OnWwwClose) while the program is exiting, on
// a thread beside the window's, once the publishing worker has ended its last request. Blocks for
// as long as the server takes, each network step bounded by `timeout`. Writes no log line; the
// caller shows the one message box when this returns false.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "ftp/client/FtpLimits.h"
#include "platform/store/LocalFile.h"

namespace pelio {

// Connects to `Server` as `User` with `Password` in the mode `FtpMode` names (passive unless it
// is "ACTIVE", as the publishing worker reads it) and puts `offline` (the open `OfflineFile`) over
// `FtpFile` through PageReplace: the remote page is replaced, never removed. False when connecting
// or the replacement fails. Without an offline page (null: it could not be opened) nothing is sent
// and the remote page stays. A "dns://" server has its name's RRset of the family of `address`
// deleted (A unless it is an IPv6 address), the files unused; a "dyndns2://" one is sent nothing
// (true: there is nothing it could do).
bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout = kFtpDefaultTimeout,
                           const std::string& address = std::string());

// For a server whose protocol has no withdrawal (dyndns2), the log line that says the name keeps
// its last address; empty for any other.
std::string NoWithdrawalLine(const std::string& server);

} // namespace pelio
