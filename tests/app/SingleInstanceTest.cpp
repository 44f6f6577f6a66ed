// Where the one-copy lock and socket live, and the requests' datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/SingleInstance.h"

using namespace pelio;

namespace {

// The lock is always the store's own, whatever the environment; the socket goes to the runtime
// folder first, with the store's folder after it.
TEST(SingleInstanceTest, TheLockLivesBesideTheStoreAndTheSocketInTheRuntimeFolderFirst)
{
    const InstancePaths a = InstancePathsFor("/home/a/.config", "/run/user/1000");
    const InstancePaths b = InstancePathsFor("/home/b/.config", "/run/user/1000");
    EXPECT_EQ(a.storeFolder, "/home/a/.config/Tolvarin");
    EXPECT_EQ(a.lock, "/home/a/.config/Tolvarin/pelio.lock");
    EXPECT_EQ(InstancePathsFor("/home/a/.config", "").lock, a.lock); // the same without a runtime folder
    ASSERT_EQ(a.sockets.size(), 2u);
    EXPECT_TRUE(a.sockets[0].starts_with("/run/user/1000/pelio-")) << a.sockets[0];
    EXPECT_TRUE(a.sockets[0].ends_with(".sock"));
    EXPECT_EQ(a.sockets[1], "/home/a/.config/Tolvarin/pelio.sock");
    ASSERT_EQ(b.sockets.size(), 2u);
    EXPECT_NE(a.sockets[0], b.sockets[0]);                                               // another home, another copy
    EXPECT_EQ(InstancePathsFor("/home/a/.config", "/run/user/1000").sockets, a.sockets); // stable
}

TEST(SingleInstanceTest, WithoutARuntimeFolderTheStoresFolderHoldsTheSocket)
{
    const InstancePaths paths = InstancePathsFor("/home/a/.config", "");
    EXPECT_EQ(paths.sockets, std::vector<std::string>{"/home/a/.config/Tolvarin/pelio.sock"});
}

TEST(SingleInstanceTest, APlaceTooLongForASocketIsLeftOutAndNoHomeGivesNothing)
{
    const std::string deep = "/" + std::string(120, 'x');
    const InstancePaths longRuntime = InstancePathsFor("/home/a/.config", deep);
    EXPECT_EQ(longRuntime.sockets, std::vector<std::string>{"/home/a/.config/Tolvarin/pelio.sock"});
    const InstancePaths longHome = InstancePathsFor(deep, "/run/user/1000");
    EXPECT_EQ(longHome.lock, deep + "/Tolvarin/pelio.lock"); // a lock has no such limit
    ASSERT_EQ(longHome.sockets.size(), 1u);
    EXPECT_TRUE(longHome.sockets[0].starts_with("/run/user/1000/"));
    EXPECT_TRUE(InstancePathsFor(deep, deep).sockets.empty());
    const InstancePaths none = InstancePathsFor("", "/run/user/1000");
    EXPECT_EQ(none.lock, "");
    EXPECT_TRUE(none.sockets.empty());
}

TEST(SingleInstanceTest, OnlyTheRequestsAreRead)
{
    for (const InstanceRequest request : {InstanceRequest::Show, InstanceRequest::Reload, InstanceRequest::Publish,
                                          InstanceRequest::Unpublish, InstanceRequest::Status})
        EXPECT_EQ(ParseInstanceRequest(InstanceRequestText(request)), request);
    for (const char* other : {"", "Show", "show\n", "reload ", "quit", "status\t", "publish unpublish"})
        EXPECT_FALSE(ParseInstanceRequest(other)) << other;
}

} // namespace
