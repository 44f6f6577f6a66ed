// A publish or unpublish that failed is tried again: the real main window offscreen against a
// real FTP server (pyftpdlib) that is down at first and comes back on its port, or that refuses
// the upload, with a scripted mail server on loopback. The first wait between tries is shortened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/PublishRetry.h"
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

// The program's waits on a clock 100 times faster: a lookup cycle at most every 10 ms (1 s), the
// back-off from 150 ms (15 s) to 6 s (10 minutes).
constexpr int kScale = 100;
constexpr std::chrono::milliseconds ScaledMinutes(int minutes)
{
    return std::chrono::milliseconds(std::chrono::minutes(minutes)) / kScale;
}

void StartScaled(AppHarness& h)
{
    h.Start(5000ms);
    h.Dlg().SetRetryDelayForTesting(kRetryBaseDelay / kScale);
    h.Dlg().TraceThread()->SetCycleSpacingForTesting(1000ms / kScale);
}

// Mail servers that echo another address at every lookup, or two addresses in turn.
SmtpPeer::PerConnection EchoedAddresses(bool alternating)
{
    return SmtpPeer::PerConnection([alternating](std::size_t lookup) {
        const std::size_t host = alternating ? 7 + lookup % 2 : 1 + lookup % 250;
        return SmtpPeer::Greeting("250 mail.example Hello [203.0.113." + std::to_string(host) + "]\r\n");
    });
}

enum class Refusal
{
    Login, // 530 to PASS
    Upload // 553 to every STOR
};

enum class Addresses
{
    Steady,
    Changing,
    Alternating
};

struct LoginRow
{
    const char* name;
    Refusal refusal;
    Addresses addresses;
    int atLeast, atMost; // logins in 15 minutes
};

void PrintTo(const LoginRow& row, std::ostream* os)
{
    *os << row.name;
}

class RetryLoginTest : public ::testing::TestWithParam<LoginRow>
{};

// 15 minutes of lookups at the smallest Sleep against a server that keeps refusing: its back-off
// holds whatever the addresses do. Tried at 0, 15 s, 45 s, 1:45, 3:45 and 7:45, each step shortened
// at most once by a new address; a refused login at 0 and 10 minutes only.
TEST_P(RetryLoginTest, AServerThatKeepsRefusingIsTriedNoFasterThanItsBackOff)
{
    const LoginRow& row = GetParam();
    FtpServer::Options options;
    if (row.refusal == Refusal::Upload)
        options.refuseStor = ".=553 Could not create file.";
    Site site("203.0.113.7", options);
    SmtpPeer changing(EchoedAddresses(row.addresses == Addresses::Alternating));
    Settings s = site.MakeSettings();
    if (row.addresses != Addresses::Steady)
        s.Trace = changing.Trace();
    if (row.refusal == Refusal::Login)
        s.Password = "wrong";
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    s.Sleep = 0;
    AppHarness h(s);
    StartScaled(h);
    ASSERT_TRUE(h.WaitForLog(kConnecting));

    PumpUntil([] { return false; }, static_cast<int>(ScaledMinutes(15).count()));
    const int logins = CountOf(site.server.CommandLog(), "USER ");
    EXPECT_GE(logins, row.atLeast);
    EXPECT_LE(logins, row.atMost);
    if (row.addresses != Addresses::Steady) { // the lookups ran, each finding another address
        EXPECT_GT(changing.Connections(), 10 * row.atMost) << logins << " logins";
    }
    EXPECT_EQ(site.Uploads() > 0, row.refusal == Refusal::Upload);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RetryLoginTest,
    ::testing::Values(LoginRow{"LoginRefusedAddressChangingAtEveryLookup", Refusal::Login, Addresses::Changing, 2, 2},
                      LoginRow{"LoginRefusedTwoAddressesInTurn", Refusal::Login, Addresses::Alternating, 2, 2},
                      LoginRow{"LoginRefusedOneAddress", Refusal::Login, Addresses::Steady, 2, 2},
                      LoginRow{"UploadRefusedAddressChangingAtEveryLookup", Refusal::Upload, Addresses::Changing, 6,
                               12},
                      LoginRow{"UploadRefusedTwoAddressesInTurn", Refusal::Upload, Addresses::Alternating, 6, 12},
                      LoginRow{"UploadRefusedOneAddress", Refusal::Upload, Addresses::Steady, 5, 6}),
    [](const auto& row) { return std::string(row.param.name); });

