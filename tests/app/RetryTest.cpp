// A publish or unpublish that failed is tried again: the real main window offscreen against a
// real FTP server (pyftpdlib) that is down at first and comes back on its port, or that refuses
// the upload, with a scripted mail server on loopback. The first wait between tries is shortened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

const std::string kConnecting = "Msg: 接続中";
const std::string kConnectFailed = "Err: 接続できませんでした";
const std::string kUploadFailed = "Err: アップロードに失敗しました。: \"/www/ip.html\"";
const std::string kOnlinePage = "IP=203.0.113.7\r\n\r\n";

// A site whose FTP server is down until Revive() starts one on the same port, with a folder "www".
class DownSite
{
public:
    DownSite() { site.server.Kill(); }

    void Revive()
    {
        FtpServer::Options options;
        options.port = site.server.Port();
        revived = std::make_unique<FtpServer>(options);
        ASSERT_TRUE(revived->IsRunning());
        revived->MakeDir("www");
    }

    std::string Remote() const { return revived ? revived->ReadFile(Site::kRemote) : std::string(); }
    std::string CommandLog() const { return revived ? revived->CommandLog() : std::string(); }

    Site site;
    std::unique_ptr<FtpServer> revived;
};

// Starts the window with `s` and the first wait between tries shortened to `base`.
void StartWith(AppHarness& h, std::chrono::milliseconds base)
{
    h.Start(5000ms);
    h.Dlg().SetRetryDelayForTesting(base);
}

TEST(RetryTest, APublishThatFindsTheServerDownLandsOnATryOnceItIsBack)
{
    DownSite down;
    Settings s = down.site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    StartWith(h, 40ms);

    // The first try (at the first WAN report) and two more, each with the lines of the first.
    ASSERT_TRUE(h.WaitForLog(kConnecting, 3));
    ASSERT_TRUE(h.WaitForLog(kConnectFailed, 3));
    EXPECT_EQ(h.Count(kWanChanged), 1); // the tries are no new publishes

    down.Revive();
    ASSERT_TRUE(PumpUntil([&] { return down.Remote() == kOnlinePage; }));
    ASSERT_TRUE(h.WaitForLog("Msg: 接続しました"));
    ASSERT_TRUE(PumpUntil([&] { return h.Count(kUpdateEnded) > 0 && h.Messages().front() == kUpdateEnded; }));
    EXPECT_FALSE(h.Dlg().IsRetryPending());
    EXPECT_TRUE(h.PublishEnabled());
    // A try that succeeded is the last: no upload follows within many waits.
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(CountOf(down.CommandLog(), "STOR "), 1);
    EXPECT_EQ(CountOf(down.CommandLog(), "USER "), 1);
}

TEST(RetryTest, ARefusedUploadIsTriedAgainUntilTheServerTakesIt)
{
    Site site;
    // A folder where the page goes: the server refuses both the deletion and the upload.
    std::filesystem::create_directories(site.server.LocalPath("www/ip.html/inside"));
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    StartWith(h, 40ms);

    ASSERT_TRUE(h.WaitForLog(kUploadFailed, 2));
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2)); // each try ends as the first did
    EXPECT_GE(h.Count("Msg: 接続しました"), 2);

    std::filesystem::remove_all(site.server.LocalPath("www/ip.html"));
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kOnlinePage; }));
    ASSERT_TRUE(PumpUntil([&] { return !h.Dlg().IsRetryPending() && h.Messages().front() == kUpdateEnded; }));
    const int uploads = site.Uploads();
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(site.Uploads(), uploads);
}

TEST(RetryTest, ANewerUnpublishReplacesTheTriesOfAFailedPublish)
{
    DownSite down;
    Settings s = down.site.MakeSettings();
    s.ExitOpen = 1;
    AppHarness h(s);
    StartWith(h, 40ms);
    ASSERT_TRUE(h.WaitForLog(kWanChanged));

    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kConnectFailed, 2)); // the publish and one of its tries
    h.Dlg().SendCommand(IDM_WWW_CLOSE);
    const int before = h.Count(kConnectFailed);
    ASSERT_TRUE(h.WaitForLog(kConnectFailed, before + 2)); // the unpublish and one of its tries

    down.Revive();
    ASSERT_TRUE(PumpUntil([&] { return down.Remote() == "offline\r\n"; }));
    ASSERT_TRUE(PumpUntil([&] { return !h.Dlg().IsRetryPending() && h.Messages().front() == kUpdateEnded; }));
    PumpUntil([] { return false; }, 1500);
    // Only the latest request ever landed: the online page never followed the offline one.
    EXPECT_EQ(down.Remote(), "offline\r\n");
    EXPECT_EQ(CountOf(down.CommandLog(), "STOR "), 1);
}

