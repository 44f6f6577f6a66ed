/*
 * Looks up host names, addresses and services, then opens TCP connections, and checks that a
 * blocked call ends at its time limit or when cancelled. Nothing here depends on a remote host
 * answering: a ResolverGate holds chosen names inside the resolver, and FullListener gives a
 * loopback port whose connects hang. Success is checked by the value returned, while the blocking
 * cases also measure elapsed time against bounds far below the limit that would otherwise apply.
 * Ports travel in network byte order from the listener or htons() through Peer() to Connect().
 */
#include "platform/net/Resolver.h"
#include "platform/net/LanAddress.h"
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "tests/support/ResolverGate.h"
#include "tests/support/SmtpPeer.h"

using namespace pelio;
using pelio::test::ResolverGate;
using pelio::test::SmtpPeer;
using namespace std::chrono_literals;

namespace {

in_addr Ip(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address;
}

in_addr Loopback()
{
    return Ip("127.0.0.1");
}

// The port is stored as it comes, so callers must already have it in network byte order; a host
// order port would be swapped on a little-endian machine.
socket_io::Address Peer(std::uint16_t portNet)
{
    socket_io::Address address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr = Loopback();
    v4->sin_port = portNet;
    address.length = sizeof *v4;
    return address;
}

} // namespace

TEST(Names, OwnHostNameIsNotEmpty)
{
    const std::optional<std::string> name = OwnHostName();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
}

TEST(Names, ResolvesDottedAddressAndLocalhost)
{
    const std::optional<in_addr> dotted = ResolveFirstIpv4("192.0.2.77", 30s);
    ASSERT_TRUE(dotted.has_value());
    EXPECT_EQ(ToDottedDecimal(*dotted), "192.0.2.77");
    const std::optional<in_addr> local = ResolveFirstIpv4("localhost", 30s);
    ASSERT_TRUE(local.has_value());
    // The hosts file decides which loopback address localhost has, so the test does not insist on
    // 127.0.0.1.
    EXPECT_TRUE(IsLoopback(*local));
}

TEST(Names, UnresolvableNameGivesNothing)
{
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_FALSE(ResolveFirstIpv4("no-such-host.invalid", 30s).has_value());
    EXPECT_FALSE(ResolveFirstIpv4("", 30s).has_value());
}

TEST(Names, ResolvesIpv4AndIpv6AddressesAlike)
{
    const struct
    {
        const char* host;
        int family; // of the one address found; 0: none found
    } rows[] = {
        {"192.0.2.77", AF_INET}, {"::1", AF_INET6}, {"2001:db8::5", AF_INET6}, {"no-such-host.invalid", 0}, {"", 0}};
    for (const auto& row : rows) {
        const std::vector<ResolvedAddress> found = ResolveAddresses(row.host, 30s);
        // The family doubles as the expected count: AF_INET6 for "::1" asks for one address, 0 for
        // the empty name asks for none. Being an ASSERT, it also guards the found[0] below.
        ASSERT_EQ(found.size(), row.family ? 1u : 0u) << row.host;
        if (row.family) {
            EXPECT_EQ(found[0].storage.ss_family, row.family) << row.host;
        }
    }
    const std::vector<ResolvedAddress> v6 = ResolveAddresses("2001:db8::5", 30s);
    ASSERT_EQ(v6.size(), 1u);
    char text[INET6_ADDRSTRLEN] = {};
    // Turning the bytes back into text proves the whole address survived, which the family check
    // above does not.
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&v6[0].storage)->sin6_addr, text, sizeof text);
    EXPECT_STREQ(text, "2001:db8::5");
    EXPECT_FALSE(ResolveAddresses("localhost", 30s).empty());
}

TEST(Names, LookupThatDoesNotAnswerEndsAtItsTimeLimit)
{
    ResolverGate gate("slow.example");
    EXPECT_TRUE(ResolveAddresses("slow.example", 100ms).empty());
    EXPECT_FALSE(ResolveFirstIpv4("slow.example", 100ms).has_value());
    EXPECT_TRUE(gate.WaitEntered(2));                          // both were still held by the resolver when they gave up
    EXPECT_FALSE(ResolveAddresses("192.0.2.77", 30s).empty()); // other names go on as usual
}

TEST(Names, MailServicePortInNetworkOrder)
{
    const std::optional<std::uint16_t> port = ServicePortNet("mail");
    ASSERT_TRUE(port.has_value()) << "/etc/services names no \"mail\" service";
    // Port 25 is 0x0019, which a little-endian machine holds in network order as 0x1900, or 6400.
    EXPECT_EQ(*port, htons(25));
    EXPECT_FALSE(ServicePortNet("no-such-service-name").has_value());
}

