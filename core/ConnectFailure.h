// What stopped a connection to the server, as the FTP client tells it, or, publishing to DNS, what
// the server's answer to the update says. The publishing rules depend on it: a refused login or a
// host key that is not trusted cannot mend itself, so it is tried again only rarely and the user
// is told what to mend; a provider's fatal answer is not tried again at all until the settings
// change; any other failure may pass.
#pragma once

namespace pelio {

enum class ConnectFailure
{
    None,           // connected, or the failure came after the connection (an upload)
    Network,        // anything else: no answer, refused, timed out, a malformed reply, TLS
    LoginRefused,   // 530 or 332 to USER or PASS, every SSH authentication refused, or a DNS
                    // server's REFUSED, NOTAUTH or refusal of the TSIG key
    HostKeyUnknown, // the SSH server's key is not in known_hosts
    HostKeyChanged, // known_hosts holds another key for the SSH server
    UpdateRefused,  // a dyndns2 provider's fatal answer (badauth, nohost, abuse, ...)
    ProviderTrouble // a dyndns2 provider's dnserr or 911: its own trouble, not the request's
};

// True where the SSH server's key is not the one known_hosts trusts.
constexpr bool HostKeyNotTrusted(ConnectFailure failure)
{
    return failure == ConnectFailure::HostKeyUnknown || failure == ConnectFailure::HostKeyChanged;
}

// True for the failures that only the user can mend.
constexpr bool NeedsTheUser(ConnectFailure failure)
{
    return failure == ConnectFailure::LoginRefused || HostKeyNotTrusted(failure) ||
           failure == ConnectFailure::UpdateRefused;
}

// True for the failures after which no try goes at all until the settings change: the provider
// asks its clients to stop, and one more request may get the account blocked.
constexpr bool WaitsForTheSettings(ConnectFailure failure)
{
    return failure == ConnectFailure::UpdateRefused;
}

// True for the failures whose next try waits the longest step of the back-off, whatever news
// comes meanwhile.
constexpr bool WaitsTheLongestStep(ConnectFailure failure)
{
    return NeedsTheUser(failure) || failure == ConnectFailure::ProviderTrouble;
}

} // namespace pelio
