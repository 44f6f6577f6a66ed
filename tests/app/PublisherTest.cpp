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
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HostileFtpPeer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/SshClientHome.h"
#include "tests/support/SshdServer.h"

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
    Publisher publisher{settings, [this] { return address; }, ftp,
                        [this](const std::string& line) { log.push_back(line); }};
    MessageWindow window{[this](UINT msg, WPARAM code, LPARAM lParam) -> LRESULT {
        if (msg != WM_FTP_NOTIFY)
            return 1;
        if (code == FTP_LOG)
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

TEST_F(PublisherTest, ALookupCycleThatFindsAnotherAddressTriesAPendingRetryAtOnce)
{
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(1h); // no try comes by the timer within the test
    publisher.Publish();
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));

    publisher.AtCycleEnd(address, false); // the address the try used: nothing new
    publisher.AtCycleEnd("", false);      // a cycle that failed
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Logins(), 1);
    EXPECT_TRUE(publisher.IsRetryPending());

    std::filesystem::remove_all(server.LocalPath("www/ip.html"));
    address = "203.0.113.9";
    publisher.AtCycleEnd(address, false);
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=203.0.113.9\r\n\r\n"; }));
    ASSERT_TRUE(PumpUntil([&] { return !publisher.IsRetryPending(); }));

    publisher.AtCycleEnd("192.0.2.1", true); // nothing pending: nothing tried
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Logins(), 2);
}

// However often the network changes, or the cycles find another address, a server that keeps
// refusing gets at most one try brought forward between two tries of the back-off's timer.
TEST_F(PublisherTest, ChangesBringATryForwardAtMostOnceBetweenTwoTimedTries)
{
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(1h);
    publisher.Publish();
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));

    publisher.AtCycleEnd(address, true); // the network changed
    ASSERT_TRUE(WaitForTriesEnded(2));
    ASSERT_TRUE(PumpUntil([&] { return publisher.IsRetryPending(); }));
    for (const char* found : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
        address = found;
        publisher.AtCycleEnd(address, true);
    }
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(Logins(), 2);
    EXPECT_TRUE(publisher.IsRetryPending());
}

TEST_F(PublisherTest, ACopyThatCannotBeWrittenFailsAndIsTriedAgain)
{
    // Where the copy goes stands a folder: the copy cannot be written, the template can be read.
    std::filesystem::create_directories(Local("web/ip.html.tmp"));
    publisher.SetRetryDelayForTesting(40ms);
    publisher.Publish();
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 3; }));
    EXPECT_EQ(log[0], kOpenFailed + settings.OnlineFile + ".tmp");
    EXPECT_EQ(log[1], log[0]);
    EXPECT_EQ(Logins(), 0);

    std::filesystem::remove(Local("web/ip.html.tmp"));
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=198.51.100.4\r\n\r\n"; }));
    ASSERT_TRUE(PumpUntil([&] { return !publisher.IsRetryPending(); }));
}