// A refused login waits for a change of the settings: `pelio config set Password` (a reload)
// tries it at once, with the new password, long before its 10 minutes are up.
TEST(RetryTest, ARefusedLoginIsTriedAtOnceWhenTheSettingsChange)
{
    Site site;
    Settings s = site.MakeSettings();
    s.Password = "wrong";
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    StartWith(h, 1h); // the refused login would wait 40 hours
    ASSERT_TRUE(PumpUntil([&] { return h.Dlg().IsRetryPending(); }));
    const std::string told =
        "Err: " + site.server.ServerText() +
        " にアドレス 203.0.113.7 を公開できませんでした。原因: 530 Authentication failed. "
        "設定のユーザー名とパスワードを確かめてください。設定を変えるまで、10分に1回だけ再試行します。";
    EXPECT_EQ(h.Count(told), 1);
    h.Dlg().SendCommand(IDM_IP_UPDATE); // news does not bring a refused login forward
    ASSERT_TRUE(h.WaitForLog(kWanOk, 2));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(CountOf(site.server.CommandLog(), "USER "), 1);

    Settings stored = s;
    stored.Password = site.server.Password();
    LoadSaveSettings(stored, true); // as `pelio config set Password` stores it
    h.Dlg().ReloadSettings();
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kOnlinePage; }));
    ASSERT_TRUE(PumpUntil([&] { return !h.Dlg().IsRetryPending() && h.Messages().front() == kUpdateEnded; }));
    EXPECT_EQ(CountOf(site.server.CommandLog(), "USER "), 2);
}

// Every try of a run logs the lines of the first, in the same order, and nothing comes before
// a try's first line: the connect, its failure and cause, the later steps' lines, the line that
// names the server and the address, and the end.
TEST(RetryTest, EachTimedRetryLogsTheLinesOfTheFirstTry)
{
    DownSite down;
    Settings s = down.site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    StartWith(h, 40ms);
    ASSERT_TRUE(h.WaitForLog(kConnecting, 4));
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 3));

    std::vector<std::string> lines = h.Messages();
    std::reverse(lines.begin(), lines.end()); // oldest first
    const auto first = std::find(lines.begin(), lines.end(), kConnecting);
    ASSERT_NE(first, lines.end());
    std::vector<std::vector<std::string>> tries;
    for (auto line = first; line != lines.end(); ++line) {
        if (*line == kConnecting)
            tries.emplace_back();
        tries.back().push_back(*line);
    }
    ASSERT_GE(tries.size(), 3u);
    const std::vector<std::string> expected = {
        kConnecting,
        kConnectFailed,
        "Err: Connection refused",
        "Err: まだ接続されていません",
        "Err: まだ接続されていません",
        "Err: " + down.site.server.ServerText() +
            " にアドレス 203.0.113.7 を公開できませんでした。原因: Connection refused",
        kUpdateEnded};
    for (std::size_t i = 0; i + 1 < tries.size(); ++i) // the last may still run
        EXPECT_EQ(tries[i], expected) << "try " << i;
}

// Nothing of the back-off slows a working server down: with lookups every second and two
// addresses in turn, every change is published as it comes, one upload each.
TEST(RetryTest, AWorkingServerGetsEveryChangedAddressAtOnce)
{
    Site site;
    SmtpPeer alternating(EchoedAddresses(true));
    Settings s = site.MakeSettings();
    s.Trace = alternating.Trace();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    s.Sleep = 0;
    AppHarness h(s);
    StartWith(h, 1h); // a failed try would wait: none may
    ASSERT_TRUE(h.WaitForLog(kWanChanged, 5));
    h.Dlg().TraceThread()->SetSleep(INFINITE); // no more lookups
    ASSERT_TRUE(PumpUntil([&] { return site.Uploads() == h.Count(kWanChanged); }))
        << site.Uploads() << " uploads for " << h.Count(kWanChanged) << " changes";
    ASSERT_TRUE(PumpUntil([&] { return h.Messages().front() == kUpdateEnded; }));
    EXPECT_FALSE(h.Dlg().IsRetryPending());
    const std::string page = site.Remote();
    EXPECT_TRUE(page == "IP=203.0.113.7\r\n\r\n" || page == "IP=203.0.113.8\r\n\r\n") << page;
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
