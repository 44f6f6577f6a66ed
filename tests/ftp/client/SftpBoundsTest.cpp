// The SFTP session's bounds against a scripted server: a listing that never ends stops at the entry
// limit with memory flat, an overlong name and a trickled or silent reply end it too, and a
// failure midway ends it with the server's cause; replies of nothing end a download or a listing;
// reads follow the server's limits; a refused write says why.
#include "ftp/client/SftpSession.h"
#include "tests/support/HostileSftpPeer.h"
#include "tests/support/SshClientHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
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
    // A line such as "VmRSS:    5120 kB" gives 5120: substr(6) drops the label, and stol skips the
    // blanks and stops at the unit.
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
    // NextEntry gives nothing both at the end of the listing and on an error; only the flag it
    // sets tells the two apart.
    while (session.NextEntry(listed.failed))
        ++listed.entries;
    // Read before CloseListing, so the cause is the one the listing itself left.
    listed.cause = session.GetLastReply();
    session.CloseListing();
    return listed;
}

std::unique_ptr<SftpSession> Connect(const HostileSftpPeer& peer, std::chrono::milliseconds timeout,
                                     std::string& reason)
{
    SshHostKey key;
    // The host key details are dropped here because these tests look only at the reason. The
    // server text must parse, as the result is dereferenced unchecked.
    return SftpSession::Connect(*ParseFtpServer(peer.ServerText()), "user", "password", timeout, nullptr, key, reason);
}

TEST(SftpBounds, AnEndlessListingStopsAtTheEntryLimitWithMemoryFlat)
{
    SshClientHome home;
    HostileSftpPeer peer(Script::Endless);
    ASSERT_TRUE(peer.IsRunning());
    // The key has to be known before connecting, or the connect fails and no listing is ever
    // reached.
    home.Trust(peer.KnownHostsLine());
    std::string reason;
    auto session = Connect(peer, 20s, reason);
    ASSERT_TRUE(session) << reason;
    // Taken after the connect, so loading the SSH library and the handshake don't count as growth
    // of the listing.
    const long before = ResidentKiB();
    const Listed listed = ListAll(*session);
    EXPECT_TRUE(listed.failed);
    EXPECT_EQ(listed.cause, "listing too long");
    // The limit itself is still delivered: exactly that many entries arrive, and the next step
    // reports the failure.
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
        // The clock starts after the connect, so only the listing is timed. With a 1.5 s deadline,
        // 5 s leaves room for a loaded machine, yet a deadline that began anew with each trickled
        // byte would overrun it.
        const auto start = std::chrono::steady_clock::now();
        const Listed listed = ListAll(*session);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(listed.failed);
        EXPECT_EQ(listed.cause, "Connection timed out");
        EXPECT_LT(took, 5s);
    }
}

} // namespace

namespace {

std::size_t CountLines(const std::string& log, const std::string& prefix)
{
    std::size_t n = 0;
    for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        if (log.compare(at, prefix.size(), prefix) == 0)
            ++n;
        if (log.find('\n', at) == std::string::npos)
            break;
    }
    return n;
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return bytes;
}

// A server whose replies bring nothing is not asked again and again: the second empty reply in a
// row ends the transfer or the listing with a cause, after a handful of requests.
TEST(SftpBounds, RepliesOfNothingEndTheDownloadAndTheListing)
{
    SshClientHome home;
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "listing" : "download");
        HostileSftpPeer peer(HostileSftpPeer::Files{.emptyData = !listing, .emptyNames = listing});
        ASSERT_TRUE(peer.IsRunning());
        home.Trust(peer.KnownHostsLine());
        peer.PutFile("/f.bin", Pattern(100000));
        std::string reason;
        auto session = Connect(peer, 5s, reason);
        ASSERT_TRUE(session) << reason;
        std::string got;
        if (listing) {
            const Listed listed = ListAll(*session);
            EXPECT_TRUE(listed.failed);
            EXPECT_EQ(listed.cause, "the server sends no entries");
            // the requests in flight when the first empty replies came, and none after
            EXPECT_LE(CountLines(peer.Requests(), "READDIR"), 20u) << peer.Requests();
        } else {
            EXPECT_FALSE(session->Get("/f.bin", [&](const char* data, std::size_t size) {
                got.append(data, size);
                return true;
            }));
            EXPECT_EQ(session->GetLastReply(), "the server sends no data");
            EXPECT_LT(CountLines(peer.Requests(), "READ "), 200u);
        }
        EXPECT_TRUE(session->IsAlive()); // the session stays in step: the next request works
        EXPECT_TRUE(session->Facts("/f.bin", false)->exists);
    }
}

// Reads take the server's own length where it names one, and after a short reply only the rest
// of that range is asked for, then no more than the server gave: the requests stay near the
// file's size over the server's cap, never a multiple of it.
TEST(SftpBounds, ReadsFollowTheServersLimitAndAskOnlyForTheRestAfterAShortReply)
{
    SshClientHome home;
    const std::string bytes = Pattern(2 << 20);
    const struct
    {
        const char* name;
        std::uint32_t cap;
        std::uint32_t limitsRead;
        std::uint32_t largestAsk;
    } rows[] = {
        {"capped and told", 32768, 32768, 32768},
        {"capped, not told", 32768, 0, 32768},
        {"capped below our length, not told", 10000, 0, 32768},
        {"told a larger length", 0, 200000, 200000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostileSftpPeer peer(HostileSftpPeer::Files{.readCap = row.cap, .limitsRead = row.limitsRead});
        ASSERT_TRUE(peer.IsRunning());
        home.Trust(peer.KnownHostsLine());
        peer.PutFile("/big.bin", bytes);
        std::string reason;
        auto session = Connect(peer, 10s, reason);
        ASSERT_TRUE(session) << reason;
        std::string got;
        ASSERT_TRUE(session->Get("/big.bin", [&](const char* data, std::size_t size) {
            got.append(data, size);
            return true;
        })) << session->GetLastReply();
        EXPECT_TRUE(got == bytes);
        const std::string log = peer.Requests();
        std::uint64_t largest = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("READ ", 0) == 0)
                largest = std::max<std::uint64_t>(largest, std::stoull(line.substr(line.rfind(' ') + 1)));
        EXPECT_EQ(largest, row.largestAsk);
        // about one request per cap's worth, the first window's short replies and the reads in
        // flight past the end
        const std::size_t cap = row.cap != 0 ? row.cap : row.largestAsk;
        EXPECT_LE(CountLines(log, "READ "), 2 * bytes.size() / cap + 4 * 64);
    }
}

// A write the server refuses (its quota) fails the upload with the server's cause, and the
// session stays usable.
TEST(SftpBounds, ARefusedWriteFailsTheUploadWithItsCause)
{
    SshClientHome home;
    HostileSftpPeer peer(HostileSftpPeer::Files{.quotaBytes = 50000});
    ASSERT_TRUE(peer.IsRunning());
    home.Trust(peer.KnownHostsLine());
    std::string reason;
    auto session = Connect(peer, 5s, reason);
    ASSERT_TRUE(session) << reason;
    const std::string path = home.Root() + "/big";
    std::ofstream(path, std::ios::binary) << Pattern(300000);
    UniqueFd local(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t sent = 0;
    EXPECT_EQ(session->Store(local.Get(), "/up.bin", sent, std::nullopt, nullptr), RemoteFiles::Stored::Failed);
    EXPECT_EQ(session->GetLastReply(), "Quota exceeded");
    EXPECT_TRUE(session->IsAlive());
    EXPECT_NE(peer.Requests().find("CLOSE /up.bin"), std::string::npos) << peer.Requests();
}

} // namespace
