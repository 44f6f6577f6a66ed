// FTP over explicit TLS against vsftpd, which requires TLS on the control and the data connections
// and TLS session reuse on every data connection: a publish by the worker lands, and several data
// connections in a row work on one connection, in both modes. Skipped where vsftpd cannot run
// (not root, not installed).
#include "ftp/FtpThread.h"
#include "ftp/client/InternetSession.h"
#include "tests/ftp/FtpOwner.h"
#include "tests/support/TrustedCa.h"
#include "tests/support/VsftpdServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

class FtpVsftpd : public ::testing::TestWithParam<bool> // passive
{
protected:
    void SetUp() override
    {
        if (!server.IsRunning())
            GTEST_SKIP() << server.WhyNot();
        ASSERT_TRUE(local.isValid());
    }
    std::string Local(const std::string& name) const
    {
        return local.filePath(QString::fromStdString(name)).toStdString();
    }

    VsftpdServer server;
    TrustedCa trust{server.CaFile()};
    QTemporaryDir local;
};

TEST_P(FtpVsftpd, PublishLandsAndEveryDataConnectionReusesTheSession)
{
    FtpOwner owner;
    auto worker = std::make_shared<CFtpThread>();
    worker->m_pMainWnd = owner.Ref();
    worker->m_strFtpMode = GetParam() ? "PASSIVE" : "ACTIVE";
    ASSERT_TRUE(worker->CreateThread());
    worker->Publish(server.ServerText(), server.User(), server.Password(), "ip.html",
                    LocalFile::WriteFresh(Local("ip.html.tmp"), "IP=192.0.2.7\r\n", 0600));
    ASSERT_TRUE(owner.WaitResults(3));
    worker->Stop();
    EXPECT_TRUE(PumpUntil([&] { return worker->WaitForExit(0ms); }));
    EXPECT_EQ(owner.events[2], "LOG Msg: 接続しました");
    EXPECT_EQ(server.ReadFile("ip.html"), "IP=192.0.2.7\r\n");

    // Three uploads, a listing and a download: five data connections on one control connection.
    server.WriteFile("down.txt", "downloaded");
    CInternetSession session;
    auto connection = session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), GetParam());
    ASSERT_TRUE(connection) << session.GetLastError();
    const std::string big(250000, 'v');
    std::ofstream(Local("big.bin"), std::ios::binary) << big;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_TRUE(connection->PutFile(Local("big.bin"), name)) << name << ": " << connection->GetLastReply();
    std::vector<FtpEntry> entries;
    EXPECT_TRUE(connection->ListDirectory("", entries)) << connection->GetLastReply();
    EXPECT_EQ(entries.size(), 5u);
    EXPECT_TRUE(connection->GetFile("down.txt", Local("down.txt"))) << connection->GetLastReply();
    connection->Close();
    EXPECT_TRUE(server.ReadFile("c.bin") == big) << server.ReadFile("c.bin").size();
    std::ifstream in(Local("down.txt"));
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "downloaded");
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpVsftpd, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Passive" : "Active"; });

} // namespace
