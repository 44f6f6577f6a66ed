// The FTP client keeps its replies in step with its commands against scripted servers
// (tests/support/HostileFtpPeer): a reply nobody asked for ends the session with a cause, a
// refusal on the control connection ends an active-mode wait at once (and passive mode takes
// over), EPSV falls back to PASV, and a failing accept ends the command instead of spinning.
#include "ftp/client/FtpConnection.h"
#include "ftp/client/InternetSession.h"
#include "tests/support/HostileFtpPeer.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Mode = HostileFtpPeer::Mode;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDeadline = 3000ms;

std::unique_ptr<CFtpConnection> Connect(CInternetSession& session, const HostileFtpPeer& peer, bool passive)
{
    return session.GetFtpConnection(peer.ServerText(), "user", "password", passive);
}

struct StepRow
{
    const char* name;
    Mode mode;
    bool passive;
    bool listed;           // the listing's result
    const char* cause;     // a part of the cause of its failure
    bool usableAfterwards; // the next command still works
};

const StepRow kRows[] = {
    {"EpsvRefusedForNowFallsBackToPasv", Mode::EpsvBusy, true, true, "", true},
    {"EpsvPortThatRefusesFallsBackToPasv", Mode::EpsvDeadPort, true, true, "", true},
    // the wait ends at once, and the listing goes on in passive mode
    {"RefusalAfter150EndsTheActiveWaitAtOnce", Mode::ActiveRefused, false, true, "", true},
};

class ReplyStep : public ::testing::TestWithParam<StepRow>
{};

TEST_P(ReplyStep, ListingEndsAsTheServerSaysAndWithinItsTime)
{
    const StepRow& row = GetParam();
    HostileFtpPeer peer(row.mode);
    ASSERT_TRUE(peer.IsListening());
    CInternetSession session;
    session.SetTimeout(kDeadline);
    auto connection = Connect(session, peer, row.passive);
    ASSERT_NE(connection, nullptr);
    std::vector<FtpEntry> entries;
    const auto start = Clock::now();
    EXPECT_EQ(connection->ListDirectory("", entries), row.listed) << connection->GetLastReply();
    EXPECT_LT(Clock::now() - start, kDeadline / 2); // never the whole deadline
    if (!row.listed) {
        EXPECT_NE(connection->GetLastReply().find(row.cause), std::string::npos) << connection->GetLastReply();
    }
    std::string dir;
    EXPECT_EQ(connection->GetCurrentDirectory(dir), row.usableAfterwards) << connection->GetLastReply();
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplyStep, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReplyStepping, StrayReplyEndsTheSessionInsteadOfAnsweringTheNextCommand)
{
    HostileFtpPeer peer(Mode::StrayReply);
    CInternetSession session;
    session.SetTimeout(kDeadline);
    auto connection = Connect(session, peer, true);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->SetCurrentDirectory("missing"));
    EXPECT_FALSE(connection->CreateDirectory("made")); // the stray "250" must not pass for its reply
    EXPECT_NE(connection->GetLastReply().find("out of step"), std::string::npos) << connection->GetLastReply();
    EXPECT_EQ(peer.Commands().find("MKD"), std::string::npos) << "sent on a connection out of step";
}

TEST(ReplyStepping, FarewellOfAnIdleServerIsTheCauseOfTheNextCommand)
{
    HostileFtpPeer peer(Mode::IdleFarewell);
    CInternetSession session;
    session.SetTimeout(kDeadline);
    auto connection = Connect(session, peer, true);
    ASSERT_NE(connection, nullptr);
    std::this_thread::sleep_for(400ms);
    std::string dir;
    EXPECT_FALSE(connection->GetCurrentDirectory(dir));
    EXPECT_EQ(connection->GetLastReply(), "421 Timeout.");
}

// The accept of an active data connection fails for want of descriptors: the listing ends with
// the system's reason well within its deadline. The listing runs in a process of its own (this
// test program started again for the part below, not a fork of a threaded process), whose
// descriptors are used up but for the listening socket's.
TEST(ReplyStepping, FailingAcceptEndsTheCommandWithItsReasonInTheChild)
{
    const char* server = std::getenv("PELIO_TEST_ACCEPT_SERVER");
    if (!server)
        GTEST_SKIP() << "the part that runs in the child process of FailingAcceptEndsTheCommandWithItsReason";
    CInternetSession session;
    session.SetTimeout(kDeadline);
    auto connection = session.GetFtpConnection(server, "user", "password", false);
    if (!connection) {
        std::fprintf(stderr, "no connection: %s\n", session.GetLastError().c_str());
        ::_exit(10);
    }
    // One listing first: UndefinedBehaviorSanitizer checks a virtual call's object the first time
    // it meets its type, through a pipe, which a process without descriptors cannot make.
    std::vector<FtpEntry> warm;
    if (!connection->ListDirectory("", warm))
        ::_exit(14);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(0)) >= 0;)
        filler.push_back(fd);
    ::close(filler.back()); // room for the listening socket only
    std::vector<FtpEntry> entries;
    const auto start = Clock::now();
    const bool listed = connection->ListDirectory("", entries);
    const bool quick = Clock::now() - start < kDeadline + 1000ms;
    const bool said = connection->GetLastReply().find("Too many open files") != std::string::npos;
    ::_exit(listed ? 11 : !quick ? 12 : !said ? 13 : 0);
}

TEST(ReplyStepping, FailingAcceptEndsTheCommandWithItsReason)
{
    HostileFtpPeer peer(Mode::Behaved);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=ReplyStepping.FailingAcceptEndsTheCommandWithItsReasonInTheChild";
    const std::string variable = "PELIO_TEST_ACCEPT_SERVER=" + peer.ServerText();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    const auto start = Clock::now();
    while (::waitpid(child, &status, WNOHANG) == 0 && Clock::now() - start < 20s)
        std::this_thread::sleep_for(20ms);
    if (Clock::now() - start >= 20s) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the listing never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no connection, 11: listed, 12: too slow, 13: another cause, 14: no first listing";
}

} // namespace
