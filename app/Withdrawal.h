// The immediate withdrawal at exit: the offline file replaces the published one over a connection
// of its own, on the calling thread, because the publishing worker has been told to stop by then.
//
// Called only by CExitSequence::Withdraw (for CPelioDlg::OnWwwClose) while the program is exiting, on
// a thread beside the window's, once the publishing worker has ended its last request. Blocks for
// as long as the server takes, each network step bounded by `timeout`. Writes no log line; the
// caller shows the one message box when this returns false.
#pragma once

#include <chrono>
#include <memory>

#include "core/Settings.h"
#include "ftp/client/FtpLimits.h"
#include "platform/store/LocalFile.h"

namespace pelio {

// Connects to `Server` as `User` with `Password` in the mode `FtpMode` names (passive unless it
// is "ACTIVE", as the publishing worker reads it) and puts `offline` (the open `OfflineFile`) over
// `FtpFile` through PageReplace: the remote page is replaced, never removed. False when connecting
// or the replacement fails. Without an offline page (null: it could not be opened) nothing is sent
// and the remote page stays.
bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout = kFtpDefaultTimeout);

} // namespace pelio
