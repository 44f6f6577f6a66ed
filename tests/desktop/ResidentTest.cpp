// The program as a resident of a real desktop: on a StatusNotifierItem tray host and a desktop
// notification service of the test's own (a private D-Bus session bus), the tray's picture and
// tooltip in each publish state and the notifications with their replace ids; a stray Escape or
// Enter ends nothing; SIGTERM with a failing withdrawal ends without a box; a kill -9 after OK in
// the settings dialog keeps the edit; a failed publish tells its cause, its server and address.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include <csignal>
#include <filesystem>
#include <optional>

#include <signal.h>

#include "tests/desktop/DesktopFixture.h"
#include "tests/desktop/NotificationServer.h"
#include "tests/desktop/PrivateSessionBus.h"
#include "tests/desktop/StatusNotifierHost.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/HostileFtpPeer.h"
#include "tests/support/SshdServer.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

constexpr int kTraySize = 22;

// The tray's picture of a state, as drawn in the sources.
QImage TrayPicture(const char* state)
{
    return QImage(QStringLiteral(PELIO_SOURCE_DIR "/res/icons/tray/%1_%2.png").arg(QLatin1String(state)).arg(kTraySize))
        .convertToFormat(QImage::Format_ARGB32);
}

// Which of the five pictures `shown` is.
std::string PictureName(const QImage& shown)
{
    for (const char* state : {"published", "publishing", "failed", "unpublished", "refused"}) {
        if (TrayPicture(state) == shown.convertToFormat(QImage::Format_ARGB32))
            return state;
    }
    return "none of the five";
}

class ResidentTest : public DesktopFixture
{
protected:
    explicit ResidentTest(FtpServer::Options options = {}) : DesktopFixture(std::move(options)) {}

    void SetUp() override
    {
        if (!PrivateSessionBus::DaemonInstalled())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_EQ(bus->Error(), "");
        notifications =
            bus->Serve<NotificationServer>("org.freedesktop.Notifications", "/org/freedesktop/Notifications");
        ASSERT_NE(notifications, nullptr);
        host = bus->Serve<StatusNotifierHost>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher");
        ASSERT_NE(host, nullptr);
        ASSERT_NO_FATAL_FAILURE(DesktopFixture::SetUp());
        session->Insert("DBUS_SESSION_BUS_ADDRESS", bus->Address());
    }

    void TearDown() override
    {
        DesktopFixture::TearDown();
        bus.reset();
    }

    // Waits until the tray item's tooltip matches `pattern` and its picture is `picture`.
    void ExpectTray(const QString& pattern, const char* picture)
    {
        SCOPED_TRACE(picture);
        std::optional<StatusNotifierHost::Item> item;
        ASSERT_TRUE(XSession::WaitFor([&] { return (item = host->FirstItem()).has_value(); })) << "no tray item";
        const QRegularExpression re(QStringLiteral("^") + pattern + QStringLiteral("$"));
        QString tip;
        std::string shown;
        const bool matched = XSession::WaitFor(
            [&] {
                tip = StatusNotifierHost::ToolTip(bus->Connection(), *item).value_or(QString());
                const std::optional<QImage> icon = StatusNotifierHost::Icon(bus->Connection(), *item, kTraySize);
                shown = icon ? PictureName(*icon) : "no picture";
                return re.match(tip).hasMatch() && shown == picture;
            },
            90000);
        EXPECT_TRUE(matched) << "tooltip " << tip.toStdString() << "\npicture " << shown;
    }

    // Runs a command of the main window's menu bar by its access keys, e.g. "alt+r" then "o".
    void MenuCommand(const QString& menuKey, const QString& itemKey)
    {
        ASSERT_TRUE(Activate(MainWindow()));
        const std::set<unsigned long> before = ProgramWindows();
        ASSERT_TRUE(Key(menuKey));
        ASSERT_NE(NewWindow(before), 0u) << "no menu";
        ASSERT_TRUE(Key(itemKey));
    }

