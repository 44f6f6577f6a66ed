// Start-up, address reports and publishing, end to end: the real main window offscreen, a real
// FTP server (pyftpdlib) and a scripted mail server on loopback, the store in a fresh home.
#include <gtest/gtest.h>

#include <algorithm>

#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;

namespace {

QLineEdit* Field(CPelioDlg& dlg, int id)
{
    return dlg.GetDlgItem<QLineEdit>(id);
}

std::string FieldText(CPelioDlg& dlg, int id)
{
    return ToUtf8(Field(dlg, id)->text());
}

std::string Caption(CPelioDlg& dlg)
{
    return ToUtf8(dlg.windowTitle());
}

TEST(PublishTest, FirstStartKeepsTheDefaultsLooksUpAtOnceAndSavesAtClose)
{
    AppHarness h(Settings(), /*store=*/false);
    h.Start();
    EXPECT_EQ(Caption(h.Dlg()), "Pelio");
    EXPECT_EQ(h.App().settings, Settings());
    EXPECT_EQ(h.App().IsWwwOpen, 0);
    EXPECT_EQ(h.App().Version, "1.30");
    EXPECT_EQ(h.Dlg().TraceThread()->GetSleep(), INFINITE);
    EXPECT_EQ(h.Dlg().TraceThread()->GetIPMode(), "WAN");
    EXPECT_EQ(h.Dlg().FtpThread()->m_strFtpMode, ""); // never set: the publishing is passive
    EXPECT_TRUE(h.Lines().empty());
    EXPECT_EQ(Field(h.Dlg(), IDC_LAN_IP)->font(), h.Dlg().AddressFont());
    EXPECT_EQ(Field(h.Dlg(), IDC_WAN_IP)->font(), h.Dlg().AddressFont());
    EXPECT_NE(h.Log()->font(), h.Dlg().AddressFont());

    // The first cycle runs at once; without a mail server it fails at its first step.
    ASSERT_TRUE(h.WaitForLog(kNoMailServer));
    EXPECT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));

    EXPECT_TRUE(h.Close());
    EXPECT_TRUE(h.ui.ShownDialogs().empty()); // nothing published: no question
    EXPECT_EQ(h.App().IsExiting, 0);          // and the workers were not told to stop
    EXPECT_FALSE(h.Dlg().TraceThread()->WaitForExit(std::chrono::milliseconds(0)));
    EXPECT_EQ(h.Dlg().NotifyIcon(), nullptr);

    Settings saved;
    saved.IPMode = "changed";
    saved.ExitAuto = 7;
    LoadSaveSettings(saved, false);
    EXPECT_EQ(saved, Settings()); // all fourteen values were written, with their defaults
}

TEST(PublishTest, PublishesAtTheFirstMatchingReportWhenCreateWwwOpenIsSet)
{
    Site site;
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    EXPECT_EQ(h.App().IsWwwOpen, 1);
    EXPECT_EQ(Caption(h.Dlg()), "Pelio"); // unchanged until the publishing itself

    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(FieldText(h.Dlg(), IDC_WAN_IP), "203.0.113.7");
    EXPECT_EQ(h.App().WanIP, "203.0.113.7");
    EXPECT_EQ(h.Count(kWanChanged), 1);
    EXPECT_EQ(Caption(h.Dlg()), "Pelio - 公開中");
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(site.OnlinePath() + ".tmp"), "IP=203.0.113.7\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(site.OnlinePath()), "IP=#####\n"); // the template is never changed
    EXPECT_EQ(site.peer.Received().at(0).rfind("HELO ", 0), 0u);
    // The queued path is passive; the page went up beside FtpFile and was renamed over it.
    const std::string log = site.server.CommandLog();
    EXPECT_NE(log.find("EPSV"), std::string::npos);
    EXPECT_LT(log.find("STOR /www/.ip.html.pelio.tmp"), log.find("RNTO /www/ip.html"));
    EXPECT_EQ(log.find("DELE"), std::string::npos);
    EXPECT_TRUE(h.PublishEnabled());
}

TEST(PublishTest, TheSameAddressAgainPublishesNothingAChangedOnePublishesAgain)
{
    Site site;
    SmtpPeer moved(SmtpPeer::Greeting("250 mail.example Hello [198.51.100.9]\r\n"));
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));

    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kWanOk, 2));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); })); // the cycle's report is handled
    EXPECT_EQ(FieldText(h.Dlg(), IDC_WAN_IP), "203.0.113.7");
    EXPECT_EQ(h.Count(kWanChanged), 1);

    h.Dlg().TraceThread()->SetTrace(moved.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(h.Count(kWanChanged), 2);
    EXPECT_EQ(h.App().WanIP, "198.51.100.9");
    EXPECT_EQ(FieldText(h.Dlg(), IDC_WAN_IP), "198.51.100.9");
    EXPECT_EQ(site.Remote(), "IP=198.51.100.9\r\n\r\n");
    // Exactly two uploads: the repeated address queued nothing (it would have run before the second).
    EXPECT_EQ(site.Uploads(), 2);
}

