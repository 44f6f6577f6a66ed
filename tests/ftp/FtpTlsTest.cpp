// FTP over explicit TLS ("ftpes://") against pyftpdlib's TLS handler with TLS required on the
// control and the data connections: publishing, listing and downloading in both modes, the
// withdrawal at exit, the connects that must fail before the login is sent (a certificate for
// another name, one of an unknown authority, a server that offers no TLS), and how the way a
// server ends a data connection decides an upload and a download.
#include "app/Withdrawal.h"
#include "ftp/FtpThread.h"
#include "ftp/client/InternetSession.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ProcessMaps.h"
#include "tests/support/TrustedCa.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

std::string ReadLocal(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The commands of a log that start with `command`, in order.
std::size_t CountCommand(const std::string& log, const std::string& command)
{
    std::istringstream lines(log);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.rfind(command, 0) == 0;
    return n;
}

// The login goes only inside TLS: AUTH TLS, PBSZ 0 and PROT P come before USER.
void ExpectTlsBeforeLogin(const std::string& log)
{
    const std::size_t auth = log.find("AUTH TLS\n");
    const std::size_t pbsz = log.find("PBSZ 0\n");
    const std::size_t prot = log.find("PROT P\n");
    const std::size_t user = log.find("USER ");
    ASSERT_NE(auth, std::string::npos) << log;
    EXPECT_LT(auth, pbsz) << log;
    EXPECT_LT(pbsz, prot) << log;
    EXPECT_LT(prot, user) << log;
}

// Trusts the certificate authority `caFile` alone for the test's lifetime.
class FtpTlsServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.IsRunning());
        ASSERT_TRUE(local.isValid());
    }
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    FtpServer server{{.tls = true}};
    TrustedCa trust{server.CaFile()};
    QTemporaryDir local;
};

class FtpTls : public FtpTlsServer, public ::testing::WithParamInterface<bool> // passive
{};

TEST_P(FtpTls, PublishByTheWorkerLandsOverTls)
{
    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->m_strFtpMode = GetParam() ? "PASSIVE" : "ACTIVE";
    ASSERT_TRUE(worker->CreateThread());
    server.WriteFile("ip.html", "old");
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    ASSERT_TRUE(owner.WaitResults(3));
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_EQ(owner.events[2], "LOG Msg: 接続しました");
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=192.0.2.7\r\n");
    const std::string log = server.CommandLog();
    ExpectTlsBeforeLogin(log);
    EXPECT_EQ(CountCommand(log, GetParam() ? "EPSV" : "EPRT"), 1u) << log;
}

// The listing, a download and two uploads on one connection: every data connection makes its own
// handshake, also when the server is named by its host name rather than its address.
TEST_P(FtpTls, ListingDownloadAndUploadsWorkByAddressAndByName)
{
    server.WriteFile("dir/a.txt", "alpha");
    server.WriteFile("dir/b.bin", std::string(300000, 'b'));
    const std::string texts[] = {server.ServerText(), server.ServerText("localhost")};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& text = texts[i];
        SCOPED_TRACE(text);
        CInternetSession session;
        auto connection = session.GetFtpConnection(text, server.User(), server.Password(), GetParam());
        ASSERT_TRUE(connection) << session.GetLastError();
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(connection->ListDirectory("/dir", entries)) << connection->GetLastReply();
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const FtpEntry& e : entries)
            names.push_back(e.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin"}));
        const std::string target = Local("b-" + std::to_string(i) + ".bin");
        ASSERT_TRUE(connection->GetFile("dir/b.bin", target)) << connection->GetLastReply();
        EXPECT_TRUE(ReadLocal(target) == std::string(300000, 'b')) << ReadLocal(target).size();
        ASSERT_TRUE(connection->PutFile(target, "up1.bin")) << connection->GetLastReply();
        ASSERT_TRUE(connection->PutFile(target, "up2.bin")) << connection->GetLastReply();
        connection->Close();
        EXPECT_TRUE(server.ReadFile("up1.bin") == std::string(300000, 'b')) << server.ReadFile("up1.bin").size();
        EXPECT_TRUE(server.ReadFile("up2.bin") == std::string(300000, 'b')) << server.ReadFile("up2.bin").size();
    }
    ExpectTlsBeforeLogin(server.CommandLog());
}

