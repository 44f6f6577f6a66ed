#include "app/Withdrawal.h"
#include "dns/DnsName.h"
#include "ftp/client/DnsServerAddress.h"
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"

namespace pelio {

bool WithdrawPublishedFile(const Settings& settings, const std::shared_ptr<LocalFile>& offline,
                           std::chrono::milliseconds timeout, const std::string& address)
{
    switch (DnsSchemeOf(settings.Server)) {
    case DnsScheme::Dyndns2:
        return true; // the protocol cannot: the name keeps its address (NoWithdrawalLine)
    case DnsScheme::Update: {
        const std::unique_ptr<DnsName> name = DnsName::Open(settings.Server, settings.User, settings.Password, nullptr);
        return name && name->Connect(timeout) && name->Withdraw(address, timeout);
    }
    case DnsScheme::None:
        break;
    }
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

std::string NoWithdrawalLine(const std::string& server)
{
    const std::optional<Dyndns2ServerAddress> dyndns2 = ParseDyndns2Server(server);
    if (!dyndns2)
        return std::string();
    // "the dyndns2 update cannot take an address back: <name> keeps the address last published"
    return "Msg: dyndns2 の更新には取り消しがないため、" + dyndns2->name + " は最後に公開したアドレスのままです。";
}

} // namespace pelio
