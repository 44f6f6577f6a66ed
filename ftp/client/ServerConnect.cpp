/*
 * Turns a server's name into a connected socket: the name is resolved, then its addresses are
 * tried one after another against a shared deadline until one connects. An empty descriptor tells
 * the caller that none did.
 */
#include "ftp/client/ServerConnect.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace pelio {

using namespace socket_io;

UniqueFd ConnectServer(const FtpServerAddress& server, std::chrono::milliseconds timeout, const NetCancel* cancel,
                       std::string& reason)
{
    const std::vector<ResolvedAddress> addresses =
        ResolveAddresses(server.host, timeout, &reason, const_cast<NetCancel*>(cancel));
    const auto deadline = Clock::now() + timeout;
    for (const ResolvedAddress& resolved : addresses) {
        // Asked before each address, so one slow address can use up the time and leave the later
        // ones untried.
        if (Clock::now() >= deadline) {
            reason = SystemReason(ETIMEDOUT);
            break;
        }
        Address address;
        std::memcpy(&address.storage, &resolved.storage, sizeof address.storage);
        address.length = resolved.length;
        address.SetPort(server.port);
        UniqueFd fd = OpenStream(address.Family(), reason);
        if (!fd.IsOpen())
            continue;
        const NetCancel::Watch watch(cancel, fd.Get()); // a stop ends the connect's wait at once
        // The cancel is checked even after a successful connect, so a socket won just as the user
        // stops is dropped and not returned.
        if (Connect(fd.Get(), address, cancel ? cancel->Bound(deadline) : deadline, reason) &&
            !(cancel && cancel->IsCancelled()))
            return fd; // else refused, unreachable or timed out: the next address, while time is left
    }
    return {};
}

} // namespace pelio