    std::vector<NotificationServer::Received> WaitForNotifications(std::size_t n)
    {
        XSession::WaitFor([&] { return notifications->Notifications().size() >= n; });
        return notifications->Notifications();
    }

    bool BoxShown() const { return !session->VisibleWindows(QStringLiteral("^Pelio$")).empty(); }

    std::unique_ptr<PrivateSessionBus> bus;
    NotificationServer* notifications = nullptr; // served on the bus, and owned by it
    StatusNotifierHost* host = nullptr;
};

// A server that answers slowly, so that a publish is seen under way.
class TrayStateTest : public ResidentTest
{
protected:
    TrayStateTest() : ResidentTest(FtpServer::Options{.replyDelay = 300ms})
    {
        mainTitle = QStringLiteral("^Pelio( - .*)?$"); // "Pelio" until the first publish; no box here
    }

    Settings StoredSettings() const override
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 0; // nothing published until the menu says so
        s.ExitOpen = 1;        // the end keeps it: nothing to withdraw
        return s;
    }
};

TEST_F(TrayStateTest, EachStateHasItsPictureAndTooltipAndTheDesktopHearsOfChanges)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    ExpectTray(QStringLiteral("Pelio: 非公開\nWAN: 203\\.0\\.113\\.7\n最終公開: なし"), "unpublished");

    // 実行 > WWWの公開: under way on the slow server, then published.
    ASSERT_NO_FATAL_FAILURE(MenuCommand("alt+r", "o"));
    ExpectTray(QStringLiteral("Pelio: 更新中\nWAN: 203\\.0\\.113\\.7\n最終公開: なし"), "publishing");
    ExpectTray(QStringLiteral("Pelio: 公開中\nWAN: 203\\.0\\.113\\.7\n最終公開: ") + time, "published");
    std::vector<NotificationServer::Received> told = WaitForNotifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].appName, "Pelio");
    EXPECT_EQ(told[0].appIcon, "pelio");
    EXPECT_EQ(told[0].summary, "アドレスを公開しました");
    EXPECT_TRUE(told[0].body.contains("203.0.113.7")) << told[0].body.toStdString();
    EXPECT_EQ(told[0].replacesId, 0u);
    EXPECT_TRUE(told[0].suppressSound);
    EXPECT_TRUE(told[0].hintNames.contains("image-data"));

    // The server refuses the upload (a folder where the page goes): failed, a retry waits.
    std::filesystem::remove(site.server.LocalPath(Site::kRemote));
    std::filesystem::create_directories(site.server.LocalPath(std::string(Site::kRemote) + "/inside"));
    ASSERT_NO_FATAL_FAILURE(MenuCommand("alt+r", "o"));
    ExpectTray(QStringLiteral("Pelio: 更新に失敗（再試行待ち）\nWAN: 203\\.0\\.113\\.7\n最終公開: ") + time +
                   QStringLiteral("\n原因: 550 .+\nサーバー: 127\\.0\\.0\\.1:\\d+（203\\.0\\.113\\.7 を公開）"),
               "failed");
    told = WaitForNotifications(2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].summary, "公開に失敗しました");
    EXPECT_EQ(told[1].replacesId, 0u); // a kind of its own: the address notification stays
    EXPECT_NE(told[1].id, told[0].id);

    // The retry (15 s later) lands: one more notification, in place of the failure's.
    std::filesystem::remove_all(site.server.LocalPath(Site::kRemote));
    ExpectTray(QStringLiteral("Pelio: 公開中\nWAN: 203\\.0\\.113\\.7\n最終公開: ") + time, "published");
    told = WaitForNotifications(3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].summary, "公開できました");
    EXPECT_EQ(told[2].replacesId, told[1].id);
    EXPECT_EQ(site.Remote(), kPublishedPage);
}