TEST(PublishTest, AnAddressNoVisitorCanReachLeavesThePublishedPage)
{
    Site site;
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");

    // A local relay answers with the loopback address: the cycle fails as a reply without one.
    SmtpPeer relay(SmtpPeer::Greeting("250 localhost Hello [127.0.0.1]\r\n"));
    h.Dlg().TraceThread()->SetTrace(relay.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog("Err: WANのメールサーバがIPアドレスを返してくれませんでした。"));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
    EXPECT_EQ(site.Uploads(), 1);
    EXPECT_EQ(h.App().WanIP, "203.0.113.7");
    EXPECT_EQ(h.Count(kWanChanged), 1);
}

TEST(PublishTest, LanModePublishesTheLanAddressAndLeavesTheMailServerAlone)
{
    Site site;
    Settings s = site.MakeSettings();
    s.IPMode = "LAN";
    s.Sleep = 3600000;
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    EXPECT_EQ(h.Dlg().TraceThread()->GetIPMode(), "LAN"); // the trace thread's copies
    EXPECT_EQ(h.Dlg().TraceThread()->GetTrace(), site.peer.Trace());
    EXPECT_EQ(h.Dlg().TraceThread()->GetSleep(), 3600000u);
    Field(h.Dlg(), IDC_WAN_IP)->setText("stale");
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    const std::string lan = FieldText(h.Dlg(), IDC_LAN_IP);
    ASSERT_FALSE(lan.empty());
    EXPECT_EQ(h.App().LanIP, lan);
    EXPECT_EQ(h.Count(kLanChanged), 1);
    EXPECT_EQ(site.Remote(), "IP=" + lan + "\r\n\r\n");
    EXPECT_EQ(FieldText(h.Dlg(), IDC_WAN_IP), ""); // every LAN report empties the WAN field
    EXPECT_EQ(site.peer.Connections(), 0);
    EXPECT_TRUE(h.PublishEnabled());
}

TEST(PublishTest, AnyOtherIPModePublishesTheLanAddress)
{
    Site site;
    Settings s = site.MakeSettings();
    s.IPMode = "wan"; // not exactly "WAN"
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanChanged));
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(site.Remote(), "IP=" + FieldText(h.Dlg(), IDC_LAN_IP) + "\r\n\r\n");
}

// Opens the FIFO `path` for writing, once, while someone waits to read it: what a blocked read of
// it would need to go on. Only a test of a program that blocks on it ever needs this.
class FifoUnblocker
{
public:
    explicit FifoUnblocker(std::string path)
        : m_thread([this, path = std::move(path)] {
              for (int i = 0; i < 100 && !m_stop; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  if (i < 30)
                      continue; // three seconds for the program to refuse it at once
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                      return;
                  }
              }
          })
    {}
    ~FifoUnblocker()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

struct UnusableFile
{
    const char* name;
    std::string (*make)(const std::string& dir); // makes the file, returns its path
};

const UnusableFile kUnusableFiles[] = {
    {"Fifo",
     [](const std::string& dir) {
         std::string path = dir + "/fifo.html";
         ::mkfifo(path.c_str(), 0600);
         return path;
     }},
    {"Device", [](const std::string&) { return std::string("/dev/null"); }},
    {"Folder",
     [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/folder.html");
         return dir + "/folder.html";
     }},
    {"LargerThan16MiB",
     [](const std::string& dir) {
         std::string path = dir + "/large.html";
         WriteFileBytes(path, "IP=#####\n");
         std::filesystem::resize_file(path, 16 * 1024 * 1024 + 1);
         return path;
     }},
    {"Link",
     [](const std::string& dir) {
         WriteFileBytes(dir + "/real.html", "IP=#####\n");
         std::filesystem::create_symlink(dir + "/real.html", dir + "/link.html");
         return dir + "/link.html";
     }},
};

