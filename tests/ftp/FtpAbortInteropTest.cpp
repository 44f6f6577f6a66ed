// An upload aborted on the client's side against real Debian FTP servers (vsftpd, proftpd,
// pure-ftpd), plain and over explicit TLS: each answers the reset and the ABOR in its own way,
// with one reply or two, and the control connection comes out of it in step, so the next
// command gets its own reply and the next upload lands. A row whose server cannot run here (not
// root, not installed) is skipped.
#include "ftp/client/FtpControl.h"
#include "platform/net/HostConnect.h"
#include "platform/net/Socket.h"
#include "tests/support/InteropFtpServer.h"
#include "tests/support/TrustedCa.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Kind = InteropFtpServer::Kind;

struct AbortRow
{
    const char* name;
    Kind kind;
    bool tls;
};

void PrintTo(const AbortRow& row, std::ostream* os)
{
    *os << row.name;
}

// The client's own steps on a control connection to `server`: greeting, TLS where asked, login.
std::unique_ptr<FtpControl> LogIn(const InteropFtpServer& server, bool tls)
{
    const std::string text = server.ServerText();
    const auto port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
    HostConnection connection = ConnectHost("127.0.0.1", port, socket_io::Clock::now() + 10s);
    socket_io::Fd fd = std::move(connection.fd);
    if (!fd.IsOpen())
        return nullptr;
    auto control = std::make_unique<FtpControl>(std::move(fd), 10s, nullptr, true);
    if (!IsCompletion(control->Exchange({})) || (tls && !control->StartTls("127.0.0.1")) ||
        !control->Command("USER", server.User(), true) || !control->Command("PASS", server.Password()) ||
        !control->Command("TYPE", "I"))
        return nullptr;
    return control;
}

socket_io::Fd FileWith(const std::string& bytes)
{
    char name[] = "/tmp/pelio-page-XXXXXX";
    socket_io::Fd fd(::mkstemp(name));
    ::unlink(name);
    if (!fd.IsOpen() || ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return {};
    return fd;
}

class AbortInterop : public ::testing::TestWithParam<AbortRow>
{};

TEST_P(AbortInterop, AbortedUploadLeavesTheControlConnectionInStep)
{
    const AbortRow& row = GetParam();
    InteropFtpServer server(row.kind, row.tls);
    if (!server.IsRunning())
        GTEST_SKIP() << server.WhyNot();
    TrustedCa trust{server.CaFile()};
    auto control = LogIn(server, row.tls);
    ASSERT_TRUE(control);
    // a megabyte on its way, then a failure on this side
    const bool stored = control->DataCommand("STOR", "public_html/part.bin", [&](DataLink& data) {
        std::string reason;
        if (!data.Send(std::string(1 << 20, 'x'), control->Deadline(), reason)) {
            control->cause = reason;
            return false;
        }
        control->cause = "local failure";
        return false;
    });
    EXPECT_FALSE(stored);
    EXPECT_EQ(control->cause, "local failure");
    ASSERT_FALSE(control->dead) << control->deadCause;
    const std::optional<FtpReply> pwd = control->Exchange("PWD");
    ASSERT_TRUE(pwd);
    EXPECT_EQ(pwd->code, 257) << pwd->text; // its own reply, not one of the abort's
    socket_io::Fd page = FileWith("IP=192.0.2.1\r\n");
    EXPECT_TRUE(control->PutDescriptor(page.Get(), "public_html/ip.html")) << control->cause;
    EXPECT_EQ(server.ReadFile("public_html/ip.html"), "IP=192.0.2.1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AbortInterop,
    ::testing::Values(AbortRow{"VsftpdPlain", Kind::Vsftpd, false}, AbortRow{"VsftpdTls", Kind::Vsftpd, true},
                      AbortRow{"ProftpdPlain", Kind::Proftpd, false}, AbortRow{"ProftpdTls", Kind::Proftpd, true},
                      AbortRow{"PureFtpdPlain", Kind::PureFtpd, false}, AbortRow{"PureFtpdTls", Kind::PureFtpd, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