enum class Failing
{
    Login,      // the server refuses the password
    Connection, // nothing listens on the port
    Silence,    // the server accepts and never greets: the program's own time-out (30 s)
    HostKey     // an SSH server whose key known_hosts does not hold
};

struct FailureRow
{
    const char* name;
    Failing failing;
    QString summary;
    QString picture;
    std::vector<QString> inBody; // "%1" stands for the server text, "%2" for the key's fingerprint
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

// The program publishes at its start to a server that fails: one notification, with the cause,
// the server and the address, and the tray's state and tooltip say the same.
class FailureNoticeTest : public ResidentTest, public ::testing::WithParamInterface<FailureRow>
{
protected:
    FailureNoticeTest()
    {
        mainTitle = QStringLiteral("^Pelio( - .*)?$");
        switch (GetParam().failing) {
        case Failing::Login:
            server = site.server.ServerText();
            break;
        case Failing::Connection:
            server = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
            break;
        case Failing::Silence:
            silent = std::make_unique<HostileFtpPeer>(HostileFtpPeer::Mode::Silent);
            server = silent->ServerText();
            break;
        case Failing::HostKey:
            sshd = std::make_unique<SshdServer>();
            server = sshd->ServerText();
            break;
        }
    }

    void SetUp() override
    {
        if (sshd && !sshd->IsRunning())
            GTEST_SKIP() << "no sshd: " << sshd->WhyNot();
        ResidentTest::SetUp();
    }

    Settings StoredSettings() const override
    {
        Settings s = ResidentTest::StoredSettings();
        s.Server = server;
        if (GetParam().failing == Failing::Login)
            s.Password = "wrong";
        if (sshd) {
            s.User = sshd->User();
            s.Password = sshd->Password();
        }
        return s;
    }

