// Non-blocking TCP sockets, IPv4 and IPv6 alike, for every connection of the program (the FTP
// client, the HTTPS source and the mail lookup): a descriptor that closes itself, an address with
// its length, and the waits, connect, send and receive calls, each bounded by a deadline. A
// failure says why in the system's words ("Connection refused", "Connection timed out"). No
// exceptions; no state beyond the descriptor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/net/UniqueFd.h"

namespace pelio::socket_io {

using Clock = std::chrono::steady_clock;

// The system's text for an errno value.
std::string SystemReason(int error);

// Ignores SIGPIPE for the process, once: a peer that has gone must cost a failed call, not the
// process. Our own sends say MSG_NOSIGNAL; TLS writes through write().
void IgnoreBrokenPipes();

// A socket descriptor, closed on destruction.
using Fd = UniqueFd;

// A socket address with its length.
struct Address
{
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
    int Family() const { return storage.ss_family; }
    void SetPort(std::uint16_t port)
    {
        if (Family() == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
        else
            reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    }
    std::uint16_t Port() const
    {
        return ntohs(Family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    // The same host, whatever the ports.
    bool SameHost(const Address& other) const
    {
        if (Family() != other.Family())
            return false;
        if (Family() == AF_INET6)
            return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6*>(&other.storage)->sin6_addr,
                               sizeof(in6_addr)) == 0;
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
    }
    std::string HostText() const
    {
        char text[INET6_ADDRSTRLEN] = {};
        const void* host = Family() == AF_INET6
                               ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
        return ::inet_ntop(Family(), host, text, sizeof text) ? std::string(text) : std::string();
    }
};

// Waits until `fd` is ready for `events` or `deadline` has passed, retrying after signals.
// 1: ready (or in error or hung up, which the next call sees); 0: time-out; -1: poll failed.
// Never reports ready once the deadline has passed.
int WaitUntil(int fd, short events, Clock::time_point deadline);

// The same for several descriptors: the count of entries whose `revents` are set, 0 on
// time-out, -1 when poll failed.
int WaitUntil(pollfd* entries, nfds_t count, Clock::time_point deadline);

// A non-blocking TCP socket of `family`, then its connection to `address` by `deadline`, in two
// steps, so that a caller can end the wait from another thread.
// A shutdown() of the socket from another thread ends the wait at once, as a failure. A shutdown
// before the connect has started reaches nothing, so `stopped` (when given) is asked once it has
// started: true ends the connect as cancelled.
Fd OpenStream(int family, std::string& reason);
bool Connect(int fd, const Address& address, Clock::time_point deadline, std::string& reason,
             const std::function<bool()>& stopped = {});

// Sends all of `data` by `deadline`.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline, std::string& reason);

// One read of at most `size` bytes by `deadline`: the count, 0 at the end of the stream, -1 on
// failure or time-out (`reason` says which).
ssize_t ReceiveSome(int fd, char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason);

} // namespace pelio::socket_io
