#include "ftp/client/DataLink.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace pelio {

using namespace socket_io;

namespace {

constexpr std::chrono::milliseconds kSlice{50}; // the longest wait between looks at the send queue
constexpr std::size_t kStrayLimit = 64 * 1024;  // bytes a server may send on an upload's connection

// Bytes sent and not yet acknowledged by the peer (with a FIN sent, one more until it is); -1 on
// failure.
int SendQueue(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The error the socket holds (a reset that came), or 0.
int PendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

// Whether `fd` (when not -1) has bytes to read now.
bool HasBytes(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// Whether the peer has ended its side of `fd` (a read would give the end of the stream now).
bool PeerEnded(int fd)
{
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Waits until the send queue of `fd` is empty and, with `awaitEnd`, the peer has ended its side
// too, or has answered on `control` once every byte was taken. The deadline runs from the last progress: every byte
// that leaves the queue renews it. With `awaitEnd` the socket is read (what arrives is dropped, up to kStrayLimit);
// without, nothing is read, as the TLS library owns the stream then.
bool AwaitTaken(int fd, bool awaitEnd, std::chrono::milliseconds timeout, Clock::time_point cutoff, int control,
                std::string& reason)
{
    const auto renewed = [&] { return std::min(Clock::now() + timeout, cutoff); };
    Clock::time_point deadline = renewed();
    int last = SendQueue(fd);
    bool ended = !awaitEnd;
    std::size_t stray = 0;
    std::chrono::milliseconds nap = awaitEnd ? kSlice : std::chrono::milliseconds(1);
    for (;;) {
        const int queued = SendQueue(fd);
        const int error = PendingError(fd);
        if (queued < 0 || error != 0) {
            reason = SystemReason(queued < 0 ? errno : error);
            return false;
        }
        if (queued == 0 && ended)
            return true;
        if (queued == 0 && awaitEnd && HasBytes(control))
            return true; // every byte taken, and the server has answered: its reply decides
        if (queued < last) {
            last = queued;
            deadline = renewed();
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            reason = ended ? "the server ended the data connection before taking every byte" : SystemReason(ETIMEDOUT);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const int wait = static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), nap).count());
        if (ended) {
            // Nothing to read: only the acknowledgements are waited for, in naps that grow.
            ::poll(nullptr, 0, wait);
            nap = std::min(nap * 2, kSlice);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) {
            reason = SystemReason(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            ended = true;
            nap = std::chrono::milliseconds(1);
        } else if (n > 0) {
            stray += static_cast<std::size_t>(n);
            if (stray > kStrayLimit) {
                reason = "data from the server on an upload";
                return false;
            }
        } else if (errno != EAGAIN && errno != EINTR) {
            reason = SystemReason(errno);
            return false;
        }
    }
}

} // namespace

bool DataLink::Send(std::string_view data, Clock::time_point deadline, std::string& reason)
{
    return tls ? tls->SendAll(data, deadline, reason) : SendAll(fd.Get(), data, deadline, reason);
}

ssize_t DataLink::Receive(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    return tls ? tls->ReceiveSome(buffer, size, deadline, reason)
               : ReceiveSome(fd.Get(), buffer, size, deadline, reason);
}

bool DataLink::EndUpload(std::chrono::milliseconds timeout, Clock::time_point cutoff, int control, std::string& reason)
{
    if (tls) {
        // Every record taken first, so that the close_notify wait is not spent on the data.
        if (!AwaitTaken(fd.Get(), false, timeout, cutoff, -1, reason))
            return false;
        const bool sent = tls->Close(std::min(Clock::now() + timeout, cutoff), true, control);
        const bool peerClosed = tls->PeerClosed();
        const std::string failure = tls->CloseFailure();
        tls.reset();
        if (!sent || !failure.empty()) {
            reason = failure.empty() ? std::string("TLS: close_notify could not be sent") : failure;
            return false;
        }
        // Our close_notify ends the upload: the server's own is not needed, and some servers end
        // an upload's connection without one. A server may answer on the control connection and
        // keep the data connection open: our close_notify has reached it, and its reply decides.
        if (!peerClosed && !PeerEnded(fd.Get())) {
            if (HasBytes(control))
                return true;
            reason = SystemReason(ETIMEDOUT);
            return false;
        }
    }
    if (::shutdown(fd.Get(), SHUT_WR) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    return AwaitTaken(fd.Get(), true, timeout, cutoff, control, reason);
}

void DataLink::Close(Clock::time_point deadline, bool awaitPeer)
{
    if (tls)
        tls->Close(deadline, awaitPeer);
    tls.reset();
    watch.Release();
    fd.Reset();
}

void DataLink::Abort()
{
    tls.reset(); // freed without a close_notify
    watch.Release();
    if (fd.IsOpen()) {
        const linger reset{1, 0}; // close() then sends a reset and drops what is still queued
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    fd.Reset();
}

} // namespace pelio
