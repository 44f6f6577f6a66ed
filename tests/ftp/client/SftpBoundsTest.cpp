// The SFTP session's listing bounds against a scripted server: a listing that never ends stops at
// the entry limit with memory flat, an overlong name and a trickled or silent reply end it too,
// and a failure midway ends it with the server's cause.
#include "ftp/client/SftpSession.h"
#include "tests/support/HostileSftpPeer.h"
#include "tests/support/SshClientHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Script = HostileSftpPeer::Script;

namespace {

// The process's resident memory in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Listed
{
    std::size_t entries = 0;
    bool failed = false;
    std::string cause;
};

Listed ListAll(SftpSession& session)
{
    Listed listed;
    if (!session.OpenListing("/")) {
        listed.failed = true;
        listed.cause = session.GetLastReply();
        return listed;
    }
    while (session.NextEntry(listed.failed))
        ++listed.entries;
    listed.cause = session.GetLastReply();
    session.CloseListing();
    return listed;
}

std::unique_ptr<SftpSession> Connect(const HostileSftpPeer& peer, std::chrono::milliseconds timeout,
                                     std::string& reason)
{
    SshHostKey key;
    return SftpSession::Connect(*ParseFtpServer(peer.ServerText()), "user", "password", timeout, nullptr, key, reason);
}

TEST(SftpBounds, AnEndlessListingStopsAtTheEntryLimitWithMemoryFlat)
{
    SshClientHome home;
    HostileSftpPeer peer(Script::Endless);
    ASSERT_TRUE(peer.IsRunning());
    home.Trust(peer.KnownHostsLine());
    std::string reason;
    auto session = Connect(peer, 20s, reason);
    ASSERT_TRUE(session) << reason;
    const long before = ResidentKiB();
    const Listed listed = ListAll(*session);
    EXPECT_TRUE(listed.failed);
    EXPECT_EQ(listed.cause, "listing too long");
    EXPECT_EQ(listed.entries, kFtpMaxListEntries);
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer keeps freed memory in quarantine, resident
    EXPECT_LT(ResidentKiB() - before, 32 * 1024) << "KiB grown over " << peer.NamesSent() << " replies";
#else
    (void)before;
#endif
}

TEST(SftpBounds, ANameLongerThanAListingLineFailsTheListing)
{
    SshClientHome home;
    HostileSftpPeer peer(Script::LongName);
    ASSERT_TRUE(peer.IsRunning());
    home.Trust(peer.KnownHostsLine());
    std::string reason;
    auto session = Connect(peer, 20s, reason);
    ASSERT_TRUE(session) << reason;
    const Listed listed = ListAll(*session);
    EXPECT_TRUE(listed.failed);
    EXPECT_EQ(listed.cause, "listing line too long");
    EXPECT_EQ(listed.entries, 0u);
}

// The entries before the failure are given, the listing ends with the server's cause, and the
// replies still owed are taken: the session answers the next request in step.
TEST(SftpBounds, AFailureMidwayEndsTheListingWithItsCause)
{
    SshClientHome home;
    HostileSftpPeer peer(Script::FailsMidway);
    ASSERT_TRUE(peer.IsRunning());
    home.Trust(peer.KnownHostsLine());
    std::string reason;
    auto session = Connect(peer, 20s, reason);
    ASSERT_TRUE(session) << reason;
    const Listed listed = ListAll(*session);
    EXPECT_TRUE(listed.failed);
    EXPECT_EQ(listed.cause, "disk read error");
    EXPECT_EQ(listed.entries, 3000u);
    EXPECT_TRUE(session->IsAlive());
    EXPECT_TRUE(session->SetCurrentDirectory("/")) << session->GetLastReply();
}

TEST(SftpBounds, ATrickledOrSilentReplyEndsByTheDeadline)
{
    for (const Script script : {Script::Trickle, Script::Silent}) {
        SshClientHome home;
        HostileSftpPeer peer(script);
        ASSERT_TRUE(peer.IsRunning());
        home.Trust(peer.KnownHostsLine());
        std::string reason;
        auto session = Connect(peer, 1500ms, reason);
        ASSERT_TRUE(session) << reason;
        const auto start = std::chrono::steady_clock::now();
        const Listed listed = ListAll(*session);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(listed.failed);
        EXPECT_EQ(listed.cause, "Connection timed out");
        EXPECT_LT(took, 5s);
    }
}

} // namespace
