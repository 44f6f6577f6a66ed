// A home line: the client behind a masquerading router (NatLab), the server checking that an
// active data connection goes to the address the control connection comes from, as servers do.
// Active mode cannot work there, whatever the client does: the client falls back to passive mode,
// which publishes.
#include "ftp/client/InternetSession.h"
#include "ftp/client/PageReplace.h"
#include "platform/store/LocalFile.h"
#include "tests/support/FtpServer.h"
#include "tests/support/NatLab.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

class FtpNat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!lab.Ok())
            GTEST_SKIP() << "no NAT lab: " << lab.Reason();
        server = std::make_unique<FtpServer>(FtpServer::Options{
            .host = NatLab::kServerAddress, .refuseForeignActive = true, .launcher = lab.Launcher(lab.Server())});
        ASSERT_TRUE(server->IsRunning());
        server->WriteFile("ip.html", "IP=old\r\n");
        page = LocalFile::WriteFresh(local.filePath("ip.html.tmp").toStdString(), "IP=203.0.113.7\r\n", 0600);
        ASSERT_TRUE(page);
    }

    // One publish from the client's side of the router; its cause into `cause`.
    bool PublishFromBehindTheNat(bool passive)
    {
        bool published = false;
        EXPECT_TRUE(lab.RunIn(lab.Client(), [&] {
            CInternetSession session("Pelio", 5s);
            auto connection =
                session.GetFtpConnection(server->ServerText(), server->User(), server->Password(), passive);
            if (!connection) {
                cause = session.GetLastError();
                return;
            }
            published = PageReplace(*connection).Replace(page->Descriptor(), "ip.html");
            cause = connection->GetLastReply();
            connection->Close();
        })) << lab.Reason();
        return published;
    }

    NatLab lab;
    std::unique_ptr<FtpServer> server;
    QTemporaryDir local;
    std::shared_ptr<LocalFile> page;
    std::string cause;
};

// The server refuses the private address that EPRT and PORT name; the transfer goes on in
// passive mode, and the page lands in the default mode too.
TEST_F(FtpNat, ActiveModeFallsBackToPassiveAndPublishes)
{
    EXPECT_TRUE(PublishFromBehindTheNat(false)) << cause;
    EXPECT_EQ(server->ReadFile("ip.html"), "IP=203.0.113.7\r\n");
    EXPECT_FALSE(server->Exists(".ip.html.pelio.tmp"));
    const std::string log = server->CommandLog();
    EXPECT_NE(log.find(std::string("EPRT |1|") + NatLab::kClientAddress + "|"), std::string::npos) << log;
    EXPECT_NE(log.find("EPSV"), std::string::npos) << log;
}

TEST_F(FtpNat, PassiveModePublishes)
{
    EXPECT_TRUE(PublishFromBehindTheNat(true)) << cause;
    EXPECT_EQ(server->ReadFile("ip.html"), "IP=203.0.113.7\r\n");
    EXPECT_FALSE(server->Exists(".ip.html.pelio.tmp"));
}

} // namespace