TEST(RetryTest, TheEndOfALookupCycleTriesAtOnceWithTheAddressItFound)
{
    DownSite down;
    SmtpPeer moved(SmtpPeer::Greeting("250 mail.example Hello [198.51.100.9]\r\n"));
    Settings s = down.site.MakeSettings();
    s.IsIpGetOnly = 1; // a change of address publishes nothing by itself
    AppHarness h(s);
    StartWith(h, 1h); // no try comes by the timer within the test
    ASSERT_TRUE(h.WaitForLog(kWanChanged));

    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return h.Dlg().IsRetryPending(); }));
    EXPECT_EQ(h.Count(kConnecting), 1);

    down.Revive();
    h.Dlg().TraceThread()->SetTrace(moved.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(PumpUntil([&] { return down.Remote() == "IP=198.51.100.9\r\n\r\n"; }));
    EXPECT_EQ(h.Count(kWanChanged), 2);
    ASSERT_TRUE(PumpUntil([&] { return h.Messages().front() == kUpdateEnded; }));
    EXPECT_FALSE(h.Dlg().IsRetryPending());

    // A cycle with nothing pending tries nothing.
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kWanOk, 3));
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(CountOf(down.CommandLog(), "STOR "), 1);
}

// Cycles every second, each ending with the same address: none of them brings the waiting try
// forward, so the refusing server sees the back-off's tries only (at 0, 1.5 and 4.5 s here).
TEST(RetryTest, ARefusingServerIsTriedNoFasterThanTheBackOffWhileCyclesRunEverySecond)
{
    Site site;
    std::filesystem::create_directories(site.server.LocalPath("www/ip.html/inside"));
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    s.Sleep = 1000;
    AppHarness h(s);
    StartWith(h, 1500ms);
    ASSERT_TRUE(h.WaitForLog(kUploadFailed));

    PumpUntil([] { return false; }, 6500);
    EXPECT_GE(h.Count(kWanOk), 5); // the cycles ran
    const int logins = CountOf(site.server.CommandLog(), "USER ");
    EXPECT_GE(logins, 2);
    EXPECT_LE(logins, 3);
    EXPECT_TRUE(h.Dlg().IsRetryPending());
}

struct ExitRow
{
    const char* name;
    int isIpGetOnly, exitAuto, exitOpen;
    std::string remoteAfter; // what the server holds after the close
};

void PrintTo(const ExitRow& row, std::ostream* os)
{
    *os << row.name;
}

class RetryExitTest : public ::testing::TestWithParam<ExitRow>
{};

TEST_P(RetryExitTest, TheExitDecisionStopsTheTries)
{
    const ExitRow& row = GetParam();
    DownSite down;
    Settings s = down.site.MakeSettings();
    s.IsIpGetOnly = row.isIpGetOnly;
    s.ExitAuto = row.exitAuto;
    s.ExitOpen = row.exitOpen;
    AppHarness h(s);
    StartWith(h, 300ms);
    ASSERT_TRUE(h.WaitForLog(kWanChanged));

    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return h.Dlg().IsRetryPending(); }));
    down.Revive(); // back before the next try is due
    ASSERT_TRUE(h.Close());
    EXPECT_TRUE(h.ui.ShownDialogs().empty()); // no question, and the withdrawal (if any) went up
    EXPECT_FALSE(h.Dlg().IsRetryPending());

    PumpUntil([] { return false; }, 1500); // what a try still due would have used
    EXPECT_EQ(down.Remote(), row.remoteAfter);
    EXPECT_EQ(CountOf(down.CommandLog(), "STOR "), row.remoteAfter.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RetryExitTest,
                         ::testing::Values(
                             // Nothing is decided, the workers run on until the program ends.
                             ExitRow{"LookupOnlyCloseUndecided", 1, 0, 0, ""},
                             ExitRow{"KeepThePublishedAddress", 0, 1, 1, ""},
                             ExitRow{"WithdrawAtOnce", 0, 1, 0, "offline\r\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