    std::unique_ptr<HostileFtpPeer> silent;
    std::unique_ptr<SshdServer> sshd;
    std::string server;
};

TEST_P(FailureNoticeTest, TheNotificationAndTheTrayTellTheFirstCause)
{
    const FailureRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    const std::vector<NotificationServer::Received> told = WaitForNotifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].summary, row.summary);
    const QString fingerprint = sshd ? QString::fromStdString(sshd->Fingerprint()) : QString();
    for (const QString& part : row.inBody) {
        const QString expected = QString(part)
                                     .replace(QStringLiteral("%1"), QString::fromStdString(server))
                                     .replace(QStringLiteral("%2"), fingerprint);
        EXPECT_TRUE(told[0].body.contains(expected)) << expected.toStdString() << "\nnot in\n"
                                                     << told[0].body.toStdString();
    }
    EXPECT_FALSE(told[0].body.contains(QStringLiteral("まだ接続されていません"))) << told[0].body.toStdString();

    const QString state = row.picture == "refused"
                              ? (sshd ? QStringLiteral("ホスト鍵を確認できません（設定の変更待ち）")
                                      : QStringLiteral("ログインが拒否されました（設定の変更待ち）"))
                              : QStringLiteral("更新に失敗（再試行待ち）");
    ExpectTray(QStringLiteral("Pelio: ") + state +
                   QStringLiteral("\nWAN: 203\\.0\\.113\\.7\n最終公開: なし\n原因: .+\nサーバー: ") +
                   QRegularExpression::escape(QString::fromStdString(server)) +
                   QStringLiteral("（203\\.0\\.113\\.7 を公開）"),
               row.picture.toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureNoticeTest,
                         ::testing::Values(FailureRow{"ARefusedLogin",
                                                      Failing::Login,
                                                      "ログインが拒否されました",
                                                      "refused",
                                                      {"%1 にアドレス 203.0.113.7 を公開できませんでした。",
                                                       "原因: 530 Authentication failed.",
                                                       "設定のユーザー名とパスワードを確かめてください。"}},
                                           FailureRow{"ARefusedConnection",
                                                      Failing::Connection,
                                                      "公開に失敗しました",
                                                      "failed",
                                                      {"%1 にアドレス 203.0.113.7 を公開できませんでした。",
                                                       "原因: Connection refused", "時間をおいて再試行します。"}},
                                           FailureRow{"ATimeOut",
                                                      Failing::Silence,
                                                      "公開に失敗しました",
                                                      "failed",
                                                      {"%1 にアドレス 203.0.113.7 を公開できませんでした。",
                                                       "原因: Connection timed out"}},
                                           FailureRow{"AnUnknownHostKey",
                                                      Failing::HostKey,
                                                      "ホスト鍵が登録されていません",
                                                      "refused",
                                                      {"%1 にアドレス 203.0.113.7 を公開できませんでした。",
                                                       "原因: host key not known: ssh-ed25519 %2",
                                                       "鍵 ssh-ed25519 %2 がサーバーのものか確かめて"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A server whose refusal carries escape sequences (a title, a cleared screen): the tooltip and
// the notification tell the cause with them as visible escapes, never as control bytes.
class HostileCauseTest : public ResidentTest
{
protected:
    HostileCauseTest() : ResidentTest(FtpServer::Options{.refuse = {"^STOR =553 \x1b]2;owned\x07 \x1b[2J denied"}})
    {
        mainTitle = QStringLiteral("^Pelio( - .*)?$"); // no box here
    }

    Settings StoredSettings() const override
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 0; // nothing published until the menu says so
        s.ExitOpen = 1;        // the end keeps it: nothing to withdraw
        return s;
    }
};

TEST_F(HostileCauseTest, TheTooltipAndTheNotificationShowAPeersEscapesVisibly)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram(false));
    ASSERT_NO_FATAL_FAILURE(MenuCommand("alt+r", "o"));
    ExpectTray(QStringLiteral("Pelio: 更新に失敗（再試行待ち）\nWAN: 203\\.0\\.113\\.7\n最終公開: なし\n原因: .*") +
                   QRegularExpression::escape(QStringLiteral("553 \\x1b]2;owned\\x07 \\x1b[2J denied")) +
                   QStringLiteral("[\\s\\S]*"),
               "failed");
    const std::vector<NotificationServer::Received> told = WaitForNotifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].summary, "公開に失敗しました");
    EXPECT_TRUE(told[0].body.contains(QStringLiteral("553 \\x1b]2;owned\\x07 \\x1b[2J denied")))
        << told[0].body.toStdString();
    for (const QChar c : told[0].body)
        EXPECT_FALSE(c.category() == QChar::Other_Control && c != QLatin1Char('\n')) << told[0].body.toStdString();
}

TEST_F(ResidentTest, EscapeAndEnterInTheMainWindowDoNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const unsigned long main = MainWindow();
    ASSERT_TRUE(Activate(main));
    ASSERT_TRUE(Xdotool({"key", "--delay", "200", "Escape", "Return", "KP_Enter"}));
    SleepMs(2000);
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(session->IsViewable(main));
    EXPECT_FALSE(BoxShown()) << "a key asked the exit question";

    const unsigned long box = AskExitQuestion(); // the close box still asks
    ASSERT_NE(box, 0u);
    AnswerNoAndEnd(box);
}

// No one is asked at a signal, and the withdrawal that fails (the server is gone) is a log line and
// a notification: the program ends within the withdrawal's own time.
class SignalTest : public ResidentTest
{
protected:
    Settings StoredSettings() const override
    {
        Settings s = site.MakeSettings();
        s.IsCreateWwwOpen = 1;
        s.ExitAuto = 0; // a user closing would be asked
        s.ExitOpen = 0; // unasked: withdraw
        return s;
    }
};

