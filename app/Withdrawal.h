// The immediate withdrawal at exit: the offline file replaces the published one over a connection
// of its own, on the calling (main window's) thread, because the publishing worker has been told
// to stop by then.
//
// Called only by CPelioDlg::OnWwwClose while the program is exiting. Blocks for as long as the
// server takes, each network step bounded by `timeout`. Writes no log line; the caller shows the
// one message box when this returns false.
#pragma once

#include <chrono>

#include "core/Settings.h"
#include "platform/ftp_client.h"

namespace pelio {

// Connects to `Server` as `User` with `Password` in active mode (whatever `FtpMode` says),
// deletes `FtpFile` and uploads `OfflineFile` to it. False when connecting, the deletion or the
// upload fails; a failed deletion (a missing remote file included) skips the upload.
bool WithdrawPublishedFile(const Settings& settings, std::chrono::milliseconds timeout = kFtpDefaultTimeout);

} // namespace pelio