// A listener whose accept queue is full drops further SYNs, so a connect to it hangs until its
// limit.
class FullListener
{
public:
    // When bind or listen fails the port stays 0, which is what the tests assert against before
    // using the listener.
    FullListener()
    {
        // The port is left at 0, so the kernel picks a free one and getsockname has to read it
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = Loopback();
        socklen_t length = sizeof address;
        if (::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd.Get(), 0) != 0)
            return;
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_portNet = address.sin_port;
        // With a backlog of 0 Linux still queues one connection, so three fillers are more than
        // the queue takes.
        for (socket_io::Fd& filler : m_fillers) {
            std::string reason;
            filler = socket_io::OpenStream(AF_INET, reason);
            // The deadline is the present moment, because waiting for a handshake the full queue
            // will not complete would stall the constructor.
            socket_io::Connect(filler.Get(), Peer(m_portNet), socket_io::Clock::now(), reason);
        }
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::uint16_t PortNet() const { return m_portNet; }

private:
    socket_io::Fd m_fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t m_portNet = 0;
    std::vector<socket_io::Fd> m_fillers = std::vector<socket_io::Fd>(3);
};

TEST(Socket, ConnectTimesOutWhenListenerNeverAnswers)
{
    FullListener full;
    ASSERT_NE(full.PortNet(), 0);
    std::string reason;
    const auto start = socket_io::Clock::now();
    const socket_io::Fd fd = socket_io::OpenStream(AF_INET, reason);
    ASSERT_TRUE(fd.IsOpen()) << reason;
    EXPECT_FALSE(socket_io::Connect(fd.Get(), Peer(full.PortNet()), start + 300ms, reason));
    EXPECT_EQ(reason, socket_io::SystemReason(ETIMEDOUT));
    // The bound is loose for a busy machine, yet far below the two minutes or so for which Linux
    // by default keeps resending a SYN.
    EXPECT_LT(socket_io::Clock::now() - start, 10s);
}

// A socket whose user armed the cancel with its shutdown: Cancel() from another thread ends a
// blocked receive, connect or lookup at once, and every later call given the same NetCancel fails
// at once until Reset().
TEST(NetCancel, EndsBlockedCallsFromAnotherThread)
{
    SmtpPeer silent({});
    FullListener full;
    ASSERT_NE(full.PortNet(), 0);
    ResolverGate gate("held.example");

    // The call with a socket connected to `portNet`: false when cancelled, as a failure.
    auto exchange = [](NetCancel& cancel, std::uint16_t portNet, bool receive) {
        std::string reason;
        const socket_io::Fd fd = socket_io::OpenStream(AF_INET, reason);
        // Watching starts before the connect, so that a cancel during either the connect or the
        // receive finds this socket.
        NetCancel::Watch watch(&cancel, fd.Get());
        const auto deadline = socket_io::Clock::now() + 60s;
        bool done = socket_io::Connect(fd.Get(), Peer(portNet), deadline, reason, [&] { return cancel.IsCancelled(); });
        char byte = 0;
        // Both an end of stream (0) and an error (negative) count as not done, so it does not
        // matter which of them the shutdown causes.
        if (done && receive)
            done = socket_io::ReceiveSome(fd.Get(), &byte, 1, deadline, reason) > 0;
        // Released while the descriptor is still open, so a later Cancel() cannot act on a number
        // that has been given to another file.
        watch.Release();
        return done;
    };
    const std::pair<const char*, std::function<bool(NetCancel&)>> calls[] = {
        {"receive", [&](NetCancel& cancel) { return exchange(cancel, htons(silent.Port()), true); }},
        {"connect", [&](NetCancel& cancel) { return exchange(cancel, full.PortNet(), false); }},
        {"lookup", [&](NetCancel& cancel) { return ResolveFirstIpv4("held.example", 60s, &cancel).has_value(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        NetCancel cancel;
        std::thread canceller([&] {
            // The pause gives the call time to block first, so that the cancel has a wait to
            // interrupt.
            std::this_thread::sleep_for(300ms);
            cancel.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(call(cancel));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s); // the call's own limit is 60 s
        // After the join Cancel() has certainly run, so the second call starts with the cancel
        // already set.
        canceller.join();
        const auto again = std::chrono::steady_clock::now();
        EXPECT_FALSE(call(cancel));
        EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
    }
    NetCancel reset;
    reset.Cancel();
    reset.Reset();
    EXPECT_FALSE(reset.IsCancelled());
    EXPECT_TRUE(ResolveFirstIpv4("192.0.2.77", 30s, &reset).has_value());
}
