// The SSH channel's socket relay on a real loopback connection: bytes pass both ways whole and in
// order with each end passed on, a shut or reset socket ends the library's calls at once, and an
// end the library closed itself is never closed again.
#include "platform/net/SocketRelay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

using namespace pelio;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A connected pair of TCP sockets on 127.0.0.1: the client (relayed) and the server's end.
struct TcpPair
{
    UniqueFd client, server;

    TcpPair()
    {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener.Get(), 1) != 0 ||
            ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address); // in progress
        server = UniqueFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

char Pattern(std::uint64_t offset, unsigned salt)
{
    return static_cast<char>(((offset + salt) * 2654435761u) >> 13);
}

// Reads `fd` (blocking or not) until its end or `limit`: the bytes, and whether they follow
// Pattern(·, salt) from 0. Nothing when a read failed.
struct Read
{
    std::uint64_t bytes = 0;
    bool inOrder = true;
    bool ended = false;
};

Read ReadToEnd(int fd, unsigned salt, std::chrono::milliseconds limit = 20s)
{
    Read read;
    char buffer[65536];
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, 100);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) {
            read.ended = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN)
                continue;
            break;
        }
        for (ssize_t i = 0; i < n; ++i, ++read.bytes)
            read.inOrder = read.inOrder && buffer[i] == Pattern(read.bytes, salt);
    }
    return read;
}

// Writes `bytes` of Pattern(·, salt) to `fd` and then ends its sending side.
bool WriteAndEnd(int fd, std::uint64_t bytes, unsigned salt)
{
    char block[65536];
    for (std::uint64_t sent = 0; sent < bytes;) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, bytes - sent));
        for (std::size_t i = 0; i < size; ++i)
            block[i] = Pattern(sent + i, salt);
        const ssize_t n = ::send(fd, block, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        sent += static_cast<std::uint64_t>(n);
    }
    return ::shutdown(fd, SHUT_WR) == 0;
}

TEST(SocketRelay, BytesPassBothWaysInOrderAndEachEndIsPassedOn)
{
    TcpPair tcp;
    ASSERT_TRUE(tcp.server.IsOpen());
    std::string reason;
    const auto relay = SocketRelay::Start(tcp.client.Get(), reason);
    ASSERT_TRUE(relay) << reason;
    constexpr std::uint64_t kDown = 24 << 20, kUp = 3 << 20;
    Read atServer;
    std::thread server([&] {
        std::thread sender([&] { WriteAndEnd(tcp.server.Get(), kDown, 1); });
        atServer = ReadToEnd(tcp.server.Get(), 2);
        sender.join();
    });
    std::thread library([&] { WriteAndEnd(relay->Inner(), kUp, 2); });
    const Read atLibrary = ReadToEnd(relay->Inner(), 1);
    library.join();
    server.join();
    EXPECT_EQ(atLibrary.bytes, kDown);
    EXPECT_TRUE(atLibrary.inOrder);
    EXPECT_TRUE(atLibrary.ended);
    EXPECT_EQ(atServer.bytes, kUp);
    EXPECT_TRUE(atServer.inOrder);
    EXPECT_TRUE(atServer.ended);
}

// The ways the socket's end comes: the channel's own Shut(), the deadline's shutdown of the
// socket, the server's reset. Each ends a read the library is blocked in, at once.
TEST(SocketRelay, AnEndOfTheSocketEndsTheLibrarysWaitAtOnce)
{
    for (const char* end : {"shut", "socket shut down", "reset"}) {
        SCOPED_TRACE(end);
        TcpPair tcp;
        ASSERT_TRUE(tcp.server.IsOpen());
        std::string reason;
        const auto relay = SocketRelay::Start(tcp.client.Get(), reason);
        ASSERT_TRUE(relay) << reason;
        Read atLibrary;
        Clock::time_point endedAt;
        std::thread library([&] {
            atLibrary = ReadToEnd(relay->Inner(), 0, 10s);
            endedAt = Clock::now();
        });
        std::this_thread::sleep_for(100ms);
        const auto start = Clock::now();
        if (std::string(end) == "shut") {
            relay->Shut();
        } else if (std::string(end) == "socket shut down") {
            ::shutdown(tcp.client.Get(), SHUT_RDWR);
        } else {
            const linger reset{1, 0};
            ::setsockopt(tcp.server.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            tcp.server.Reset();
        }
        library.join();
        EXPECT_TRUE(atLibrary.ended);
        EXPECT_LT(endedAt - start, 2s);
    }
}

// libssh closes the descriptor it was handed on some paths: the number, given to another file
// meanwhile, stays that file's.
TEST(SocketRelay, AnEndTheLibraryClosedIsNotClosedAgain)
{
    TcpPair tcp;
    ASSERT_TRUE(tcp.server.IsOpen());
    std::string reason;
    auto relay = SocketRelay::Start(tcp.client.Get(), reason);
    ASSERT_TRUE(relay) << reason;
    const int inner = relay->Inner();
    ASSERT_EQ(::close(inner), 0);
    UniqueFd other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(other.Get(), inner); // the lowest free number
    relay.reset();
    EXPECT_NE(::fcntl(other.Get(), F_GETFD), -1);
}

} // namespace
