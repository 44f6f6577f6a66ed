/*
 * Maps the verdicts of Dyndns2Client onto DnsName's failure kinds. Connect() opens the connection
 * that the next Publish() uses up, so the two are called in pairs.
 */
#include "dns/Dyndns2Name.h"

namespace pelio {

Dyndns2Name::Dyndns2Name(const Dyndns2ServerAddress& server, std::string user, std::string password, NetCancel* cancel)
    : m_name(server.name), m_user(std::move(user)), m_password(std::move(password)), m_client(server, cancel)
{}

bool Dyndns2Name::Connect(std::chrono::milliseconds timeout)
{
    std::string cause;
    // Failed() runs only when the connection did not come up, and by then the cause is filled in.
    return m_client.Connect(timeout, cause) || Failed(ConnectFailure::Network, std::move(cause));
}

bool Dyndns2Name::Publish(const std::string& address, std::chrono::milliseconds timeout)
{
    Dyndns2Answer answer = m_client.Send(m_user, m_password, address, timeout);
    switch (answer.verdict) {
    case Dyndns2Verdict::Landed:
        return true;
    case Dyndns2Verdict::Fatal:
        return Failed(ConnectFailure::UpdateRefused, std::move(answer.cause), std::move(answer.mend));
    case Dyndns2Verdict::ServerTrouble:
        return Failed(ConnectFailure::ProviderTrouble, std::move(answer.cause));
    // Leaves the switch for the return below, which gives the failure no special kind.
    case Dyndns2Verdict::Failed:
        break;
    }
    return Failed(ConnectFailure::None, std::move(answer.cause));
}

// Sends nothing and ignores both arguments.
bool Dyndns2Name::Withdraw(const std::string& /*address*/, std::chrono::milliseconds /*timeout*/)
{
    return Failed(ConnectFailure::None, "dyndns2 has no withdrawal: the name keeps its last address");
}

} // namespace pelio
