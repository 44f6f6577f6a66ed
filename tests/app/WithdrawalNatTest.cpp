// The withdrawal at exit from behind a home router (NatLab): the client masqueraded, the server
// refusing an active data connection to any address but the control connection's, as servers do.
// In the mode the user chose for this line (passive) the offline page lands; in active mode it
// cannot, and the published page stays whole.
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

TEST_F(WithdrawalNatTest, ActiveModeFailsAndLeavesThePublishedPageWhole)
{
    settings.FtpMode = "ACTIVE";
    EXPECT_FALSE(WithdrawFromBehindTheNat());
    EXPECT_EQ(server->ReadFile("www/ip.html"), "IP=203.0.113.7\r\n\r\n");
}

} // namespace
