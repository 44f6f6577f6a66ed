// How the FTP client's transfers end when something goes wrong on the way, against scripted servers
// (tests/support/HostileFtpPeer): an upload that fails on this side is aborted (a reset and ABOR),
// never ended as if whole; EPSV and active mode that cannot work give way to PASV and passive mode
// for the transfer, which lands; the control connection stays in step throughout.
#include "ftp/client/FtpControl.h"
#include "platform/net/HostConnect.h"
#include "platform/net/NetCancel.h"
#include "platform/net/Socket.h"
#include "tests/support/HostileFtpPeer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Mode = HostileFtpPeer::Mode;
using DataEnd = HostileFtpPeer::DataEnd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEpsvNotice = "Msg: このサーバーではEPSVが使えないため、以後PASVを使います。";
constexpr const char* kActiveNotice =
    "Msg: アクティブモードでデータ接続を確立できなかったため、パッシブモードで転送します。";

// A control connection to `peer`, logged in, binary: the client's own steps on it.
std::unique_ptr<FtpControl> LogIn(const HostileFtpPeer& peer, bool passive, std::chrono::milliseconds timeout,
                                  std::shared_ptr<const NetCancel> cancel = nullptr)
{
    const std::string text = peer.ServerText();
    const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(text.find(':') + 1)));
    HostConnection connection = ConnectHost("127.0.0.1", port, Clock::now() + timeout);
    if (!connection.fd.IsOpen())
        return nullptr;
    auto control = std::make_unique<FtpControl>(std::move(connection.fd), timeout, std::move(cancel), passive);
    if (!IsCompletion(control->Exchange({})) || !control->Command("USER", "user", true) ||
        !control->Command("PASS", "password") || !control->Command("TYPE", "I"))
        return nullptr;
    return control;
}

// A file of `size` bytes (a hole: nothing to write), open for reading, removed from its folder.
socket_io::Fd SparseFile(off_t size)
{
    char name[] = "/tmp/pelio-upload-XXXXXX";
    socket_io::Fd fd(::mkstemp(name));
    ::unlink(name);
    if (!fd.IsOpen() || ::ftruncate(fd.Get(), size) != 0)
        return {};
    return fd;
}

