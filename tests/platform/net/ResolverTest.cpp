#include "platform/net/Resolver.h"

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

InterfaceAddress Iface(const char* name, bool up, bool loopback, const char* address)
{
    return {name, up, loopback, Ip(address)};
}

in_addr Loopback()
{
    return Ip("127.0.0.1");
}

// A port on loopback that nothing listens on: bound once, then released.
std::uint16_t ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = Loopback();
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return address.sin_port;
}

} // namespace

struct LanCase
{
    const char* name;
    const char* host;
    std::vector<InterfaceAddress> interfaces;
    const char* defaultRoute;
    const char* expected;
};

void PrintTo(const LanCase& c, std::ostream* os)
{
    *os << c.name;
}

class LanAddressRule : public ::testing::TestWithParam<LanCase>
{};

TEST_P(LanAddressRule, ChoosesAddress)
{
    const LanCase& c = GetParam();
    EXPECT_EQ(ToDottedDecimal(ChooseLanAddress(Ip(c.host), c.interfaces, c.defaultRoute)), c.expected);
}

const std::vector<InterfaceAddress> kTypical = {Iface("lo", true, true, "127.0.0.1"),
                                                Iface("docker0", true, false, "172.17.0.1"),
                                                Iface("wlan0", true, false, "192.168.1.20")};

INSTANTIATE_TEST_SUITE_P(
    Table, LanAddressRule,
    ::testing::Values(
        LanCase{"NonLoopbackHostAddressKept", "10.0.0.5", kTypical, "wlan0", "10.0.0.5"},
        LanCase{"DefaultRouteInterfaceFirst", "127.0.1.1", kTypical, "wlan0", "192.168.1.20"},
        LanCase{"WholeLoopbackNetCounts", "127.0.0.1", kTypical, "wlan0", "192.168.1.20"},
        LanCase{"NoDefaultRouteTakesFirstUsable", "127.0.1.1", kTypical, "", "172.17.0.1"},
        LanCase{"DefaultRouteInterfaceDownFallsBack",
                "127.0.1.1",
                {Iface("eth0", false, false, "10.1.1.1"), Iface("eth1", true, false, "10.2.2.2")},
                "eth0",
                "10.2.2.2"},
        LanCase{"DownInterfacesSkipped",
                "127.0.1.1",
                {Iface("lo", true, true, "127.0.0.1"), Iface("eth0", false, false, "10.1.1.1")},
                "",
                "127.0.1.1"},
        LanCase{"OnlyLoopbackKeepsHostAddress", "127.0.1.1", {Iface("lo", true, true, "127.0.0.1")}, "", "127.0.1.1"},
        LanCase{"LoopbackAddressOnOtherInterfaceSkipped",
                "127.0.1.1",
                {Iface("dummy0", true, false, "127.5.5.5"), Iface("eth0", true, false, "10.3.3.3")},
                "dummy0",
                "10.3.3.3"},
        LanCase{"FirstAddressOfDefaultInterface",
                "127.0.0.1",
                {Iface("eth1", true, false, "10.9.9.9"), Iface("eth0", true, false, "10.4.4.4"),
                 Iface("eth0", true, false, "10.5.5.5")},
                "eth0",
                "10.4.4.4"},
        LanCase{"NoInterfacesKeepsHostAddress", "127.0.0.1", {}, "eth0", "127.0.0.1"}),
    [](const auto& row) { return std::string(row.param.name); });

