// The withdrawal at exit from behind a home router (NatLab): the client masqueraded, the server
// refusing an active data connection to any address but the control connection's, as servers do.
// The offline page lands in either mode: passive directly, active by falling back to passive once
// the server refuses the masqueraded port.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "app/Withdrawal.h"
#include "platform/store/LocalFile.h"
#include "tests/support/FtpServer.h"
#include "tests/support/NatLab.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

class WithdrawalNatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.Ok())
            GTEST_SKIP() << "no NAT lab: " << lab.Reason();
        server = std::make_unique<FtpServer>(FtpServer::Options{
            .host = NatLab::kServerAddress, .refuseForeignActive = true, .launcher = lab.Launcher(lab.Server())});
        ASSERT_TRUE(server->IsRunning());
        server->MakeDir("www");
        server->WriteFile("www/ip.html", "IP=203.0.113.7\r\n\r\n");
        const std::string offlinePath = local.filePath("offline.html").toStdString();
        std::ofstream(offlinePath, std::ios::binary) << "offline\r\n";
        settings.Server = server->ServerText();
        settings.User = server->User();
        settings.Password = server->Password();
        settings.FtpFile = "/www/ip.html";
        settings.OfflineFile = offlinePath;
    }

    // The withdrawal as the exit runs it, from the client's side of the router.
    bool WithdrawFromBehindTheNat()
    {
        bool withdrawn = false;
        EXPECT_TRUE(lab.RunIn(lab.Client(), [&] {
            withdrawn = WithdrawPublishedFile(settings, LocalFile::OpenRegular(settings.OfflineFile), 5s);
        })) << lab.Reason();
        return withdrawn;
    }

    NatLab lab;
    std::unique_ptr<FtpServer> server;
    QTemporaryDir local;
    Settings settings;
};

TEST_F(WithdrawalNatTest, PassiveModeWithdrawsBehindTheNat)
{
    settings.FtpMode = "PASSIVE";
    EXPECT_TRUE(WithdrawFromBehindTheNat());
    EXPECT_EQ(server->ReadFile("www/ip.html"), "offline\r\n");
    EXPECT_EQ(server->CommandLog().find("PORT"), std::string::npos);
}

// The default mode is active: the server refuses the port behind the NAT, and the transfer falls
// back to passive, so the visitors never keep an address that no longer answers.
TEST_F(WithdrawalNatTest, ActiveModeFallsBackAndWithdrawsBehindTheNat)
{
    settings.FtpMode = "ACTIVE";
    EXPECT_TRUE(WithdrawFromBehindTheNat());
    EXPECT_EQ(server->ReadFile("www/ip.html"), "offline\r\n");
    const std::string log = server->CommandLog();
    EXPECT_LT(log.find("PORT"), log.find("PASV")) << log;
}

} // namespace
