#include "app/Withdrawal.h"
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"

namespace pelio {

bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout)
{
    if (!offline)
        return false; // nothing to put in the page's place: the page stays as it is
    CInternetSession session("Pelio", timeout);
    // The mode the user chose, as publishing uses it: behind a NAT only passive mode can work.
    const bool passive = settings.FtpMode != "ACTIVE";
    std::unique_ptr<CFtpConnection> connection =
        session.GetFtpConnection(settings.Server, settings.User, settings.Password, passive);
    if (!connection)
        return false;
    const bool done = PageReplace(*connection).Replace(offline->Descriptor(), settings.FtpFile);
    connection->Close();
    return done;
}

} // namespace pelio
