#include "app/Withdrawal.h"
#include "ftp/client/InternetSession.h"

namespace pelio {

bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout)
{
    CInternetSession session("Pelio", timeout);
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(settings.Server, settings.User, settings.Password, /*passive=*/false);
    if (!connection)
        return false;
    connection->Remove(settings.FtpFile); // a missing remote file still gets the offline page
    const bool done = offline && connection->PutFile(offline->Descriptor(), settings.FtpFile);
    connection->Close();
    session.Close();
    return done;
}

} // namespace pelio