struct RouteCase
{
    const char* name;
    const char* text;
    const char* expected;
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultRoute : public ::testing::TestWithParam<RouteCase>
{};

TEST_P(DefaultRoute, FindsInterface)
{
    EXPECT_EQ(DefaultRouteInterface(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultRoute,
    ::testing::Values(RouteCase{"Typical",
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                                "eth0"},
                      RouteCase{"LowestMetricWins",
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                                "eth0"},
                      RouteCase{"RouteNotUpIgnored",
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "eth0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
                                ""},
                      RouteCase{"NoDefaultRoute",
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
                                ""},
                      RouteCase{"MalformedLinesIgnored",
                                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                                "eth9\tzz\n"
                                "eth8\tnothex\t0\t0003\t0\t0\t0\t00000000\n"
                                "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                                "eth0"},
                      RouteCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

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
    EXPECT_TRUE(IsLoopback(*local));
}

TEST(Names, UnresolvableNameGivesNothing)
{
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
        ASSERT_EQ(found.size(), row.family ? 1u : 0u) << row.host;
        if (row.family) {
            EXPECT_EQ(found[0].storage.ss_family, row.family) << row.host;
        }
    }
    const std::vector<ResolvedAddress> v6 = ResolveAddresses("2001:db8::5", 30s);
    ASSERT_EQ(v6.size(), 1u);
    char text[INET6_ADDRSTRLEN] = {};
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
    EXPECT_EQ(*port, htons(25));
    EXPECT_FALSE(ServicePortNet("no-such-service-name").has_value());
}

TEST(Names, OwnHostNameGivesUsableLanAddress)
{
    const std::optional<in_addr> host = ResolveFirstIpv4(*OwnHostName(), 30s);
    ASSERT_TRUE(host.has_value());
    const in_addr lan = LanAddressFor(*host);
    bool hasOther = false;
    for (const InterfaceAddress& entry : SystemInterfaceAddresses())
        hasOther = hasOther || (entry.up && !entry.loopback && !IsLoopback(entry.address));
    EXPECT_EQ(IsLoopback(lan), !hasOther && IsLoopback(*host));
}

TEST(TcpSocket, ExchangesWithPeerAndReceivesAtMost511Bytes)
{
    SmtpPeer peer({SmtpPeer::Send(std::string(1000, 'x')), SmtpPeer::AwaitLine(), SmtpPeer::Send("ok")});
    ASSERT_TRUE(peer.IsListening());
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(Loopback(), htons(peer.Port()), 30s));
    EXPECT_EQ(socket.Receive(30s), std::string(511, 'x'));
    EXPECT_TRUE(socket.Send("line\r\n", 30s));
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    ASSERT_TRUE(peer.WaitForClosedConnections(1, 30s));
    EXPECT_EQ(peer.Received(), std::vector<std::string>{"line\r\n"});
}

TEST(TcpSocket, SilentPeerReceiveTimesOutEmpty)
{
    SmtpPeer peer({});
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(Loopback(), htons(peer.Port()), 30s));
    EXPECT_EQ(socket.Receive(100ms), "");
}

TEST(TcpSocket, ClosedConnectionReceivesEmpty)
{
    SmtpPeer peer({SmtpPeer::Close()});
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect(Loopback(), htons(peer.Port()), 30s));
    EXPECT_EQ(socket.Receive(30s), "");
    EXPECT_EQ(socket.Receive(30s), "");
}

TEST(TcpSocket, RefusedConnectionFails)
{
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect(Loopback(), ClosedPort(), 30s));
}

// A listener whose accept queue is full drops further SYNs, so a connect to it hangs until its
// limit.
class FullListener
{
public:
    FullListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = Loopback();
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 0) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_portNet = address.sin_port;
        for (TcpSocket& filler : m_fillers) {
            filler.Create();
            filler.Connect(Loopback(), m_portNet, 0ms);
        }
    }
    ~FullListener() { ::close(m_fd); }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    std::uint16_t PortNet() const { return m_portNet; }

private:
    int m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t m_portNet = 0;
    std::vector<TcpSocket> m_fillers = std::vector<TcpSocket>(3);
};

TEST(TcpSocket, ConnectTimesOutWhenListenerNeverAnswers)
{
    FullListener full;
    ASSERT_NE(full.PortNet(), 0);
    TcpSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect(Loopback(), full.PortNet(), 300ms));
}

// Cancel() from another thread ends a blocked receive, connect or lookup at once, and every
// later call given the same NetCancel fails at once until Reset().
TEST(NetCancel, EndsBlockedCallsFromAnotherThread)
{
    SmtpPeer silent({});
    FullListener full;
    ASSERT_NE(full.PortNet(), 0);
    ResolverGate gate("held.example");

    const std::pair<const char*, std::function<bool(NetCancel&)>> calls[] = {
        {"receive",
         [&](NetCancel& cancel) {
             TcpSocket socket;
             return socket.Create(&cancel) && socket.Connect(Loopback(), htons(silent.Port()), 60s) &&
                    !socket.Receive(60s).empty();
         }},
        {"connect",
         [&](NetCancel& cancel) {
             TcpSocket socket;
             return socket.Create(&cancel) && socket.Connect(Loopback(), full.PortNet(), 60s);
         }},
        {"lookup", [&](NetCancel& cancel) { return ResolveFirstIpv4("held.example", 60s, &cancel).has_value(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        NetCancel cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(call(cancel));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s); // the call's own limit is 60 s
        canceller.join();
        const auto again = std::chrono::steady_clock::now();
        EXPECT_FALSE(call(cancel));
        EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
    }
    NetCancel reset;
    reset.Cancel();
    reset.Reset();
    TcpSocket socket;
    EXPECT_TRUE(socket.Create(&reset));
}

TEST(TcpSocket, UnopenedSocketRefusesEverything)
{
    TcpSocket socket;
    EXPECT_FALSE(socket.Connect(Loopback(), htons(25), 10ms));
    EXPECT_FALSE(socket.Send("x", 10ms));
    EXPECT_EQ(socket.Receive(10ms), "");
}
