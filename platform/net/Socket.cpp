#include "platform/net/Socket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <mutex>
#include <system_error>

namespace pelio::socket_io {

std::string SystemReason(int error)
{
    return std::generic_category().message(error);
}

void IgnoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Waits until `fd` is ready for `events` or `deadline` has passed, retrying after signals.
// 1: ready (or in error or hung up, which the next call sees); 0: time-out; -1: poll failed.
int WaitUntil(int fd, short events, Clock::time_point deadline)
{
    pollfd entry{fd, events, 0};
    const int ready = WaitUntil(&entry, 1, deadline);
    return ready > 0 ? 1 : ready;
}

int WaitUntil(pollfd* entries, nfds_t count, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0; // a descriptor that stays ready (a failing accept) must not be reported past the deadline
        const int ready =
            ::poll(entries, count, static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max())));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

Fd OpenStream(int family, std::string& reason)
{
    Fd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen())
        reason = SystemReason(errno);
    return fd;
}

bool Connect(int fd, const Address& address, Clock::time_point deadline, std::string& reason,
             const std::function<bool()>& stopped)
{
    const bool started = ::connect(fd, address.Get(), address.length) == 0;
    if (!started && errno != EINPROGRESS && errno != EINTR) {
        reason = SystemReason(errno);
        return false;
    }
    if (stopped && stopped()) {
        reason = SystemReason(ECANCELED);
        return false;
    }
    if (started)
        return true;
    const int ready = WaitUntil(fd, POLLOUT, deadline);
    if (ready <= 0) {
        reason = SystemReason(ready == 0 ? ETIMEDOUT : errno);
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        reason = SystemReason(error != 0 ? error : errno);
        return false;
    }
    return true;
}

// Sends all of `data` by `deadline`.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline, std::string& reason)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = WaitUntil(fd, POLLOUT, deadline);
            if (ready <= 0) {
                reason = SystemReason(ready == 0 ? ETIMEDOUT : errno);
                return false;
            }
            continue;
        }
        reason = SystemReason(n < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

// One read of at most `size` bytes by `deadline`: the count, 0 at the end of the stream, -1 on
// failure or time-out (`reason` says which).
ssize_t ReceiveSome(int fd, char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            reason = SystemReason(errno);
            return -1;
        }
        const int ready = WaitUntil(fd, POLLIN, deadline);
        if (ready <= 0) {
            reason = SystemReason(ready == 0 ? ETIMEDOUT : errno);
            return -1;
        }
    }
}

} // namespace pelio::socket_io