socket_io::Fd FileWith(const std::string& bytes)
{
    socket_io::Fd fd = SparseFile(0);
    if (!fd.IsOpen() || ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return {};
    return fd;
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// --- a failed upload is aborted ----------------------------------------------------------------

struct AbortRow
{
    const char* name;
    Mode mode;
    bool readable;     // the local file can be read; else every read fails
    const char* cause; // this side's failure, which stays the call's cause
};

void PrintTo(const AbortRow& row, std::ostream* os)
{
    *os << row.name;
}

class UploadAbort : public ::testing::TestWithParam<AbortRow>
{};

// The server sees a reset and an ABOR, keeps no file that it would take for whole, and the
// control connection is in step afterwards, however many replies the server gives the abort.
TEST_P(UploadAbort, FailedUploadIsResetAndAbortedAndLeavesNoFile)
{
    const AbortRow& row = GetParam();
    HostileFtpPeer peer(row.mode);
    ASSERT_TRUE(peer.IsListening());
    const auto timeout = 1000ms;
    auto control = LogIn(peer, true, timeout);
    ASSERT_TRUE(control);
    socket_io::Fd file = SparseFile(64 << 20); // far more than the socket buffers hold
    ASSERT_TRUE(file.IsOpen());
    const int source = row.readable ? file.Get() : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    EXPECT_FALSE(control->PutDescriptor(source, "/big.bin"));
    const auto elapsed = Clock::now() - start;
    if (!row.readable)
        ::close(source);
    EXPECT_EQ(control->cause, row.cause);
    EXPECT_EQ(peer.LastUploadEnd(), DataEnd::Reset);
    EXPECT_EQ(Count(peer.Commands(), "ABOR\n"), 1u) << peer.Commands();
    EXPECT_EQ(peer.File("/big.bin"), std::nullopt);
    EXPECT_LT(elapsed, 3 * timeout); // the abort's replies are not waited for beyond what comes
    EXPECT_FALSE(control->dead) << control->deadCause;
    EXPECT_TRUE(control->Command("CWD", "/")) << control->cause; // its own reply, not a late one
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadAbort,
                         ::testing::Values(AbortRow{"StalledServerAnswersTheResetAndTheAbort", Mode::StalledUpload,
                                                    true, "Connection timed out"},
                                           AbortRow{"StalledServerAnswersOnlyTheAbort", Mode::StalledUploadQuiet, true,
                                                    "Connection timed out"},
                                           AbortRow{"LocalReadError", Mode::Behaved, false, "Bad file descriptor"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A stop in the middle of an upload resets the data connection before anything could end it in
// order: the server, reading as fast as it can, never sees a FIN and keeps no file.
TEST(UploadAbortOnCancel, CancelResetsTheUploadsConnection)
{
    HostileFtpPeer peer(Mode::Behaved);
    ASSERT_TRUE(peer.IsListening());
    auto cancel = std::make_shared<NetCancel>();
    auto control = LogIn(peer, true, 5000ms, cancel);
    ASSERT_TRUE(control);
    socket_io::Fd file = SparseFile(off_t{4} << 30); // longer than the test waits
    ASSERT_TRUE(file.IsOpen());
    std::thread stopper([&] {
        const auto start = Clock::now();
        while (peer.UploadedBytes() < (8u << 20) && Clock::now() - start < 10s)
            std::this_thread::sleep_for(1ms);
        cancel->Cancel();
    });
    EXPECT_FALSE(control->PutDescriptor(file.Get(), "/big.bin"));
    stopper.join();
    EXPECT_FALSE(control->cause.empty());
    EXPECT_TRUE(control->dead); // the cancel shut the control connection down too
    const auto start = Clock::now();
    while (peer.LastUploadEnd() == DataEnd::None && Clock::now() - start < 5s)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(peer.LastUploadEnd(), DataEnd::Reset);
    EXPECT_EQ(peer.File("/big.bin"), std::nullopt);
}

// Both ends of a TCP connection on loopback: {ours, the server's}.
std::pair<socket_io::Fd, socket_io::Fd> TcpPair()
{
    socket_io::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    socket_io::Fd ours(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(ours.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return {};
    return {std::move(ours), socket_io::Fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC))};
}

// Between two sends of an upload nothing may be waiting in the send queue: a cancel then must
// not end the connection in order, as the link's own watch (a shutdown) alone would.
TEST(UploadAbortOnCancel, CancelWithNothingQueuedStillResets)
{
    auto cancel = std::make_shared<NetCancel>();
    auto [control, controlPeer] = TcpPair();
    auto [data, dataPeer] = TcpPair();
    ASSERT_TRUE(control.IsOpen() && controlPeer.IsOpen() && data.IsOpen() && dataPeer.IsOpen());
    FtpControl ftp(std::move(control), 1000ms, cancel, true);
    DataLink link;
    link.fd = std::move(data);
    link.watch = NetCancel::Watch(cancel.get(), link.fd.Get()); // as OpenData() arms it
    const std::uint64_t token = ftp.ResetOnCancel(link);
    cancel->Cancel();
    char byte = 0;
    EXPECT_EQ(::recv(dataPeer.Get(), &byte, 1, 0), -1); // neither a byte nor the end of the stream
    EXPECT_EQ(errno, ECONNRESET);
    ftp.FinishUpload(link, false, token);
}

// --- EPSV that cannot work gives way to PASV ---------------------------------------------------

class EpsvFallback : public ::testing::Test
{
protected:
    void SetUp() override { FtpControl::ForgetEpsvFailuresForTesting(); }
    void TearDown() override { FtpControl::ForgetEpsvFailuresForTesting(); }
};

// Any answer to EPSV but 229 leads to PASV for that transfer, which lands; the next transfer asks
// EPSV again, as the answer said nothing lasting.
TEST_F(EpsvFallback, AnswerOtherThan229FallsBackToPasvForThatTransfer)
{
    for (const Mode mode : {Mode::Epsv314, Mode::Epsv200, Mode::EpsvBusy}) {
        HostileFtpPeer peer(mode);
        ASSERT_TRUE(peer.IsListening());
        auto control = LogIn(peer, true, 2000ms);
        ASSERT_TRUE(control);
        socket_io::Fd page = FileWith("IP=192.0.2.1\r\n");
        for (const char* name : {"/ip.html", "/again.html"}) {
            EXPECT_TRUE(control->PutDescriptor(page.Get(), name)) << control->cause;
            EXPECT_EQ(peer.File(name), "IP=192.0.2.1\r\n");
        }
        EXPECT_EQ(Count(peer.Commands(), "EPSV\n"), 2u) << peer.Commands();
        EXPECT_EQ(Count(peer.Commands(), "PASV\n"), 2u) << peer.Commands();
        EXPECT_TRUE(control->notices.empty());
    }
}

// An EPSV whose port never answers, or that gets no answer at all, costs its time once: neither a
// later transfer nor another connection to the server asks EPSV again, and one notice says so. A
// port that cannot be reached leaves the transfer to PASV, which lands; an EPSV without an answer
// leaves the connection out of step (dead), and the next one lands by PASV.
TEST_F(EpsvFallback, EpsvThatTimedOutIsNotAskedAgainOfThatServer)
{
    const struct
    {
        Mode mode;
        bool firstLands; // on the connection that asked EPSV
    } rows[] = {{Mode::EpsvSilentPort, true}, {Mode::EpsvUnanswered, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        HostileFtpPeer peer(row.mode);
        ASSERT_TRUE(peer.IsListening());
        const auto timeout = 1000ms;
        socket_io::Fd page = FileWith("IP=192.0.2.1\r\n");
        const auto start = Clock::now();
        auto first = LogIn(peer, true, timeout);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->PutDescriptor(page.Get(), "/one.html"), row.firstLands) << first->cause;
        EXPECT_EQ(first->PutDescriptor(page.Get(), "/two.html"), row.firstLands) << first->cause;
        auto second = LogIn(peer, true, timeout);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->PutDescriptor(page.Get(), "/three.html")) << second->cause;
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(peer.File("/one.html").has_value(), row.firstLands);
        EXPECT_EQ(peer.File("/three.html"), "IP=192.0.2.1\r\n");
        EXPECT_EQ(Count(peer.Commands(), "EPSV\n"), 1u) << peer.Commands();
        EXPECT_EQ(first->notices, std::vector<std::string>{kEpsvNotice});
        EXPECT_TRUE(second->notices.empty());
        EXPECT_GE(elapsed, timeout);     // the one wait
        EXPECT_LT(elapsed, 2 * timeout); // and no second one
    }
}

// --- active mode that cannot work gives way to passive mode ------------------------------------

struct ActiveRow
{
    const char* name;
    Mode mode;
};

void PrintTo(const ActiveRow& row, std::ostream* os)
{
    *os << row.name;
}

class ActiveFallback : public ::testing::TestWithParam<ActiveRow>
{
protected:
    void SetUp() override { FtpControl::ForgetEpsvFailuresForTesting(); }
};

// The upload lands by passive mode, tried once for that transfer, within one time-out, with a
// notice; the control connection stays in step, and the next transfer tries active mode again.
TEST_P(ActiveFallback, TransferThatCannotBeMadeActiveLandsPassive)
{
    HostileFtpPeer peer(GetParam().mode);
    ASSERT_TRUE(peer.IsListening());
    const auto timeout = 2000ms;
    auto control = LogIn(peer, false, timeout);
    ASSERT_TRUE(control);
    socket_io::Fd page = FileWith("IP=192.0.2.1\r\n");
    const auto start = Clock::now();
    EXPECT_TRUE(control->PutDescriptor(page.Get(), "/ip.html")) << control->cause;
    EXPECT_LT(Clock::now() - start, timeout); // a wait for the server's connection leaves room
    EXPECT_EQ(peer.File("/ip.html"), "IP=192.0.2.1\r\n");
    EXPECT_EQ(control->notices, std::vector<std::string>{kActiveNotice});
    EXPECT_EQ(Count(peer.Commands(), "EPSV\n"), 1u) << peer.Commands();
    EXPECT_EQ(control->refusedCode, 0);
    EXPECT_TRUE(control->Command("CWD", "/")) << control->cause;
    EXPECT_TRUE(control->PutDescriptor(page.Get(), "/again.html")) << control->cause;
    EXPECT_EQ(control->notices.size(), 2u); // active mode was tried, and given up, again
}

INSTANTIATE_TEST_SUITE_P(Rows, ActiveFallback,
                         ::testing::Values(ActiveRow{"EprtAndPortRefused", Mode::ActivePortRefused},
                                           ActiveRow{"RefusedAtOnce", Mode::ActiveRefusedAtOnce},
                                           ActiveRow{"RefusedAfter150", Mode::ActiveRefused},
                                           ActiveRow{"ServerNeverConnects", Mode::ActiveNeverConnects}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
