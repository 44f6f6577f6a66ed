// The benchmarks' packet delay: the round trip it adds on lo holds within a few milliseconds,
// idle and beside a bulk stream, the stream's bytes come through whole and in order, and a zero
// round trip takes the delay away. As root in a network namespace of the test's own.
#include "bench/PacketDelay.h"
#include "platform/net/UniqueFd.h"
#include "tests/support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelio::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSlack = 4ms; // what the queue's thread may add on a busy machine

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A TCP listener on 127.0.0.1 whose every connection is served by `serve` on a thread of its own.
class LoopbackServer
{
public:
    template <typename Serve> explicit LoopbackServer(Serve serve)
    {
        m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener.Get(), 4) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve] {
            for (;;) {
                UniqueFd peer(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!peer.IsOpen())
                    return;
                m_served.emplace_back([serve, fd = std::make_shared<UniqueFd>(std::move(peer))] { serve(fd->Get()); });
            }
        });
    }
    ~LoopbackServer()
    {
        ::shutdown(m_listener.Get(), SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& t : m_served)
            t.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // A connection to it, Nagle off, every wait bounded; not open on failure.
    UniqueFd Connect() const
    {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        const timeval wait{10, 0};
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
        return fd;
    }

private:
    UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::vector<std::thread> m_served;
};

void Echo(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char byte = 0;
    while (::recv(fd, &byte, 1, 0) == 1 && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
    }
}

// The byte at `offset` of the bulk stream: a position the receiver can check.
char StreamByte(std::uint64_t offset)
{
    return static_cast<char>((offset * 2654435761u) >> 11);
}

// Round trips of one byte to the echo and back: each one's time, or none when one failed.
std::vector<Clock::duration> PingPong(int fd, int count)
{
    std::vector<Clock::duration> times;
    for (int i = 0; i < count; ++i) {
        char byte = static_cast<char>(i);
        const auto start = Clock::now();
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &byte, 1, 0) != 1 || byte != static_cast<char>(i))
            return {};
        times.push_back(Clock::now() - start);
    }
    std::sort(times.begin(), times.end());
    return times;
}

class PacketDelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !test::EnterPrivateNetwork())
            GTEST_SKIP() << "needs root for a network namespace of its own";
        m_delay = std::make_unique<PacketDelay>();
        std::string why;
        if (!m_delay->IsRunning() || !m_delay->SetRoundTrip(10ms, why))
            GTEST_SKIP() << "no packet delay here: " << (m_delay->IsRunning() ? why : m_delay->Why());
    }

    void SetRoundTrip(Clock::duration roundTrip)
    {
        std::string why;
        ASSERT_TRUE(m_delay->SetRoundTrip(std::chrono::duration_cast<std::chrono::microseconds>(roundTrip), why))
            << why;
    }

    std::unique_ptr<PacketDelay> m_delay;
};

// Every round trip takes what was set and never less; none that was taken away remains.
TEST_F(PacketDelayTest, RoundTripHoldsWhatWasSet)
{
    LoopbackServer echo(Echo);
    for (const auto roundTrip : {20ms, 5ms, 100ms, 0ms}) {
        SCOPED_TRACE("round trip " + std::to_string(roundTrip.count()) + " ms");
        SetRoundTrip(roundTrip);
        // The quickest of a few: a loaded machine only ever adds to a round trip, so the fastest
        // shows what the delay itself adds, and every one shows it never takes away.
        Clock::duration connected = Clock::duration::max();
        UniqueFd fd;
        for (int i = 0; i < 3; ++i) {
            const auto connectStart = Clock::now();
            fd = echo.Connect();
            connected = std::min(connected, Clock::now() - connectStart);
            ASSERT_TRUE(fd.IsOpen());
        }
        const std::vector<Clock::duration> times = PingPong(fd.Get(), 15);
        ASSERT_FALSE(times.empty());
        EXPECT_GE(Ms(times.front()), Ms(roundTrip) - 0.5);
        EXPECT_LE(Ms(times.front()), Ms(roundTrip + kSlack));
        EXPECT_GE(Ms(connected), Ms(roundTrip) - 0.5); // SYN there, SYN-ACK back
        EXPECT_LE(Ms(connected), Ms(roundTrip + 2 * kSlack));
    }
}

// Beside a bulk stream the round trip holds, and the stream comes through whole and in order.
TEST_F(PacketDelayTest, BulkStreamKeepsOrderAndRoundTrip)
{
    constexpr std::uint64_t kBytes = 32 << 20;
    constexpr auto kRoundTrip = 20ms;
    SetRoundTrip(kRoundTrip);
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> inOrder{true};
    LoopbackServer sink([&](int fd) {
        std::vector<char> buffer(1 << 16);
        std::uint64_t offset = 0;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i, ++offset)
                if (buffer[i] != StreamByte(offset))
                    inOrder = false;
            received = offset;
        }
    });
    LoopbackServer echo(Echo);
    const UniqueFd stream = sink.Connect();
    const UniqueFd ping = echo.Connect();
    ASSERT_TRUE(stream.IsOpen() && ping.IsOpen());
    std::thread sender([&] {
        std::vector<char> block(1 << 16);
        for (std::uint64_t sent = 0; sent < kBytes;) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = StreamByte(sent + i);
            const ssize_t n = ::send(stream.Get(), block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::uint64_t>(n); // a short send: the next block starts where it ended
        }
        ::shutdown(stream.Get(), SHUT_WR);
    });
    std::this_thread::sleep_for(100ms); // the stream under way
    const std::vector<Clock::duration> times = PingPong(ping.Get(), 15);
    sender.join();
    for (int i = 0; i < 500 && received < kBytes; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(times.empty());
    EXPECT_GE(Ms(times.front()), Ms(kRoundTrip) - 0.5);
    EXPECT_LE(Ms(times[times.size() / 2]), Ms(kRoundTrip + kSlack));
    EXPECT_EQ(received.load(), kBytes);
    EXPECT_TRUE(inOrder.load());
    EXPECT_GT(m_delay->Packets(), 0u);
}

} // namespace
} // namespace pelio::bench
