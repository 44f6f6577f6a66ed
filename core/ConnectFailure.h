// What stopped a connection to the server, as the FTP client tells it. The publishing rules
// depend on it: a refused login or a host key that is not trusted cannot mend itself, so it is
// tried again only rarely and the user is told what to mend; any other failure may pass.
#pragma once

namespace pelio {

enum class ConnectFailure
{
    None,           // connected, or the failure came after the connection (an upload)
    Network,        // anything else: no answer, refused, timed out, a malformed reply, TLS
    LoginRefused,   // 530 or 332 to USER or PASS, or every SSH authentication refused
    HostKeyUnknown, // the SSH server's key is not in known_hosts
    HostKeyChanged  // known_hosts holds another key for the SSH server
};

// True for the failures that only the user can mend.
constexpr bool NeedsTheUser(ConnectFailure failure)
{
    return failure == ConnectFailure::LoginRefused || failure == ConnectFailure::HostKeyUnknown ||
           failure == ConnectFailure::HostKeyChanged;
}

} // namespace pelio