// OpenSSL comes with the first TLS connection, not with the program: a plain connection leaves
// it out.
TEST_F(FtpTlsServer, OpenSslIsLoadedByTheFirstTlsConnectionOnly)
{
    FtpServer plain;
    ASSERT_TRUE(plain.IsRunning());
    CInternetSession session;
    auto connection = session.GetFtpConnection(plain.ServerText(), plain.User(), plain.Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    connection->Close();
    EXPECT_FALSE(IsMapped("libssl.so"));
    EXPECT_FALSE(IsMapped("libcrypto.so"));

    connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    connection->Close();
    EXPECT_TRUE(IsMapped("libpelio_tls.so"));
    EXPECT_TRUE(IsMapped("libssl.so"));
}

// The withdrawal at exit takes the same server text, and so TLS, in its active mode.
TEST_F(FtpTlsServer, WithdrawalAtExitGoesOverTls)
{
    server.WriteFile("ip.html", "IP=192.0.2.7");
    Settings settings;
    settings.Server = server.ServerText("localhost");
    settings.User = server.User();
    settings.Password = server.Password();
    settings.FtpFile = "ip.html";
    EXPECT_TRUE(WithdrawPublishedFile(settings, LocalFile::WriteFresh(Local("offline.html"), "offline", 0600)));
    EXPECT_EQ(server.ReadFile("ip.html"), "offline");
    const std::string log = server.CommandLog();
    ExpectTlsBeforeLogin(log);
    EXPECT_EQ(CountCommand(log, "EPRT"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpTls, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Passive" : "Active"; });

// An IPv6 literal is verified as an address, and its data connections go over IPv6 in TLS too.
TEST(FtpTlsIpv6, LiteralAddressIsVerifiedAndReachedInBothModes)
{
    FtpServer server({.host = "::1", .tls = true});
    if (!server.IsRunning())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    TrustedCa trust(server.CaFile());
    ASSERT_EQ(server.ServerText(), "ftpes://[::1]:" + std::to_string(server.Port()));
    server.WriteFile("a.txt", "x");
    for (const bool passive : {true, false}) {
        CInternetSession session;
        auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), passive);
        ASSERT_TRUE(connection) << passive << ": " << session.GetLastError();
        std::vector<FtpEntry> entries;
        ASSERT_TRUE(connection->ListDirectory("/", entries)) << passive << ": " << connection->GetLastReply();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "a.txt");
    }
}

// A connect that must not happen: the worker logs the failure and its cause, and the server never
// sees the user name or the password.
struct RefusedRow
{
    const char* name;
    bool tls;                                  // the server offers TLS
    std::vector<std::string> certificateNames; // with tls
    bool trusted;                              // SSL_CERT_FILE names the server's authority
    std::string host;                          // the server text's host ("": its address)
    std::string cause;
};
void PrintTo(const RefusedRow& row, std::ostream* os)
{
    *os << row.name;
}

class FtpTlsRefused : public ::testing::TestWithParam<RefusedRow>
{};

TEST_P(FtpTlsRefused, ConnectFailsWithTheCauseAndSendsNoPassword)
{
    const RefusedRow& row = GetParam();
    FtpServer::Options options{.tls = row.tls};
    if (row.tls)
        options.certificateNames = row.certificateNames;
    FtpServer server(options);
    ASSERT_TRUE(server.IsRunning());
    QTemporaryDir dir;
    const std::string untrusted = dir.filePath("none.pem").toStdString();
    std::ofstream(untrusted) << "";
    TrustedCa trust(row.trusted ? server.CaFile() : untrusted);
    std::string text = server.ServerText(row.host);
    if (!row.tls)
        text = "ftpes://" + text;

    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    ASSERT_TRUE(worker->CreateThread());
    worker->Connect(text, server.User(), server.Password());
    ASSERT_TRUE(owner.WaitResults(1));
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_EQ(owner.events, (Events{"LOG Msg: 接続中", "BEGIN 1", "LOG Err: 接続できませんでした",
                                    "LOG Err: " + row.cause, "RESULT 1 0"}));
    const std::string log = server.CommandLog();
    EXPECT_EQ(CountCommand(log, "PASS"), 0u) << log;
    EXPECT_EQ(CountCommand(log, "USER"), 0u) << log;
    EXPECT_EQ(CountCommand(log, "AUTH TLS"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FtpTlsRefused,
    ::testing::Values(RefusedRow{"CertificateForAnotherAddress",
                                 true,
                                 {"DNS:other.example", "IP:192.0.2.1"},
                                 true,
                                 "",
                                 "certificate verify failed: IP address mismatch"},
                      RefusedRow{"CertificateForAnotherName",
                                 true,
                                 {"DNS:other.example", "IP:127.0.0.1"},
                                 true,
                                 "localhost",
                                 "certificate verify failed: hostname mismatch"},
                      RefusedRow{"UnknownAuthority",
                                 true,
                                 {"IP:127.0.0.1"},
                                 false,
                                 "",
                                 "certificate verify failed: unable to get local issuer certificate"},
                      RefusedRow{"ServerOffersNoTls", false, {}, true, "", "500 Command \"AUTH\" not understood."}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// A server that ends its TLS data connections without its own close_notify. An upload is whole
// by our close_notify, the send queue and the server's 226, so it lands and succeeds even where
// the server just closes; a download may have been cut where its stream ended, so it fails
// whatever the closing reply says. A reset fails either.
struct DataEndRow
{
    const char* name;
    bool reset; // the server resets the data connection; else it closes it with a FIN
    bool upload;
    std::size_t size;
    const char* failure; // the reason the transfer fails with; null: it succeeds
};
void PrintTo(const DataEndRow& row, std::ostream* os)
{
    *os << row.name;
}

class FtpTlsDataEnd : public ::testing::TestWithParam<DataEndRow>
{};

TEST_P(FtpTlsDataEnd, UploadNeedsNoCloseNotifyOfTheServerButADownloadDoes)
{
    const DataEndRow& row = GetParam();
    FtpServer server({.tls = true, .tlsDataWithoutCloseNotify = !row.reset, .tlsDataReset = row.reset});
    ASSERT_TRUE(server.IsRunning());
    TrustedCa trust(server.CaFile());
    QTemporaryDir local;
    const std::string page = local.filePath("page.html").toStdString();
    const std::string bytes = row.size > 16 ? std::string(row.size, 'p') : "IP=192.0.2.7\r\n";
    std::ofstream(page, std::ios::binary) << bytes;
    server.WriteFile("down.html", bytes);
    CInternetSession session;
    session.SetTimeout(std::chrono::seconds(10));
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    // Twice: the first data connection's end leaves the control connection and its session usable.
    for (const char* name : {"1.html", "2.html"}) {
        const bool done = row.upload ? connection->PutFile(page, name)
                                     : connection->GetFile("down.html", local.filePath(name).toStdString());
        if (row.failure) {
            EXPECT_FALSE(done) << name;
            EXPECT_EQ(connection->GetLastReply(), row.failure) << name;
        } else {
            EXPECT_TRUE(done) << name << ": " << connection->GetLastReply();
            EXPECT_TRUE(server.ReadFile(name) == bytes) << name << ": " << server.ReadFile(name).size();
        }
    }
    connection->Close();
    EXPECT_EQ(CountCommand(server.CommandLog(), row.upload ? "STOR" : "RETR"), 2u) << server.CommandLog();
}

INSTANTIATE_TEST_SUITE_P(Ends, FtpTlsDataEnd,
                         ::testing::Values(DataEndRow{"SmallUploadClosed", false, true, 14, nullptr},
                                           DataEndRow{"LargeUploadClosed", false, true, 3000000, nullptr},
                                           DataEndRow{"DownloadClosed", false, false, 14,
                                                      "TLS: unexpected eof while reading"},
                                           DataEndRow{"SmallUploadReset", true, true, 14, "Connection reset by peer"},
                                           DataEndRow{"DownloadReset", true, false, 14, "Connection reset by peer"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A server that answers 226 and keeps the TLS data connection open: the wait for its close also
// reads the control connection, so the reply ends it at once instead of the whole time-out.
TEST(FtpTlsEnd, ReplyWhileTheDataConnectionStaysOpenEndsTheUploadAtOnce)
{
    FtpServer server({.tls = true, .tlsDataLinger = true});
    ASSERT_TRUE(server.IsRunning());
    TrustedCa trust(server.CaFile());
    QTemporaryDir local;
    const std::string page = local.filePath("page.html").toStdString();
    std::ofstream(page, std::ios::binary) << "IP=192.0.2.7\r\n";
    CInternetSession session;
    session.SetTimeout(std::chrono::seconds(10));
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
    ASSERT_TRUE(connection) << session.GetLastError();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection->PutFile(page, "up.html")) << connection->GetLastReply();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    connection->Close();
}

} // namespace