// The try of an older request that lands while the newer one's copy has failed leaves the newer
// one waiting: its address is the one that must land.
TEST_F(PublisherTest, AnOlderTryThatLandsLeavesAFailedCopyWaiting)
{
    publisher.SetRetryDelayForTesting(300ms);
    server.Pause();
    publisher.Publish(); // runs, held by the silent server, reading its copy through its descriptor
    std::filesystem::remove(Local("web/ip.html.tmp"));
    std::filesystem::create_directories(Local("web/ip.html.tmp"));
    address = "203.0.113.9";
    publisher.Publish(); // its copy cannot be written
    ASSERT_TRUE(publisher.IsRetryPending());
    server.Resume();
    ASSERT_TRUE(WaitForTriesEnded(1));
    EXPECT_EQ(Remote(), "IP=198.51.100.4\r\n\r\n");
    EXPECT_TRUE(publisher.IsRetryPending()); // the newer request still waits for its try

    std::filesystem::remove(Local("web/ip.html.tmp"));
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=203.0.113.9\r\n\r\n"; }));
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

// What the tray shows follows the tries: under way from the request on, then landed with the time
// of the publish; a failed try leaves a run of failures with its cause until a try lands. The
// observer hears of each try's end with the facts of its notification.
TEST_F(PublisherTest, StatusAndTryEndsFollowTheTries)
{
    int changes = 0;
    std::vector<TryFacts> ends;
    publisher.SetObserver([&] { ++changes; }, [&](const TryFacts& facts) { ends.push_back(facts); });
    publisher.Publish();
    EXPECT_TRUE(publisher.Status().underWay);
    EXPECT_FALSE(publisher.Status().landed);
    EXPECT_GE(changes, 1);
    ASSERT_TRUE(WaitForTriesEnded(1));
    EXPECT_FALSE(publisher.Status().underWay);
    EXPECT_TRUE(publisher.Status().landed);
    EXPECT_FALSE(publisher.Status().failing);
    EXPECT_EQ(publisher.Status().lastSuccess.size(), std::string("2026-12-21 01:23:45").size());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].succeeded);
    EXPECT_EQ(ends[0].address, "198.51.100.4");
    EXPECT_EQ(ends[0].lastLanded, "");

    // The upload is refused twice: one run of failures, with the server's cause.
    std::filesystem::remove(server.LocalPath("www/ip.html"));
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
    publisher.SetRetryDelayForTesting(40ms);
    address = "203.0.113.9";
    publisher.Publish();
    ASSERT_TRUE(WaitForTriesEnded(3));
    EXPECT_TRUE(publisher.Status().failing);
    EXPECT_FALSE(publisher.Status().landed);
    // The server's reply, not a line that only follows from it.
    EXPECT_EQ(publisher.Status().lastCause.rfind("550 ", 0), 0u) << publisher.Status().lastCause;
    EXPECT_EQ(publisher.Status().lastServer, settings.Server);
    EXPECT_EQ(publisher.Status().lastAddress, "203.0.113.9");
    ASSERT_GE(ends.size(), 3u);
    EXPECT_FALSE(ends[1].succeeded);
    EXPECT_FALSE(ends[1].failingBefore);
    EXPECT_EQ(ends[1].cause, publisher.Status().lastCause);
    EXPECT_TRUE(ends[2].failingBefore);

    std::filesystem::remove_all(server.LocalPath("www/ip.html"));
    ASSERT_TRUE(PumpUntil([&] { return publisher.Status().landed; }));
    EXPECT_FALSE(publisher.Status().failing);
    EXPECT_TRUE(ends.back().succeeded);
    EXPECT_TRUE(ends.back().failingBefore);
    EXPECT_EQ(ends.back().address, "203.0.113.9");
    EXPECT_EQ(ends.back().lastLanded, "198.51.100.4");
}

// A try's cause is its first failure, the server's reply or the local reason, never a line that
// only follows from it; the status and the try's facts carry it with what stopped the connection,
// the server as written and the address. A change of the settings tries again at once.
TEST_F(PublisherTest, TheCauseOfAFailedTryIsItsFirstFailure)
{
    SshClientHome home; // known_hosts empty: the sshd's key is not known
    SshdServer sshd;
    HostileFtpPeer silent(HostileFtpPeer::Mode::Silent);
    ftp->SetTimeoutForTesting(1000ms);
    struct Row
    {
        const char* name;
        std::string server, user, password;
        ConnectFailure failure;
        std::string causeStart;
        const char* summary;
    } rows[] = {
        {"a wrong password", server.ServerText(), server.User(), "wrong", ConnectFailure::LoginRefused,
         "530 Authentication failed.", "ログインが拒否されました"},
        {"nothing listens", "127.0.0.1:" + std::to_string(FreeLoopbackPort()), server.User(), server.Password(),
         ConnectFailure::Network, "Connection refused", "公開に失敗しました"},
        {"a silent server", silent.ServerText(), "u", "p", ConnectFailure::Network, "Connection timed out",
         "公開に失敗しました"},
        {"a key known_hosts does not hold", sshd.ServerText(), sshd.User(), sshd.Password(),
         ConnectFailure::HostKeyUnknown, "host key not known: ssh-ed25519 " + sshd.Fingerprint(),
         "ホスト鍵が登録されていません"},
        {"a refused upload", server.ServerText(), server.User(), server.Password(), ConnectFailure::None, "550 ",
         "公開に失敗しました"},
    };
    std::filesystem::create_directories(server.LocalPath("www/ip.html/inside")); // refuses the upload
    std::vector<TryFacts> ends;
    publisher.SetObserver([] {}, [&](const TryFacts& facts) { ends.push_back(facts); });
    publisher.SetRetryDelayForTesting(1h); // no try by the timer within the test
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.failure == ConnectFailure::HostKeyUnknown && !sshd.IsRunning())
            continue;
        settings.Server = row.server;
        settings.User = row.user;
        settings.Password = row.password;
        const std::size_t before = ends.size();
        if (before == 0)
            publisher.Publish();
        else
            publisher.SettingsChanged();
        ASSERT_TRUE(PumpUntil([&] { return ends.size() > before; }));
        const TryFacts& facts = ends.back();
        EXPECT_FALSE(facts.succeeded);
        EXPECT_FALSE(facts.failingBefore); // the new settings begin a run of their own
        EXPECT_EQ(facts.failure, row.failure);
        EXPECT_EQ(facts.cause.rfind(row.causeStart, 0), 0u) << facts.cause;
        EXPECT_EQ(facts.server, row.server);
        EXPECT_EQ(facts.address, address);
        EXPECT_EQ(publisher.Status().lastCause, facts.cause);
        EXPECT_EQ(publisher.Status().lastFailure, row.failure);
        EXPECT_EQ(publisher.Status().lastServer, row.server);
        const std::optional<Notice> notice = NoticeAfterTry(facts);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->summary, row.summary);
        EXPECT_NE(notice->body.find(facts.cause), std::string::npos) << notice->body;
        EXPECT_TRUE(publisher.IsRetryPending());
        // only a host key failure names the key
        EXPECT_EQ(facts.hostKey,
                  row.failure == ConnectFailure::HostKeyUnknown ? "ssh-ed25519 " + sshd.Fingerprint() : "");
    }
}

