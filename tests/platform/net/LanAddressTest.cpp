/*
 * Checks how the address to show to the local network is picked, and how the default route's
 * interface is read from a routing table. Both rules run as tables of rows on made-up input, so
 * their results don't depend on the machine. The last test puts the real host name, interfaces and
 * routes through the same choice and works out what to expect from the interface list itself.
 */
#include "platform/net/LanAddress.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/net/Resolver.h"

using namespace pelio;
using namespace std::chrono_literals;

namespace {

// Takes a valid dotted literal, as the result of inet_pton is not looked at; the address comes
// back in network byte order.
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

} // namespace

struct LanCase
{
    const char* name;
    const char* host;
    std::vector<InterfaceAddress> interfaces;
    // Name of the interface that carries the default route; "" stands for no such route.
    const char* defaultRoute;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of LanCase;
// a failing row then shows its name instead of raw bytes.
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
    // Tab-separated text in the layout of Linux's /proc/net/route, header line included.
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

TEST(LanAddress, OwnHostNameGivesUsableLanAddress)
{
    const std::optional<in_addr> host = ResolveFirstIpv4(*OwnHostName(), 30s);
    ASSERT_TRUE(host.has_value());
    const in_addr lan = LanAddressFor(*host);
    bool hasOther = false;
    for (const InterfaceAddress& entry : SystemInterfaceAddresses())
        hasOther = hasOther || (entry.up && !entry.loopback && !IsLoopback(entry.address));
    EXPECT_EQ(IsLoopback(lan), !hasOther && IsLoopback(*host));
}