// A template that is no regular file of at most 16 MiB is one that cannot be opened: the one
// line, nothing uploaded, and the window never waits for a writer that does not come.
TEST(PublishTest, TemplateThatIsNoSmallRegularFileCannotBeOpened)
{
    for (const UnusableFile& file : kUnusableFiles) {
        SCOPED_TRACE(file.name);
        Site site;
        Settings s = site.MakeSettings();
        s.OnlineFile = file.make(site.m_dir.path().toStdString());
        s.ExitOpen = 1;
        FifoUnblocker unblocker(s.OnlineFile);
        const bool copyExisted = std::filesystem::exists(s.OnlineFile + ".tmp");
        AppHarness h(s);
        h.Start();
        ASSERT_TRUE(h.WaitForLog(kWanOk));
        ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
        h.Dlg().SendCommand(IDM_WWW_OPEN);
        EXPECT_EQ(h.Messages().front(), kOpenFailed + s.OnlineFile);
        EXPECT_EQ(site.server.CommandLog(), "");
        EXPECT_EQ(std::filesystem::exists(s.OnlineFile + ".tmp"), copyExisted);
    }
}

// An offline page that cannot be opened: the same line naming it; the upload fails and the
// published page stays.
TEST(PublishTest, OfflinePageThatIsAFifoCannotBeOpened)
{
    Site site;
    Settings s = site.MakeSettings();
    s.OfflineFile = kUnusableFiles[0].make(site.m_dir.path().toStdString());
    s.ExitOpen = 1;
    FifoUnblocker unblocker(s.OfflineFile);
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    site.server.WriteFile(Site::kRemote, "IP=old\r\n");
    h.Dlg().SendCommand(IDM_WWW_CLOSE);
    EXPECT_EQ(h.Messages().front(), kOpenFailed + s.OfflineFile);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(site.server.ReadFile(Site::kRemote), "IP=old\r\n");
    EXPECT_EQ(site.Uploads(), 0);
}

// A link planted at the copy's name is replaced, never written through.
TEST(PublishTest, LinkAtTheCopysNameKeepsItsTargetUntouched)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitOpen = 1;
    const std::string victim = site.m_dir.path().toStdString() + "/victim";
    WriteFileBytes(victim, "precious");
    std::filesystem::create_symlink(victim, s.OnlineFile + ".tmp");
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(ReadFileBytes(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(s.OnlineFile + ".tmp"));
    EXPECT_EQ(ReadFileBytes(s.OnlineFile + ".tmp"), "IP=203.0.113.7\r\n\r\n");
    EXPECT_EQ(ModeOf(s.OnlineFile + ".tmp"), 0600);
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
}

// A file swapped in under the copy's name before the upload runs is never what goes up.
TEST(PublishTest, FileSwappedInUnderTheCopysNameIsNotUploaded)
{
    Site site("203.0.113.7", FtpServer::Options{.replyDelay = std::chrono::milliseconds(200)});
    Settings s = site.MakeSettings();
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    // The worker is still logging in on the slow server.
    const std::string secret = site.m_dir.path().toStdString() + "/secret";
    WriteFileBytes(secret, "private key");
    std::filesystem::rename(secret, s.OnlineFile + ".tmp");
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
}

TEST(PublishTest, MissingTemplateLogsTheErrorAndQueuesNothing)
{
    Site site;
    Settings s = site.MakeSettings();
    s.OnlineFile = site.OnlinePath() + ".missing";
    s.IsCreateWwwOpen = 1;
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kOpenFailed + s.OnlineFile));
    EXPECT_EQ(Caption(h.Dlg()), "Pelio - 公開中");
    EXPECT_EQ(h.App().IsWwwOpen, 1);
    EXPECT_FALSE(std::filesystem::exists(s.OnlineFile + ".tmp"));

    // An unpublishing queued now is the first FTP work the worker sees.
    h.Dlg().SendCommand(IDM_WWW_CLOSE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(CountOf(site.server.CommandLog(), "USER "), 1);
    EXPECT_EQ(site.Remote(), "offline\r\n");
    EXPECT_EQ(Caption(h.Dlg()), "Pelio - 非公開中");
    EXPECT_EQ(h.Count(kUpdateEnded), 1);
}

