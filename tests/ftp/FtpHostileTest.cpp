// The FTP client and worker against misbehaving servers (tests/support/HostileFtpPeer): every
// reply, listing and data connection is bounded in size and time, a dead or silent connection
// costs no CPU, and data connections go to or come from the control connection's peer only.
#include "ftp/FtpThread.h"
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/InternetSession.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/HostileFtpPeer.h"
#include "tests/support/Sanitizers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <new>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Mode = HostileFtpPeer::Mode;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDeadline = 2000ms;

// CPU time of the calling thread: the client runs on it, the peer on threads of its own.
std::chrono::milliseconds ThreadCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Peak resident memory of the process so far.
long PeakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Measured
{
    bool ok;
    std::chrono::milliseconds elapsed;
    std::chrono::milliseconds cpu;
};

template <class Call> Measured Measure(Call call)
{
    const auto start = Clock::now();
    const auto cpu = ThreadCpu();
    const bool ok = call();
    return {ok, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), ThreadCpu() - cpu};
}

// A failing call's time: by the deadline where the peer keeps the client waiting, within it
// otherwise, and without spinning.
void ExpectWithinDeadline(const Measured& m, bool waitsForDeadline)
{
    if (waitsForDeadline) {
        EXPECT_GE(m.elapsed, kDeadline - 100ms);
    }
    EXPECT_LT(m.elapsed, kDeadline + 3000ms); // whatever trickles in does not renew the deadline
    if (kThreadSanitizer)
        return; // several times slower: its CPU time says nothing of a spin
    // Under 5 % of a core, with room for the reads (a sanitizer's under 20 %): a spin takes all.
    EXPECT_LT(m.cpu, kSanitized ? m.elapsed / 5 + 300ms : m.elapsed / 20 + 100ms);
}

std::unique_ptr<CFtpConnection> Connect(CInternetSession& session, const HostileFtpPeer& peer, bool passive = true)
{
    return session.GetFtpConnection(peer.ServerText(), "user", "password", passive);
}

struct CommandRow
{
    const char* name;
    Mode mode;
    std::function<bool(CFtpConnection&)> call;
    std::string cause; // the cause the failure leaves
    bool waitsForDeadline;
};

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

class HostileCommand : public ::testing::TestWithParam<CommandRow>
{};

