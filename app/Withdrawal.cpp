#include "app/Withdrawal.h"
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"

namespace pelio {

bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout)
{
    CInternetSession session("Pelio", timeout);
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(settings.Server, settings.User, settings.Password, /*passive=*/false);
    if (!connection)
        return false;
    const bool done = offline && PageReplace(*connection).Replace(offline->Descriptor(), settings.FtpFile);
    connection->Close();
    session.Close();
    return done;
}

} // namespace pelio