// Publishings asked for while one runs do not pile up: one waits behind it, the latest.
TEST(PublishTest, PublishingsWhileOneRunsLeaveOneWaitingThatRunsAfterIt)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    EXPECT_EQ(site.server.CommandLog(), ""); // not published at start-up: nothing uploaded
    h.ObserveLog();
    bool asked = false;
    QObject::connect(h.Log()->model(), &QAbstractItemModel::rowsInserted, h.Log(), [&] {
        if (!asked && MessageOf(ToUtf8(h.Log()->item(0)->text())) == "Msg: 接続中") {
            asked = true; // the first one runs, its worker waiting for this line to be shown
            h.Dlg().SendCommand(IDM_WWW_OPEN);
            h.Dlg().SendCommand(IDM_WWW_OPEN);
            h.Dlg().SendCommand(IDM_WWW_OPEN);
        }
    });

    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
    const std::string log = site.server.CommandLog();
    EXPECT_EQ(CountOf(log, "USER "), 2);
    EXPECT_EQ(CountOf(log, "STOR /www/.ip.html.pelio.tmp"), 2);
    EXPECT_EQ(CountOf(log, "RNTO /www/ip.html"), 2);
    EXPECT_EQ(CountOf(log, "QUIT"), 2);
    EXPECT_LT(log.find("QUIT"), log.rfind("USER ")); // the second ran after the first had ended

    // The commands are grayed from the connection's result to the disconnection's.
    int uploads = 0;
    for (const AppHarness::Observed& line : h.observed) {
        if (line.message == kUploadStarts) {
            ++uploads;
            EXPECT_FALSE(line.publishEnabled);
        }
    }
    EXPECT_EQ(uploads, 2);
    EXPECT_TRUE(h.PublishEnabled());
}

TEST(PublishTest, FailedConnectionStillEndsTheUpdate)
{
    Site site;
    Settings s = site.MakeSettings();
    s.Password = "wrong";
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    h.ObserveLog();
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(h.Messages().front(), kUpdateEnded);
    EXPECT_TRUE(h.PublishEnabled());
    ASSERT_GE(h.observed.size(), 2u);
    EXPECT_FALSE(h.observed.end()[-2].publishEnabled); // grayed by the failed connection's result
    EXPECT_EQ(site.Uploads(), 0);
    // the log, newest first, says why under the failure line
    const std::vector<std::string> messages = h.Messages();
    const auto failed = std::find(messages.begin(), messages.end(), "Err: 接続できませんでした");
    ASSERT_NE(failed, messages.end());
    ASSERT_NE(failed, messages.begin());
    EXPECT_EQ(failed[-1], "Err: 530 Authentication failed.");
}

TEST(PublishTest, EmptyWanAddressPublishesAndTheArrivingAddressPublishesAgain)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitOpen = 1;
    AppHarness h(s);
    // Publish while the first cycle reports its LAN address: the cycle runs (so the lookup asked
    // for is one more cycle) and the WAN address is still empty.
    bool published = false;
    h.Start();
    QObject::connect(h.Log()->model(), &QAbstractItemModel::rowsInserted, h.Log(), [&] {
        if (!published && MessageOf(ToUtf8(h.Log()->item(0)->text())) == kLanOk) {
            published = true;
            EXPECT_TRUE(h.App().WanIP.empty());
            h.Dlg().SendCommand(IDM_WWW_OPEN);
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return published; }));
    EXPECT_EQ(h.App().IsWwwOpen, 1);
    // The first cycle's report publishes again, and the extra cycle asked for finds no change.
    ASSERT_TRUE(h.WaitForLog(kWanOk, 2));
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(h.Count(kWanChanged), 1);
    EXPECT_EQ(site.Uploads(), 2);
    EXPECT_EQ(site.Remote(), "IP=203.0.113.7\r\n\r\n");
}

TEST(PublishTest, IpGetOnlyShowsAddressesWithoutPublishing)
{
    Site site;
    Settings s = site.MakeSettings();
    s.IsCreateWwwOpen = 1;
    s.IsIpGetOnly = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanChanged));
    h.Dlg().SendCommand(IDM_WWW_CLOSE); // the commands always act
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(site.Uploads(), 1);
    EXPECT_EQ(site.Remote(), "offline\r\n");
}

TEST(PublishTest, CommandsStayGrayedThroughTheWanLookupAndAFailureKeepsTheAddresses)
{
    Site site;
    auto silent = std::make_unique<SmtpPeer>(std::vector<SmtpPeer::Step>{}); // accepts, never answers
    Settings s = site.MakeSettings();
    s.ExitOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    const std::string lan = FieldText(h.Dlg(), IDC_LAN_IP);

    h.Dlg().TraceThread()->SetTrace(silent->Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kWanConnecting, 2));
    ASSERT_TRUE(h.WaitForLog(kLanOk, 2));
    ASSERT_TRUE(PumpUntil([&] { return silent->Connections() == 1; }));
    EXPECT_FALSE(h.PublishEnabled()); // the LAN report of a WAN cycle enables nothing

    silent.reset(); // the server goes away: the cycle fails
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    EXPECT_EQ(FieldText(h.Dlg(), IDC_WAN_IP), "203.0.113.7");
    EXPECT_EQ(h.App().WanIP, "203.0.113.7");
    EXPECT_EQ(FieldText(h.Dlg(), IDC_LAN_IP), lan);
    EXPECT_EQ(h.Count(kWanChanged), 1);
}

} // namespace
