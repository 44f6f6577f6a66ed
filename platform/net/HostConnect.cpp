/*
 * Turns a host name and a port into a connected socket under one deadline. ConnectHost() resolves
 * the name, gives each address the port through AddressAt() and tries them in turn until one
 * connects. Each failed try overwrites the reason, so the caller sees that of the last one.
 */
#include "platform/net/HostConnect.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace pelio {

using namespace socket_io;

Address AddressAt(const ResolvedAddress& resolved, std::uint16_t port)
{
    Address address;
    std::memcpy(&address.storage, &resolved.storage, sizeof address.storage);
    address.length = resolved.length;
    address.SetPort(port);
    return address;
}

HostConnection ConnectHost(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                           const NetCancel* cancel, const std::function<void(ConnectStep)>& onStep)
{
    HostConnection result;
    const auto step = [&](ConnectStep next) {
        result.failedAt = next;
        if (onStep)
            onStep(next);
    };
    const auto bound = [&] { return cancel ? cancel->Bound(deadline) : deadline; };
    const auto cancelled = [&] { return cancel && cancel->IsCancelled(); };

    step(ConnectStep::Resolve);
    // Rounded up, so that 0.4 ms left becomes 1 ms and not 0; only a deadline that is reached or
    // past ends here.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(bound() - Clock::now());
    if (left.count() <= 0) {
        result.reason = SystemReason(cancelled() ? ECANCELED : ETIMEDOUT);
        return result;
    }
    const std::vector<ResolvedAddress> addresses = ResolveAddresses(host, left, &result.reason, cancel);
    if (addresses.empty())
        return result;

    bool opened = false; // a socket for some address, so a failure is the connect's
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i == 0)
            step(ConnectStep::Socket);
        if (cancelled() || Clock::now() >= bound()) {
            // Set directly and not through step(), so onStep hears of no connect that never began.
            result.failedAt = ConnectStep::Connect; // out of time: the connect's failure
            result.reason = SystemReason(cancelled() ? ECANCELED : ETIMEDOUT);
            break;
        }
        const Address address = AddressAt(addresses[i], port);
        UniqueFd fd = OpenStream(address.Family(), result.reason);
        if (!fd.IsOpen())
            continue; // such as an IPv6 address where the machine has no IPv6: the next one
        // Reached only with an open socket: when none can be opened, failedAt stays at Socket.
        if (!opened)
            step(ConnectStep::Connect);
        opened = true;
        // Declared after `fd`, so it is destroyed first and the watch ends before the descriptor
        // closes.
        const NetCancel::Watch watch(cancel, fd.Get()); // a stop ends the connect's wait at once
        // Asked again after Connect(), since a cancel may arrive just as it succeeds; the socket
        // is then not handed out.
        if (Connect(fd.Get(), address, bound(), result.reason, cancelled) && !cancelled()) {
            result.fd = std::move(fd);
            result.reason.clear();
            return result;
        }
        if (cancelled())
            result.reason = SystemReason(ECANCELED);
    }
    return result;
}

} // namespace pelio
