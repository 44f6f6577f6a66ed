// The network-change watcher: its message filter as a table, and real changes of the addresses
// of the loopback interface in a network namespace of the test's own (as root; skipped where that
// is not permitted).
#include "trace/NetworkChangeWatcher.h"

#include <sys/socket.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/PrivateNetwork.h"

using namespace pelio;
using namespace std::chrono_literals;

namespace {

// One netlink message of `type`; route messages carry an rtmsg with `dstLen` and `table`.
std::vector<std::byte> Message(std::uint16_t type, unsigned char dstLen = 0, unsigned char table = RT_TABLE_MAIN)
{
    const bool route = type == RTM_NEWROUTE || type == RTM_DELROUTE;
    const std::size_t length = NLMSG_LENGTH(route ? sizeof(rtmsg) : sizeof(ifaddrmsg));
    std::vector<std::byte> bytes(NLMSG_ALIGN(length));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(length);
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    if (route) {
        rtmsg body{};
        body.rtm_family = AF_INET;
        body.rtm_dst_len = dstLen;
        body.rtm_table = table;
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    }
    return bytes;
}

// An address message for the IPv4 address `last` (127.0.0.<last>/32 on interface 1), with
// `flags` in IFA_FLAGS and the lifetimes `valid` in IFA_CACHEINFO.
std::vector<std::byte> AddressMessage(std::uint16_t type, unsigned char last, std::uint32_t flags = 0,
                                      std::uint32_t valid = 100)
{
    const unsigned char address[4] = {127, 0, 0, last};
    ifa_cacheinfo lifetimes{};
    lifetimes.ifa_valid = valid;
    lifetimes.ifa_prefered = valid;
    std::vector<std::byte> bytes(NLMSG_SPACE(sizeof(ifaddrmsg)));
    auto attribute = [&](std::uint16_t kind, const void* payload, std::size_t size) {
        rtattr head{};
        head.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        head.rta_type = kind;
        const std::size_t at = bytes.size();
        bytes.resize(at + RTA_SPACE(size));
        std::memcpy(bytes.data() + at, &head, sizeof head);
        std::memcpy(bytes.data() + at + RTA_LENGTH(0), payload, size);
    };
    attribute(IFA_ADDRESS, address, sizeof address);
    attribute(IFA_LOCAL, address, sizeof address);
    attribute(IFA_FLAGS, &flags, sizeof flags);
    attribute(IFA_CACHEINFO, &lifetimes, sizeof lifetimes);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    ifaddrmsg body{};
    body.ifa_family = AF_INET;
    body.ifa_prefixlen = 32;
    body.ifa_index = 1;
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    return bytes;
}

std::vector<std::byte> Join(std::initializer_list<std::vector<std::byte>> parts)
{
    std::vector<std::byte> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

TEST(NetworkChangeWatcher, AddressChangesAndDefaultRouteChangesCount)
{
    struct Case
    {
        const char* name;
        std::vector<std::byte> messages;
        bool relevant;
    };
    std::vector<std::byte> truncated = Message(RTM_NEWADDR);
    truncated.resize(sizeof(nlmsghdr) - 1);
    std::vector<std::byte> overlong = Message(RTM_NEWADDR);
    overlong[0] = std::byte{0xff}; // a length beyond the buffer
    const Case cases[] = {
        {"new address", Message(RTM_NEWADDR), true},
        {"address removed", Message(RTM_DELADDR), true},
        {"new default route", Message(RTM_NEWROUTE, 0), true},
        {"default route removed", Message(RTM_DELROUTE, 0), true},
        {"route to a network", Message(RTM_NEWROUTE, 24), false},
        {"local-table route of a new address", Message(RTM_NEWROUTE, 0, RT_TABLE_LOCAL), false},
        {"link message", Message(RTM_NEWLINK), false},
        {"address after other messages", Join({Message(RTM_NEWROUTE, 32), Message(RTM_NEWADDR)}), true},
        {"empty", {}, false},
        {"truncated header", truncated, false},
        {"length beyond the buffer", overlong, false},
    };
    for (const Case& c : cases) {
        NetworkChangeWatcher::KnownAddresses known;
        EXPECT_EQ(NetworkChangeWatcher::IsRelevantChange(c.messages, known), c.relevant) << c.name;
    }
}

// An address already known, with only its lifetimes new, is no change; its flags or its removal are.
TEST(NetworkChangeWatcher, ALifetimeRefreshOfAKnownAddressIsNoChange)
{
    struct Step
    {
        const char* name;
        std::vector<std::byte> messages;
        bool relevant;
    };
    const Step steps[] = {
        {"first seen", AddressMessage(RTM_NEWADDR, 7), true},
        {"lifetimes renewed", AddressMessage(RTM_NEWADDR, 7, 0, 200), false},
        {"renewed again in one buffer", Join({AddressMessage(RTM_NEWADDR, 7, 0, 300), Message(RTM_NEWLINK)}), false},
        {"another address", AddressMessage(RTM_NEWADDR, 8), true},
        {"flags changed", AddressMessage(RTM_NEWADDR, 7, IFA_F_DEPRECATED), true},
        {"same flags again", AddressMessage(RTM_NEWADDR, 7, IFA_F_DEPRECATED, 50), false},
        {"removed", AddressMessage(RTM_DELADDR, 7), true},
        {"back", AddressMessage(RTM_NEWADDR, 7), true},
        {"a renewal beside a new default route", Join({AddressMessage(RTM_NEWADDR, 8), Message(RTM_NEWROUTE, 0)}),
         true},
    };
    NetworkChangeWatcher::KnownAddresses known;
    for (const Step& step : steps)
        EXPECT_EQ(NetworkChangeWatcher::IsRelevantChange(step.messages, known), step.relevant) << step.name;
}

TEST(NetworkChangeWatcher, StopEndsAnIdleWatcherPromptly)
{
    auto watcher = std::make_unique<NetworkChangeWatcher>();
    if (!watcher->Start([] {}))
        GTEST_SKIP() << "no netlink route socket here";
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    watcher->Stop();
    watcher.reset(); // joins the thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// An address added and removed at once is one change, reported once it has been quiet for a
// moment, well within the merge window.
TEST(NetworkChangeWatcher, ChangesInABurstAskOnceWhenQuiet)
{
    if (!test::EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> firstCallMs{-1};
    NetworkChangeWatcher watcher;
    std::chrono::steady_clock::time_point start;
    if (!watcher.Start([&] {
            if (calls++ == 0)
                firstCallMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
        }))
        GTEST_SKIP() << "no netlink route socket here";
    std::this_thread::sleep_for(200ms); // the dump of the known addresses
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::ChangeLoopbackAddress("add", "127.0.0.77/32"));
    ASSERT_TRUE(test::ChangeLoopbackAddress("del", "127.0.0.77/32"));

    std::this_thread::sleep_for(2500ms); // the merge (at most 1 s) and ample slack for a busy machine
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(firstCallMs.load(), 100);
    EXPECT_LT(firstCallMs.load(), 2000);
}

// Renewing the lifetimes of an address the watcher knows (from its start, or from a change it saw)
// asks for nothing.
TEST(NetworkChangeWatcher, RenewedLifetimesAskForNoLookup)
{
    if (!test::EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    ASSERT_TRUE(test::ChangeLoopbackAddress("add", "127.0.0.78/32 valid_lft 600 preferred_lft 600"));
    std::atomic<int> calls{0};
    NetworkChangeWatcher watcher;
    if (!watcher.Start([&] { ++calls; }))
        GTEST_SKIP() << "no netlink route socket here";
    std::this_thread::sleep_for(200ms); // the dump of the known addresses

    ASSERT_TRUE(test::ChangeLoopbackAddress("change", "127.0.0.78/32 valid_lft 500 preferred_lft 500"));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(calls.load(), 0); // known from the start

    ASSERT_TRUE(test::ChangeLoopbackAddress("add", "127.0.0.79/32 valid_lft 600 preferred_lft 600"));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(calls.load(), 1);
    ASSERT_TRUE(test::ChangeLoopbackAddress("change", "127.0.0.79/32 valid_lft 400 preferred_lft 400"));
    ASSERT_TRUE(test::ChangeLoopbackAddress("change", "127.0.0.78/32 valid_lft 300 preferred_lft 300"));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(calls.load(), 1); // known from the change it saw
}