TEST_F(SignalTest, SigtermWithAFailingWithdrawalEndsWithoutABox)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    site.server.Kill();
    program->Terminate();
    bool boxSeen = false;
    const bool ended = XSession::WaitFor(
        [&] {
            boxSeen = boxSeen || BoxShown();
            return program->WaitForFinished(10);
        },
        20000);
    EXPECT_TRUE(ended) << "the program waits";
    EXPECT_FALSE(boxSeen);
    if (!ended)
        return;
    EXPECT_TRUE(program->ExitedNormally());
    EXPECT_EQ(program->ExitCode(), 0);
    const std::vector<NotificationServer::Received> told = notifications->Notifications();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back().summary, "非公開設定にできませんでした。");
}

TEST_F(ResidentTest, AKillAfterOkInTheSettingsDialogKeepsTheEdit)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(Activate(MainWindow()));
    std::set<unsigned long> before = ProgramWindows();
    ASSERT_TRUE(Key("alt+s"));
    const unsigned long settings = NewWindow(before);
    ASSERT_NE(settings, 0u) << "no settings dialog";
    ASSERT_TRUE(Activate(settings));
    // From OK, the first focus: Cancel, then the server field; Enter there is OK.
    ASSERT_TRUE(Xdotool({"key", "--delay", "100", "Tab", "Tab", "ctrl+a"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "30", "edited.example.net"}));
    ASSERT_TRUE(Key("Return"));
    ASSERT_TRUE(XSession::WaitFor([&] { return !session->IsViewable(settings); })) << "the dialog stays";
    const auto stored = [] {
        Settings s;
        LoadSaveSettings(s, false);
        return s.Server;
    };
    EXPECT_TRUE(XSession::WaitFor([&] { return stored() == "edited.example.net"; }, 20000)) << stored();

    program->Kill();
    ASSERT_TRUE(program->WaitForFinished(30000));
    EXPECT_FALSE(program->ExitedNormally()); // killed
    EXPECT_EQ(stored(), "edited.example.net");
}

// Headless (the offscreen platform) nothing is tried: the publish that a desktop would hear of
// reaches no notification service, though one is on the session bus.
TEST_F(ResidentTest, HeadlessTheProgramNotifiesNothing)
{
    session->Insert("QT_QPA_PLATFORM", "offscreen");
    program = &session->Start(PELIO_EXECUTABLE, {});
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kPublishedPage; })) << "nothing published";
    SleepMs(2000); // the try's end reaches the window, where a desktop's notification would leave
    program->Terminate();
    ASSERT_TRUE(program->WaitForFinished(60000));
    EXPECT_EQ(program->ExitCode(), 0);
    EXPECT_TRUE(notifications->Notifications().empty());
    EXPECT_FALSE(host->FirstItem().has_value()); // no tray either
}

// With the user service running (a copy without a display), Pelio started from the desktop's
// menu ends at once, and tells the desktop why no window comes.
TEST_F(ResidentTest, AStartBesideACopyWithoutADisplayTellsWhyNoWindowComes)
{
    session->Insert("QT_QPA_PLATFORM", "offscreen");
    program = &session->Start(PELIO_EXECUTABLE, {"--tray"}); // as the unit starts it
    ASSERT_TRUE(PumpUntil([&] { return site.Remote() == kPublishedPage; })) << "nothing published";
    session->Insert("QT_QPA_PLATFORM", "xcb");
    ChildProcess& fromMenu = session->Start(PELIO_EXECUTABLE, {});
    ASSERT_TRUE(fromMenu.WaitForFinished(30000));
    EXPECT_TRUE(fromMenu.ExitedNormally());
    EXPECT_EQ(fromMenu.ExitCode(), 0);
    const std::vector<NotificationServer::Received> told = WaitForNotifications(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].summary, "Pelio は既に動いています");
    EXPECT_TRUE(told[0].body.contains("pelio status")) << told[0].body.toStdString();
    EXPECT_TRUE(program->IsRunning());
    EXPECT_TRUE(session->VisibleWindows(QStringLiteral("^Pelio")).empty());
}

} // namespace
