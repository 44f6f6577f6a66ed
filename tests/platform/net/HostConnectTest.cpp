// The one resolve-then-connect: its outcomes and the lines a caller logs at each step, and one
// deadline that the name lookup counts against too.
#include "platform/net/HostConnect.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/SmtpPeer.h"

using namespace pelio;
using pelio::test::SmtpPeer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The name `slow` answers as `as` after `delay`, as a slow resolver would.
class SlowName
{
public:
    SlowName(std::string slow, std::string as, std::chrono::milliseconds delay)
    {
        SetResolveHookForTesting([=](std::string& host) {
            if (host != slow)
                return;
            std::this_thread::sleep_for(delay);
            host = as;
        });
    }
    ~SlowName() { SetResolveHookForTesting({}); }
    SlowName(const SlowName&) = delete;
    SlowName& operator=(const SlowName&) = delete;
};

// A listener whose accept queue is full: a connect to it hangs until its deadline.
class FullListener
{
public:
    FullListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd.Get(), 0) != 0 || ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length))
            return;
        m_port = ntohs(address.sin_port);
        socket_io::Address peer;
        std::memcpy(&peer.storage, &address, sizeof address);
        peer.length = sizeof address;
        for (socket_io::Fd& filler : m_fillers) {
            std::string reason;
            filler = socket_io::OpenStream(AF_INET, reason);
            socket_io::Connect(filler.Get(), peer, Clock::now(), reason);
        }
    }
    std::uint16_t Port() const { return m_port; }

private:
    socket_io::Fd m_fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t m_port = 0;
    std::vector<socket_io::Fd> m_fillers = std::vector<socket_io::Fd>(3);
};

struct ConnectCase
{
    const char* name;
    std::string host;
    enum class Port
    {
        Listening,
        Closed
    } port;
    bool connects;
    ConnectStep failedAt;
    std::string reason;
    std::vector<ConnectStep> steps; // as the caller is told of them
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostConnectTable : public ::testing::TestWithParam<ConnectCase>
{};

TEST_P(HostConnectTable, ConnectsOrSaysWhereAndWhyItFailed)
{
    const ConnectCase& c = GetParam();
    SmtpPeer v4({});
    SmtpPeer v6({}, SmtpPeer::Loopback::V6);
    if (c.host == "::1" && !v6.IsListening())
        GTEST_SKIP() << "no IPv6 loopback here";
    const std::uint16_t port = c.port == ConnectCase::Port::Closed ? test::FreeLoopbackPort()
                               : c.host == "::1"                   ? v6.Port()
                                                                   : v4.Port();
    std::vector<ConnectStep> steps;
    const HostConnection connection =
        ConnectHost(c.host, port, Clock::now() + 20s, nullptr, [&](ConnectStep step) { steps.push_back(step); });
    EXPECT_EQ(connection.fd.IsOpen(), c.connects) << connection.reason;
    EXPECT_EQ(steps, c.steps);
    if (c.connects) {
        EXPECT_EQ(connection.reason, "");
        const SmtpPeer& peer = c.host == "::1" ? v6 : v4;
        for (const auto until = Clock::now() + 10s; peer.Connections() == 0 && Clock::now() < until;)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(peer.Connections(), 1); // the peer of that port took it
    } else {
        EXPECT_EQ(connection.failedAt, c.failedAt);
        EXPECT_EQ(connection.reason, c.reason);
    }
}

using Step = ConnectStep;
using Port = ConnectCase::Port;
const std::vector<ConnectStep> kAllSteps = {Step::Resolve, Step::Socket, Step::Connect};

INSTANTIATE_TEST_SUITE_P(
    Table, HostConnectTable,
    ::testing::Values(ConnectCase{"Ipv4Address", "127.0.0.1", Port::Listening, true, Step::Resolve, "", kAllSteps},
                      ConnectCase{"Ipv6Literal", "::1", Port::Listening, true, Step::Resolve, "", kAllSteps},
                      ConnectCase{"Name", "localhost", Port::Listening, true, Step::Resolve, "", kAllSteps},
                      ConnectCase{"RefusedPort", "127.0.0.1", Port::Closed, false, Step::Connect, "Connection refused",
                                  kAllSteps},
                      ConnectCase{"UnknownName",
                                  "no-such-host.invalid",
                                  Port::Listening,
                                  false,
                                  Step::Resolve,
                                  "Name or service not known",
                                  {Step::Resolve}}),
    [](const auto& row) { return std::string(row.param.name); });

// A lookup that takes most of the time leaves the connect only the rest: a server that never
// accepts costs the one deadline, not the lookup's time and then a deadline more.
TEST(HostConnect, TheNameLookupCountsAgainstTheOneDeadline)
{
    FullListener full;
    ASSERT_NE(full.Port(), 0);
    const SlowName slow("slow.test", "127.0.0.1", 2s);
    std::vector<ConnectStep> steps;
    const auto deadline = Clock::now() + 3s;
    const HostConnection connection =
        ConnectHost("slow.test", full.Port(), deadline, nullptr, [&](ConnectStep step) { steps.push_back(step); });
    EXPECT_FALSE(connection.fd.IsOpen());
    EXPECT_EQ(steps, kAllSteps); // the lookup answered within the deadline, and the connect began
    EXPECT_EQ(connection.failedAt, ConnectStep::Connect);
    EXPECT_EQ(connection.reason, socket_io::SystemReason(ETIMEDOUT));
    EXPECT_LT(Clock::now() - deadline, 1s); // given 3 s after the lookup, it would end 2 s late
}

// A cancel from another thread ends a connect that waits on a server that never accepts, at
// once, as cancelled; and a cancel that came first leaves nothing to begin.
TEST(HostConnect, ACancelEndsItAtOnce)
{
    FullListener full;
    ASSERT_NE(full.Port(), 0);
    NetCancel cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel.Cancel();
    });
    const auto start = Clock::now();
    HostConnection connection = ConnectHost("127.0.0.1", full.Port(), start + 60s, &cancel);
    canceller.join();
    EXPECT_FALSE(connection.fd.IsOpen());
    EXPECT_EQ(connection.failedAt, ConnectStep::Connect);
    EXPECT_EQ(connection.reason, socket_io::SystemReason(ECANCELED));
    EXPECT_LT(Clock::now() - start, 30s); // its own deadline is 60 s

    std::vector<ConnectStep> steps;
    connection = ConnectHost("127.0.0.1", full.Port(), Clock::now() + 60s, &cancel,
                             [&](ConnectStep step) { steps.push_back(step); });
    EXPECT_FALSE(connection.fd.IsOpen());
    EXPECT_EQ(steps, std::vector<ConnectStep>{ConnectStep::Resolve});
    EXPECT_EQ(connection.reason, socket_io::SystemReason(ECANCELED));
}

} // namespace
