// The RFC 2136 client's bounds: a real BIND 9 behind a scripted peer (DnsProxy) that spoils what
// the client receives. A reply it cannot trust never counts, a truncated one is asked for again
// over TCP, forged datagrams are passed over, and a silent server costs the deadline or, at once,
// the cancel.
#include "dns/DnsUpdateClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ftp/client/DnsServerAddress.h"
#include "platform/net/NetCancel.h"
#include "tests/support/BindServer.h"
#include "tests/support/DnsProxy.h"

using namespace pelio;
using pelio::test::BindServer;
using pelio::test::DnsProxy;
using namespace std::chrono_literals;

namespace {

using Records = std::vector<std::string>;

class DnsUpdateHostile : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_bind = std::make_unique<BindServer>(); }
    static void TearDownTestSuite() { s_bind.reset(); }
    void SetUp() override
    {
        if (!s_bind->IsRunning())
            GTEST_SKIP() << s_bind->WhyNot();
    }

    static DnsUpdateClient Client(const DnsProxy& proxy, const std::string& name, NetCancel* cancel = nullptr)
    {
        const std::optional<DnsServerAddress> server =
            ParseDnsServer("dns://127.0.0.1:" + std::to_string(proxy.Port()) + "/" + name);
        EXPECT_TRUE(server);
        return DnsUpdateClient(server.value_or(DnsServerAddress{}), s_bind->UpdateKey().name,
                               s_bind->UpdateKey().secret, cancel);
    }

    static std::unique_ptr<BindServer> s_bind;
};
std::unique_ptr<BindServer> DnsUpdateHostile::s_bind;

struct SpoiledRow
{
    const char* what;
    DnsProxy::Mode mode;
    bool landed;
    std::string cause;
    bool overTcp;
};

void PrintTo(const SpoiledRow& row, std::ostream* out)
{
    *out << row.what;
}

class SpoiledReply : public DnsUpdateHostile, public ::testing::WithParamInterface<SpoiledRow>
{};

TEST_P(SpoiledReply, CountsOnlyWhatItCanTrust)
{
    DnsProxy proxy(s_bind->Port(), GetParam().mode);
    ASSERT_TRUE(proxy.IsRunning());
    const std::string name = std::string("spoiled-") + GetParam().what + ".pelio.test";
    DnsUpdateClient client = Client(proxy, name);
    const DnsUpdateResult result = client.Publish("198.51.100.40", 20s);
    EXPECT_EQ(result.landed, GetParam().landed) << result.cause;
    EXPECT_EQ(result.cause, GetParam().cause);
    EXPECT_FALSE(result.refusedLogin);
    EXPECT_EQ(result.overTcp, GetParam().overTcp);
    EXPECT_EQ(proxy.TcpRequests() > 0, GetParam().overTcp);
}

INSTANTIATE_TEST_SUITE_P(Modes, SpoiledReply,
                         ::testing::Values(SpoiledRow{"Passed", DnsProxy::Mode::Pass, true, "", false},
                                           SpoiledRow{"Truncated", DnsProxy::Mode::TruncateUdp, true, "", true},
                                           SpoiledRow{"Forged", DnsProxy::Mode::ForgeFirst, true, "", false},
                                           // the server applied these updates, but the client cannot know
                                           SpoiledRow{"Unsigned", DnsProxy::Mode::StripTsig, false,
                                                      "unsigned reply (NOERROR)", false},
                                           SpoiledRow{"BadMac", DnsProxy::Mode::CorruptMac, false,
                                                      "badly signed reply (MAC fails)", false}));

struct SilenceRow
{
    const char* what;
    DnsProxy::Mode mode;
};

void PrintTo(const SilenceRow& row, std::ostream* out)
{
    *out << row.what;
}

class Silence : public DnsUpdateHostile, public ::testing::WithParamInterface<SilenceRow>
{};

TEST_P(Silence, EndsByTheDeadline)
{
    DnsProxy proxy(s_bind->Port(), GetParam().mode);
    ASSERT_TRUE(proxy.IsRunning());
    DnsUpdateClient client = Client(proxy, "silent.pelio.test@pelio.test");
    const auto start = std::chrono::steady_clock::now();
    const DnsUpdateResult result = client.Publish("198.51.100.41", 2s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result.landed);
    EXPECT_EQ(result.cause, "Connection timed out");
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 15s);
    if (GetParam().mode == DnsProxy::Mode::Silent) {
        EXPECT_GE(proxy.UdpRequests(), 2); // sent again after a second of silence
    }
}

TEST_P(Silence, EndsAtOnceOnCancel)
{
    DnsProxy proxy(s_bind->Port(), GetParam().mode);
    ASSERT_TRUE(proxy.IsRunning());
    NetCancel cancel;
    DnsUpdateClient client = Client(proxy, "silent.pelio.test@pelio.test", &cancel);
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const DnsUpdateResult result = client.Publish("198.51.100.42", 60s);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_FALSE(result.landed);
    EXPECT_EQ(result.cause, "Operation canceled");
    EXPECT_LT(took, 20s);
    // a cancelled client fails at once from then on
    EXPECT_EQ(client.Publish("198.51.100.42", 60s).cause, "Operation canceled");
}

INSTANTIATE_TEST_SUITE_P(Transports, Silence,
                         ::testing::Values(SilenceRow{"Udp", DnsProxy::Mode::Silent},
                                           SilenceRow{"Tcp", DnsProxy::Mode::SilentTcp}));

TEST_F(DnsUpdateHostile, AServerThatRefusesTheConnectionFailsAtOnce)
{
    // Nothing listens on the proxy's port once it has gone.
    std::uint16_t port = 0;
    {
        DnsProxy proxy(s_bind->Port(), DnsProxy::Mode::Pass);
        port = proxy.Port();
    }
    const std::optional<DnsServerAddress> server =
        ParseDnsServer("dns://127.0.0.1:" + std::to_string(port) + "/x.pelio.test@pelio.test");
    ASSERT_TRUE(server);
    DnsUpdateClient client(*server, s_bind->UpdateKey().name, s_bind->UpdateKey().secret);
    const auto start = std::chrono::steady_clock::now();
    const DnsUpdateResult result = client.Publish("198.51.100.43", 30s);
    EXPECT_EQ(result.cause, "Connection refused");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

} // namespace
