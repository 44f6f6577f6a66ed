#include "app/Withdrawal.h"

namespace pelio {

bool WithdrawPublishedFile(const Settings& settings, std::chrono::milliseconds timeout)
{
    CInternetSession session("Pelio", timeout);
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(settings.Server, settings.User, settings.Password, /*passive=*/false);
    if (!connection)
        return false;
    const bool done =
        connection->Remove(settings.FtpFile) && connection->PutFile(settings.OfflineFile, settings.FtpFile);
    connection->Close();
    session.Close();
    return done;
}

} // namespace pelio
