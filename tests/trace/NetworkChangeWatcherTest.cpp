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
    for (const Case& c : cases)
        EXPECT_EQ(CNetworkChangeWatcher::IsRelevantChange(c.messages), c.relevant) << c.name;
}

TEST(NetworkChangeWatcher, StopEndsAnIdleWatcherPromptly)
{
    auto watcher = std::make_unique<CNetworkChangeWatcher>();
    if (!watcher->Start([] {}))
        GTEST_SKIP() << "no netlink route socket here";
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    watcher->Stop();
    watcher.reset(); // joins the thread
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// An address added and removed at once is one change, reported once its merge window has passed
// and well within 2 s.
TEST(NetworkChangeWatcher, ChangesWithinASecondAskOnce)
{
    if (!test::EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> firstCallMs{-1};
    CNetworkChangeWatcher watcher;
    const auto start = std::chrono::steady_clock::now();
    if (!watcher.Start([&] {
            if (calls++ == 0)
                firstCallMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
        }))
        GTEST_SKIP() << "no netlink route socket here";
    ASSERT_TRUE(test::ChangeLoopbackAddress("add", "127.0.0.77/32"));
    ASSERT_TRUE(test::ChangeLoopbackAddress("del", "127.0.0.77/32"));

    std::this_thread::sleep_for(3500ms); // the window (1 s) and ample slack for a busy machine
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(firstCallMs.load(), 900);
    EXPECT_LT(firstCallMs.load(), 3000);
}