// The command fails, by its deadline where the peer keeps it waiting and at once otherwise,
// without spinning; the connection is dead after it, so the next command fails at once.
TEST_P(HostileCommand, FailsWithinItsDeadlineWithoutCpuAndLeavesTheConnectionDead)
{
    const CommandRow& row = GetParam();
    HostileFtpPeer peer(row.mode);
    ASSERT_TRUE(peer.IsListening());
    CInternetSession session("Pelio", kDeadline);
    auto connection = Connect(session, peer);
    ASSERT_TRUE(connection) << session.GetLastError();
    const Measured m = Measure([&] { return row.call(*connection); });
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(connection->GetLastReply(), row.cause);
    ExpectWithinDeadline(m, row.waitsForDeadline);
    const Measured next = Measure([&] { return connection->CreateDirectory("next"); });
    EXPECT_FALSE(next.ok);
    EXPECT_LT(next.elapsed, 500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HostileCommand,
    ::testing::Values(
        CommandRow{"CutMultiLineReply", Mode::CutReply, [](CFtpConnection& c) { return c.Remove("a.txt"); },
                   "connection closed by the server", false},
        CommandRow{"TrickledPreliminaryReplies", Mode::TrickledPreliminary,
                   [](CFtpConnection& c) { return c.CreateDirectory("d"); }, "Connection timed out", true},
        CommandRow{"NinePreliminaryReplies", Mode::ManyPreliminary,
                   [](CFtpConnection& c) { return c.CreateDirectory("d"); }, "too many preliminary replies", false},
        CommandRow{"EndlessReplyLine", Mode::EndlessLine, [](CFtpConnection& c) { return c.CreateDirectory("d"); },
                   "malformed or overlong reply", false},
        CommandRow{"EndlessMultiLineReply", Mode::EndlessReply,
                   [](CFtpConnection& c) { return c.CreateDirectory("d"); }, "malformed or overlong reply", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HostileConnect, CutOrSilentGreetingFailsTheConnectionWithItsCause)
{
    const struct
    {
        Mode mode;
        std::string cause;
        bool waitsForDeadline;
    } rows[] = {{Mode::CutGreeting, "connection closed by the server", false},
                {Mode::Silent, "Connection timed out", true}};
    for (const auto& row : rows) {
        HostileFtpPeer peer(row.mode);
        ASSERT_TRUE(peer.IsListening());
        CInternetSession session("Pelio", kDeadline);
        const Measured m = Measure([&] { return Connect(session, peer) != nullptr; });
        EXPECT_FALSE(m.ok);
        EXPECT_EQ(session.GetLastError(), row.cause);
        ExpectWithinDeadline(m, row.waitsForDeadline);
    }
}

// Explicit TLS: a handshake the peer never answers ends by the deadline without spinning, and
// clear-text bytes after the 234 reply are taken for an attack, not for replies; neither way is a
// user name or a password sent.
TEST(HostileConnect, TlsHandshakeIsBoundedAndNothingOfTheLoginIsSentWhenItFails)
{
    const struct
    {
        Mode mode;
        std::string cause;
        bool waitsForDeadline;
    } rows[] = {{Mode::SilentTls, "Connection timed out", true},
                {Mode::TlsTrailer, "data after the AUTH TLS reply", false},
                {Mode::Behaved, "502 not offered", false}};
    for (const auto& row : rows) {
        HostileFtpPeer peer(row.mode);
        ASSERT_TRUE(peer.IsListening());
        CInternetSession session("Pelio", kDeadline);
        const Measured m = Measure(
            [&] { return session.GetFtpConnection("ftpes://" + peer.ServerText(), "u", "p", true) != nullptr; });
        EXPECT_FALSE(m.ok);
        EXPECT_EQ(session.GetLastError(), row.cause);
        ExpectWithinDeadline(m, row.waitsForDeadline);
        EXPECT_EQ(peer.Commands(), "AUTH TLS\n");
    }
}

// A server that lets the client in with its greeting (230) is asked for no login: a USER there
// would be refused ("503 Already logged in").
TEST(HostileConnect, OpenGreetingSkipsTheLogin)
{
    HostileFtpPeer peer(Mode::OpenGreeting);
    ASSERT_TRUE(peer.IsListening());
    CInternetSession session("Pelio", kDeadline);
    auto connection = Connect(session, peer);
    ASSERT_TRUE(connection) << session.GetLastError();
    EXPECT_EQ(peer.Commands(), "TYPE I\n");
    EXPECT_TRUE(connection->CreateDirectory("d")) << connection->GetLastReply();
}

TEST(HostileConnect, RefusedConnectionGivesTheSystemsReason)
{
    std::uint16_t port = 0;
    {
        HostileFtpPeer closed(Mode::Behaved); // a port that was just free, and is again
        port = static_cast<std::uint16_t>(std::stoi(closed.ServerText().substr(10)));
    }
    CInternetSession session("Pelio", kDeadline);
    EXPECT_FALSE(session.GetFtpConnection("127.0.0.1:" + std::to_string(port), "u", "p", true));
    EXPECT_EQ(session.GetLastError(), "Connection refused");
}

// Entries counted as they stream in; the listing is never held, so memory stays flat.
struct Streamed
{
    bool any = false;
    bool succeeded = false;
    std::size_t entries = 0;
    std::vector<std::string> names; // the first few
};

Streamed Stream(CFtpConnection& connection)
{
    Streamed s;
    CFtpFileFind find(connection);
    s.any = find.FindFile();
    for (bool more = s.any; more;) {
        more = find.FindNextFile();
        if (s.names.size() < 4)
            s.names.push_back(find.GetFileName());
        ++s.entries;
    }
    s.succeeded = find.Succeeded();
    return s;
}

TEST(HostileListing, EndlessListingsFailAtTheirLimitWithFlatMemory)
{
    const struct
    {
        std::size_t lineWidth;
        std::size_t entries; // entries streamed before the limit
        const char* cause;
    } rows[] = {
        {64, kFtpMaxListEntries, "listing too long"}, // the entry limit comes first
        // the byte limit comes first: every whole line within it counts, however big the reads
        {4096, kFtpMaxListBytes / 4096 - 1, "listing too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lineWidth);
        HostileFtpPeer peer(Mode::EndlessListing, row.lineWidth);
        CInternetSession session("Pelio", 10000ms);
        auto connection = Connect(session, peer);
        ASSERT_TRUE(connection);
        [[maybe_unused]] const long before = PeakRssKiB();
        const Streamed s = Stream(*connection);
        EXPECT_FALSE(s.succeeded);
        EXPECT_GE(s.entries, row.entries);
        EXPECT_LE(s.entries, kFtpMaxListEntries);
        EXPECT_EQ(connection->GetLastReply(), row.cause);
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer keeps freed memory in quarantine: no flat measure there
        EXPECT_LT(PeakRssKiB() - before, 48 * 1024); // far below the 60-256 MiB the listing carried
#endif
    }
}

TEST(HostileListing, OverlongLineFailsTheListing)
{
    HostileFtpPeer peer(Mode::LongListingLine);
    CInternetSession session("Pelio", 10000ms);
    auto connection = Connect(session, peer);
    ASSERT_TRUE(connection);
    const Streamed s = Stream(*connection);
    EXPECT_FALSE(s.succeeded);
    EXPECT_EQ(s.names, (std::vector<std::string>{"good.txt"}));
    EXPECT_EQ(connection->GetLastReply(), "listing line too long");
    EXPECT_TRUE(connection->CreateDirectory("d")); // the control connection is still in step
}

// Passive mode connects to the control connection's peer whatever address PASV names; active
// mode closes a data connection from any other peer at once and waits on for the server's.
TEST(HostileDataConnection, GoesOnlyToOrFromTheControlConnectionsPeer)
{
    const struct
    {
        Mode mode;
        bool passive;
        const char* command; // the one that announced the data connection
    } rows[] = {{Mode::ThirdPartyPassive, true, "PASV"}, {Mode::ForeignActive, false, "EPRT |1|127.0.0.1|"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        HostileFtpPeer peer(row.mode);
        CInternetSession session("Pelio", 10000ms);
        auto connection = Connect(session, peer, row.passive);
        ASSERT_TRUE(connection);
        const Streamed s = Stream(*connection);
        EXPECT_TRUE(s.succeeded);
        EXPECT_EQ(s.names, (std::vector<std::string>{"good.txt"})); // never the foreign "evil.txt"
        EXPECT_EQ(peer.ThirdPartyConnections(), 0);
        EXPECT_NE(peer.Commands().find(row.command), std::string::npos);
    }
}

// --- the worker --------------------------------------------------------------------------------

class HostileWorker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker = std::make_shared<CFtpThread>();
        worker->m_pMainWnd = owner.Ref();
        worker->SetTimeoutForTesting(kDeadline);
    }
    void TearDown() override
    {
        worker->Stop();
        EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    }

    FtpOwner owner;
    std::shared_ptr<CFtpThread> worker;
};

// A queued request still runs after Stop, but within its deadline however the server trickles.
TEST_F(HostileWorker, StopEndsTheWorkerWithinOneDeadlineOfATricklingServer)
{
    HostileFtpPeer peer(Mode::TrickledPreliminary);
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect(peer.ServerText(), "user", "password");
    ASSERT_TRUE(owner.WaitResults(1));
    worker->MakeDir("d");
    ASSERT_TRUE(PumpUntil([&] { return peer.Commands().find("MKD") != std::string::npos; }));
    const auto stopped = Clock::now();
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_LT(Clock::now() - stopped, kDeadline + 3000ms);
    EXPECT_EQ(
        owner.From(owner.events.size() - 2),
        (std::vector<std::string>{"LOG Err: ディレクトリを作成することができませんでした。 : \"d\"", "RESULT 10 0"}));
}

// A stop during a TLS handshake the server never answers ends the worker within one deadline.
TEST_F(HostileWorker, StopDuringASilentTlsHandshakeEndsTheWorkerWithinOneDeadline)
{
    HostileFtpPeer peer(Mode::SilentTls);
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect("ftpes://" + peer.ServerText(), "user", "password");
    worker->MakeDir("d");
    ASSERT_TRUE(PumpUntil([&] { return peer.Commands().find("AUTH") != std::string::npos; }));
    const auto stopped = Clock::now();
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_LT(Clock::now() - stopped, kDeadline + 3000ms);
    EXPECT_EQ(peer.Commands(), "AUTH TLS\n");
}

// Requests queued at Stop still run, but all within one deadline of it: a server that answers each
// command just within its deadline cannot hold the worker for a deadline per request.
TEST_F(HostileWorker, QueuedRequestsAtStopEndWithinOneDeadlineOfAServerAnsweringLate)
{
    HostileFtpPeer peer(Mode::SlowReplies); // 1.5 s a reply, within the 2 s deadline
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect(peer.ServerText(), "user", "password");
    ASSERT_TRUE(owner.WaitResults(1));
    ASSERT_EQ(owner.events.back(), "RESULT 1 1");
    for (int i = 0; i < 6; ++i)
        worker->MakeDir("d" + std::to_string(i)); // 9 s of replies
    const auto stopped = Clock::now();
    worker->Stop();
    ASSERT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_LT(Clock::now() - stopped, kDeadline + 2500ms);
    EXPECT_EQ(owner.CountResults(), 7u); // every request still ended with its result
    EXPECT_NE(std::find(owner.events.begin(), owner.events.end(), "RESULT 10 1"),
              owner.events.end()); // the first landed
}

// An operation interrupted by an exception still ends with its failure line and its result.
TEST_F(HostileWorker, OperationInterruptedByAnExceptionStillSendsItsLines)
{
    HostileFtpPeer peer(Mode::Behaved);
    std::atomic<std::int32_t> failing{FTP_LIST};
    worker->SetOperationHookForTesting([&](std::int32_t code) {
        if (code == failing)
            throw std::bad_alloc();
    });
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect(peer.ServerText(), "user", "password");
    ASSERT_TRUE(owner.WaitResults(1));
    const struct
    {
        std::int32_t code;
        std::function<void()> request;
        std::vector<std::string> ending;
    } rows[] = {
        {FTP_LIST, [&] { worker->List(); }, {"BEGIN 15", "RESULT 15 0"}},
        {FTP_GET,
         [&] { worker->Download("a.txt", "/nonexistent/a.txt"); },
         {"BEGIN 5", "LOG Err: ダウンロードに失敗しました。", "RESULT 5 0"}},
        {FTP_DELETE,
         [&] { worker->RemoveFile("a.txt"); },
         {"BEGIN 7", "LOG Err: ファイルを削除できませんでした。: \"a.txt\"", "RESULT 7 0"}},
    };
    std::size_t results = 1;
    for (const auto& row : rows) {
        failing = row.code; // read on the worker's thread only while a request runs
        row.request();
        ASSERT_TRUE(owner.WaitResults(++results));
        EXPECT_EQ(owner.From(owner.events.size() - row.ending.size()), row.ending);
    }
    worker->Disconnect();
    ASSERT_TRUE(owner.WaitResults(++results));
    failing = FTP_CONNECT;
    worker->Connect(peer.ServerText(), "user", "password");
    ASSERT_TRUE(owner.WaitResults(++results));
    EXPECT_EQ(owner.From(owner.events.size() - 2),
              (std::vector<std::string>{"LOG Err: 接続できませんでした", "RESULT 1 0"}));
    // half open now: the refused disconnect's result comes first, and the attempt still ends with its own
    worker->Connect(peer.ServerText(), "user", "password");
    results += 2;
    ASSERT_TRUE(owner.WaitResults(results));
    EXPECT_EQ(owner.From(owner.events.size() - 5),
              (std::vector<std::string>{"RESULT 2 0", "LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                                        "RESULT 1 0"}));
}

} // namespace