// A request made while a try runs waits beside it, one try at a time: it goes as soon as that try
// lands, or at once as news after a failure the back-off may shorten; never after a refused login,
// which would only be refused again.
TEST_F(PublisherTest, ARequestMadeWhileATryRunsGoesWhenItEndsUnlessTheLoginWasRefused)
{
    struct Row
    {
        const char* name;
        std::string password;
        bool refuseUpload;
        int logins;         // once both requests have been decided
        std::string remote; // what the server holds then
    } rows[] = {
        {"the try lands", server.Password(), false, 2, "IP=203.0.113.9\r\n\r\n"},
        {"the upload is refused", server.Password(), true, 2, ""},
        {"the login is refused", "wrong", false, 1, ""},
    };
    publisher.SetRetryDelayForTesting(1h);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(server.LocalPath("www/ip.html"));
        if (row.refuseUpload)
            std::filesystem::create_directories(server.LocalPath("www/ip.html/inside"));
        settings.Password = row.password;
        publisher.SettingsChanged(); // the run of the row before ends
        const int before = Logins();
        const int ended = disconnects;
        address = "198.51.100.4";
        server.Pause();
        publisher.Publish(); // held by the stopped server
        address = "203.0.113.9";
        publisher.Publish(); // waits beside it
        EXPECT_TRUE(publisher.Status().underWay);
        server.Resume();
        ASSERT_TRUE(WaitForTriesEnded(ended + 1));
        PumpUntil([] { return false; }, 500); // a try that follows has run by now
        EXPECT_EQ(Logins() - before, row.logins);
        EXPECT_EQ(Remote(), row.remote);
        EXPECT_EQ(publisher.IsRetryPending(), row.remote.empty());
        EXPECT_FALSE(publisher.Status().underWay);
    }
}

// The settings change while a try with the old ones runs: when that try's login is refused, the
// new settings are tried at once, not after the refused login's 10 minutes.
TEST_F(PublisherTest, SettingsChangedDuringATryAreTriedAtOnceWhenItFails)
{
    publisher.SetRetryDelayForTesting(1h);
    settings.Password = "wrong";
    server.Pause();
    publisher.Publish(); // held by the stopped server, with the wrong password
    settings.Password = server.Password();
    publisher.SettingsChanged();
    server.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Remote() == "IP=198.51.100.4\r\n\r\n"; }));
    ASSERT_TRUE(WaitForTriesEnded(2));
    EXPECT_EQ(Logins(), 2);
    EXPECT_FALSE(publisher.IsRetryPending());
    EXPECT_FALSE(publisher.Status().failing);
    EXPECT_TRUE(publisher.Status().landed);
}

} // namespace
