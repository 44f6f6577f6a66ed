// The publisher on its own: a real publishing worker against a real FTP server (pyftpdlib), its
// results handed over as the main window hands them, the tries of a failed publish with a short
// first wait.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Publisher.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

const std::string kOpenFailed = "Err:ファイルを開くのに失敗しました。:";

int CountOf(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// A publisher with its worker, a server with the folder "www", and the template "IP=#####".
class PublisherTest : public ::testing::Test
{
protected:
    PublisherTest()
    {
        server.MakeDir("www");
        std::filesystem::create_directories(Local("web"));
        WriteLocal("web/ip.html", "IP=#####\n");
        WriteLocal("web/offline.html", "offline\r\n");
        settings.Server = server.ServerText();
        settings.User = server.User();
        settings.Password = server.Password();
        settings.FtpFile = "/www/ip.html";
        settings.OnlineFile = Local("web/ip.html");
        settings.OfflineFile = Local("web/offline.html");
        ftp->SetTimeoutForTesting(5000ms);
        ftp->m_pMainWnd = window.Ref();
        ftp->CreateThread();
    }

    ~PublisherTest() override
    {
        window.Destroy();
        ftp->Stop();
        ftp->WaitForExit(60s);
    }

    std::string Local(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    void WriteLocal(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(Local(name), std::ios::binary) << bytes;
    }
    std::string Remote() const { return server.ReadFile("www/ip.html"); }
    int Logins() const { return CountOf(server.CommandLog(), "USER "); }
    bool WaitForTriesEnded(int n)
    {
        return PumpUntil([&] { return disconnects >= n; });
    }

    QTemporaryDir dir;
    FtpServer server;
    Settings settings;
    std::string address = "198.51.100.4";
    std::vector<std::string> log;
    int disconnects = 0;
    std::shared_ptr<CFtpThread> ftp = std::make_shared<CFtpThread>();
    CPublisher publisher{settings, [this] { return address; }, ftp,
                         [this](const std::string& line) { log.push_back(line); }};
    MessageWindow window{[this](UINT msg, WPARAM code, LPARAM lParam) -> LRESULT {
        if (msg != WM_FTP_NOTIFY || code == FTP_LOG)
            return 1;
        publisher.OnFtpResult(code, lParam != 0);
        disconnects += code == FTP_DISCONNECT;
        return 1;
    }};
};

TEST_F(PublisherTest, PublishPutsUpTheTemplateFilledWithTheAddressOfThatMoment)
{
    publisher.Publish();
    ASSERT_TRUE(WaitForTriesEnded(1));
    EXPECT_EQ(Remote(), "IP=198.51.100.4\r\n\r\n");
    EXPECT_FALSE(publisher.IsRetryPending());
    EXPECT_TRUE(log.empty());

    address = "203.0.113.9";
    publisher.Publish();
    ASSERT_TRUE(WaitForTriesEnded(2));
    EXPECT_EQ(Remote(), "IP=203.0.113.9\r\n\r\n");
}

TEST_F(PublisherTest, UnpublishPutsUpTheOfflinePage)
{
    publisher.Unpublish();
    ASSERT_TRUE(WaitForTriesEnded(1));
    EXPECT_EQ(Remote(), "offline\r\n");
}

TEST_F(PublisherTest, AMissingTemplateIsLoggedAndNothingIsTried)
{
    settings.OnlineFile = Local("web/none.html");
    publisher.Publish();
    ASSERT_EQ(log, std::vector<std::string>{kOpenFailed + settings.OnlineFile});
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Logins(), 0);
    EXPECT_FALSE(publisher.IsRetryPending());
}

TEST_F(PublisherTest, AFailedTryIsRepeatedWithTheAddressOfThatMomentUntilItLands)
{
    // A folder where the page goes: the server refuses the upload.
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(40ms);
    publisher.Publish();
    ASSERT_TRUE(WaitForTriesEnded(2));
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));

    address = "203.0.113.9";
    std::filesystem::remove_all(server.LocalPath("www/ip.html"));
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=203.0.113.9\r\n\r\n"; }));
    ASSERT_TRUE(PumpUntil([&] { return !publisher.IsRetryPending(); }));
    const int logins = Logins();
    PumpUntil([] { return false; }, 500); // many first waits: a try that landed is the last
    EXPECT_EQ(Logins(), logins);
}

TEST_F(PublisherTest, TheEndOfALookupCycleTriesAPendingRetryAtOnce)
{
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(1h); // no try comes by the timer within the test
    publisher.Publish();
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));

    std::filesystem::remove_all(server.LocalPath("www/ip.html"));
    publisher.AtCycleEnd();
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=198.51.100.4\r\n\r\n"; }));
    ASSERT_TRUE(PumpUntil([&] { return !publisher.IsRetryPending(); }));

    publisher.AtCycleEnd(); // nothing pending: nothing tried
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Logins(), 2);
}

TEST_F(PublisherTest, StopEndsTheTriesAndSilencesTheOfflinePageLine)
{
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(200ms);
    publisher.Publish();
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));
    publisher.Stop();
    EXPECT_FALSE(publisher.IsRetryPending());
    PumpUntil([] { return false; }, 800);
    EXPECT_EQ(Logins(), 1);

    settings.OfflineFile = Local("web/none.html");
    publisher.Unpublish();
    EXPECT_TRUE(log.empty());
}

} // namespace
