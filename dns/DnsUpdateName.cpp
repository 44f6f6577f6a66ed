/*
 * Adapts DnsUpdateClient's results to what a DnsName answers. Each call runs on the client, and
 * Took() turns the result into true or into a recorded failure with its kind.
 */
#include "dns/DnsUpdateName.h"

namespace pelio {

namespace {

// "check the TSIG key's name (user name) and secret (password), and the server's update-policy"
const char* const kMendKey =
    "TSIG の鍵の名前（ユーザー名）と秘密（パスワード）、サーバーの update-policy を確かめてください。";

} // namespace

DnsUpdateName::DnsUpdateName(const DnsServerAddress& server, const std::string& keyName, const std::string& secret,
                             NetCancel* cancel)
    : m_name(server.name), m_client(server, keyName, secret, cancel)
{}

bool DnsUpdateName::Took(const DnsUpdateResult& result, ConnectFailure otherwise)
{
    if (result.landed)
        return true;
    // A refused login takes precedence over the kind the caller passed, and it alone carries the
    // text on what to mend.
    if (result.refusedLogin)
        return Failed(ConnectFailure::LoginRefused, result.cause, kMendKey);
    return Failed(otherwise, result.cause);
}

bool DnsUpdateName::Connect(std::chrono::milliseconds timeout)
{
    DnsUpdateResult result;
    // Took() reads only the result, so Locate()'s return value goes into it.
    result.landed = m_client.Locate(timeout, result);
    return Took(result, ConnectFailure::Network);
}

bool DnsUpdateName::Publish(const std::string& address, std::chrono::milliseconds timeout)
{
    return Took(m_client.Publish(address, timeout), ConnectFailure::None);
}

bool DnsUpdateName::Withdraw(const std::string& address, std::chrono::milliseconds timeout)
{
    // Text that is no IP address has no record type and falls back to A.
    return Took(m_client.Withdraw(RecordTypeOf(address).value_or(DnsRecordType::A), timeout), ConnectFailure::None);
}

} // namespace pelio
