#include "platform/net/SocketRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/net/Socket.h"
#include <memory>

namespace pelio {

namespace {

constexpr std::size_t kDownChunk = 256 * 1024; // one read of the socket: what a round trip brings
constexpr std::size_t kUpChunk = 64 * 1024;

// Bytes read from one descriptor and not yet written to the other.
struct Pending
{
    explicit Pending(std::size_t size) : bytes(std::make_unique_for_overwrite<char[]>(size)), capacity(size) {}
    std::unique_ptr<char[]> bytes;
    std::size_t capacity;
    std::size_t at = 0, end = 0;
    bool ended = false; // the reading side has ended; the end is passed on once the rest is written
    bool Empty() const { return at == end; }
};

enum class Step
{
    Going,
    Failed, // a reset or a broken pipe
};

// Reads `from` into an empty `pending` when it is readable; writes what is pending to `to`, at
// once, without a wait for it to be writable (a full pair or socket just takes less).
Step Move(int from, int to, Pending& pending, bool readable)
{
    if (readable && pending.Empty() && !pending.ended) {
        const ssize_t n = ::recv(from, pending.bytes.get(), pending.capacity, MSG_DONTWAIT);
        if (n > 0) {
            pending.at = 0;
            pending.end = static_cast<std::size_t>(n);
        } else if (n == 0) {
            pending.ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return Step::Failed;
        }
    }
    if (!pending.Empty()) {
        const ssize_t n =
            ::send(to, pending.bytes.get() + pending.at, pending.end - pending.at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            pending.at += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Step::Failed;
    }
    return Step::Going;
}

} // namespace

std::unique_ptr<SocketRelay> SocketRelay::Start(int fd, std::string& reason)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        reason = socket_io::SystemReason(errno);
        return nullptr;
    }
    UniqueFd outer(pair[0]);
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.IsOpen()) {
        reason = socket_io::SystemReason(errno);
        ::close(pair[1]);
        return nullptr;
    }
    try {
        return std::unique_ptr<SocketRelay>(new SocketRelay(fd, std::move(outer), pair[1], std::move(wake)));
    } catch (...) {
        reason = "no thread for the socket relay";
        ::close(pair[1]);
        return nullptr;
    }
}

SocketRelay::SocketRelay(int fd, UniqueFd outer, int inner, UniqueFd wake)
    : m_fd(fd), m_outer(std::move(outer)), m_inner(inner), m_wake(std::move(wake))
{
    struct stat st;
    if (::fstat(m_inner, &st) == 0) {
        m_innerDevice = st.st_dev;
        m_innerInode = st.st_ino;
    }
    m_thread = std::thread([this] { Run(); });
}

SocketRelay::~SocketRelay()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.Get(), &one, sizeof one);
    m_thread.join();
    struct stat st;
    if (::fstat(m_inner, &st) == 0 && st.st_dev == m_innerDevice && st.st_ino == m_innerInode)
        ::close(m_inner);
}

void SocketRelay::Shut()
{
    ::shutdown(m_outer.Get(), SHUT_RDWR);
}

void SocketRelay::Run()
{
    try {
        Relay();
    } catch (...) { // no memory for the buffers: the library's calls end as at any failure
    }
    ::shutdown(m_outer.Get(), SHUT_RDWR); // the library's calls end now
}

void SocketRelay::Relay()
{
    const int outer = m_outer.Get();
    Pending down(kDownChunk);                  // the socket to the library
    Pending up(kUpChunk);                      // the library to the socket
    bool downPassed = false, upPassed = false; // each way's end passed on
    for (;;) {
        pollfd fds[3] = {{m_fd, 0, 0}, {outer, 0, 0}, {m_wake.Get(), POLLIN, 0}};
        if (down.Empty() && !down.ended)
            fds[0].events |= POLLIN;
        if (!up.Empty())
            fds[0].events |= POLLOUT;
        if (up.Empty() && !up.ended)
            fds[1].events |= POLLIN;
        if (!down.Empty())
            fds[1].events |= POLLOUT;
        // A side nothing is wanted of stays out of the wait: a socket shut down or reset is
        // readable or hung up for ever, and the wait would spin while the other side is slow.
        for (pollfd& p : fds)
            if (p.events == 0)
                p.fd = -1;
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents)
            break;
        // What a shut down or reset socket means is told by its read or write: the data still
        // queued first, then its end or its error.
        const short readable = POLLIN | POLLHUP | POLLERR;
        if (Move(m_fd, outer, down, fds[0].revents & readable) == Step::Failed ||
            Move(outer, m_fd, up, fds[1].revents & readable) == Step::Failed)
            break;
        if (down.ended && down.Empty() && !downPassed) {
            ::shutdown(outer, SHUT_WR);
            downPassed = true;
        }
        if (up.ended && up.Empty() && !upPassed) {
            ::shutdown(m_fd, SHUT_WR);
            upPassed = true;
        }
        if (downPassed && upPassed)
            break;
    }
}

} // namespace pelio
