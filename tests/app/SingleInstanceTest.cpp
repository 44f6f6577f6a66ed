// Where the one-copy lock and socket live, and the requests' datagrams.
#include <gtest/gtest.h>

#include <string>

#include "app/SingleInstance.h"

using namespace pelio;

namespace {

// Checks how the lock and socket paths are derived from a store's home and a runtime folder, and
// which datagram texts count as requests. Paths must differ between homes yet repeat for the same
// one, otherwise two copies could not meet. An empty socket path is the answer when no usable path
// exists.
TEST(SingleInstanceTest, TheRuntimeFolderHoldsOnePairOfFilesPerStore)
{
    const InstancePaths a = InstancePathsFor("/home/a/.config", "/run/user/1000");
    const InstancePaths b = InstancePathsFor("/home/b/.config", "/run/user/1000");
    EXPECT_EQ(a.folder, "/run/user/1000");
    EXPECT_TRUE(a.socket.starts_with("/run/user/1000/pelio-")) << a.socket;
    EXPECT_TRUE(a.socket.ends_with(".sock"));
    // The 5 is the length of ".sock", so both files must share one stem.
    EXPECT_EQ(a.lock, a.socket.substr(0, a.socket.size() - 5) + ".lock");
    EXPECT_NE(a.socket, b.socket);                                                     // another home, another copy
    EXPECT_EQ(InstancePathsFor("/home/a/.config", "/run/user/1000").socket, a.socket); // stable
}

TEST(SingleInstanceTest, WithoutARuntimeFolderTheStoresFolderHoldsThem)
{
    const InstancePaths paths = InstancePathsFor("/home/a/.config", "");
    EXPECT_EQ(paths.folder, "/home/a/.config/Tolvarin");
    EXPECT_EQ(paths.socket, "/home/a/.config/Tolvarin/pelio.sock");
    EXPECT_EQ(paths.lock, "/home/a/.config/Tolvarin/pelio.lock");
}

TEST(SingleInstanceTest, ASocketPathTooLongOrNoHomeGivesNoFiles)
{
    // The 121-character home alone exceeds the 108 bytes Linux gives a Unix socket address.
    EXPECT_EQ(InstancePathsFor("/" + std::string(120, 'x'), "").socket, "");
    EXPECT_EQ(InstancePathsFor("", "/run/user/1000").socket, "");
}

TEST(SingleInstanceTest, OnlyTheTwoRequestsAreRead)
{
    for (const InstanceRequest request : {InstanceRequest::Show, InstanceRequest::Reload})
        EXPECT_EQ(ParseInstanceRequest(InstanceRequestText(request)), request);
    for (const char* other : {"", "Show", "show\n", "reload ", "quit"})
        EXPECT_FALSE(ParseInstanceRequest(other)) << other;
}

} // namespace
