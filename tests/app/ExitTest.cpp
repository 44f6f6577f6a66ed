// The exit decision: the question and its answers, the settings that answer it, the immediate
// withdrawal over its own connection, log-off, signals, and workers that hang at the end.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <functional>

#include "app/AboutDlg.h"
#include "app/SignalCloser.h"
#include "tests/app/AppHarness.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

const std::string kOnline = "IP=203.0.113.7\r\n\r\n";
const std::string kOffline = "offline\r\n";
constexpr UINT kQuestionType = MB_YESNOCANCEL | MB_ICONINFORMATION;

// Starts the window on `site` and publishes once by the menu command.
void StartPublished(AppHarness& h, const Site& site)
{
    h.Start();
    ASSERT_TRUE(h.WaitForLog(kWanOk));
    ASSERT_TRUE(PumpUntil([&] { return h.PublishEnabled(); }));
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(site.Remote(), kOnline);
    ASSERT_EQ(h.App().IsWwwOpen, 1);
}

// Calls `seen` with every event that reaches the object it filters.
class EventWatcher : public QObject
{
public:
    explicit EventWatcher(std::function<void(QEvent*)> seen) : m_seen(std::move(seen)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_seen(event);
        return false;
    }

private:
    std::function<void(QEvent*)> m_seen;
};

QAction* PopupCommand(QMenu* menu, int id)
{
    for (QAction* action : menu->actions()) {
        if (action->data().toInt() == id)
            return action;
    }
    return nullptr;
}

enum class CloseBy
{
    MenuExit, // "終了(&X)" of the menu bar, command 1
    CloseBox,
    TrayExit, // "終了(&X)" of the tray menu, while the window is hidden
};

void CloseWindow(AppHarness& h, CloseBy by)
{
    CPelioDlg& dlg = h.Dlg();
    switch (by) {
    case CloseBy::MenuExit:
        dlg.GetMenuCommand(IDOK)->trigger();
        break;
    case CloseBy::CloseBox:
        dlg.close();
        break;
    case CloseBy::TrayExit:
        dlg.hide();
        PopupCommand(dlg.TrayMenu(), IDM_EXIT)->trigger();
        break;
    }
}

struct ExitCase
{
    const char* name;
    int exitAuto;
    int exitOpen;
    bool noOneToAsk; // SetAnswerExitFromSettings, as on the offscreen platform
    int ipGetOnly;
    std::vector<int> answers;
    CloseBy by;
    std::size_t questions; // asked by the first close
    bool ended;
    bool withdrawn;
};

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExitDecisionTest : public ::testing::TestWithParam<ExitCase>
{};

TEST_P(ExitDecisionTest, ClosingWhilePublished)
{
    const ExitCase& c = GetParam();
    Site site;
    Settings s = site.MakeSettings();
    s.ExitAuto = c.exitAuto;
    s.ExitOpen = c.exitOpen;
    s.IsIpGetOnly = c.ipGetOnly;
    s.FtpMode = "PASSIVE"; // the withdrawal connects as the user chose
    AppHarness h(s);
    StartPublished(h, site);
    h.Dlg().SetAnswerExitFromSettings(c.noOneToAsk);
    for (int answer : c.answers)
        h.ui.PushAnswer(answer);
    const std::size_t commandsBefore = site.server.CommandLog().size();

    CloseWindow(h, c.by);
    const std::vector<UiAnswers::Shown> asked = h.ui.MessageBoxes();
    ASSERT_EQ(asked.size(), c.questions);
    for (const UiAnswers::Shown& box : asked) {
        EXPECT_EQ(box.text, kExitQuestion);
        EXPECT_EQ(box.caption, "Pelio");
        EXPECT_EQ(box.type, kQuestionType);
    }
    ASSERT_EQ(h.Dlg().result() != 0, c.ended);
    // Withdrawn, or not, before the window goes away.
    EXPECT_EQ(site.Remote(), c.withdrawn ? kOffline : kOnline);
    EXPECT_EQ(site.Uploads(), c.withdrawn ? 2 : 1);
    if (c.withdrawn) {
        EXPECT_EQ(ToUtf8(h.Dlg().windowTitle()), "Pelio - 非公開中");
        const std::string exitCommands = site.server.CommandLog().substr(commandsBefore);
        EXPECT_TRUE(exitCommands.find("EPSV") != std::string::npos || exitCommands.find("PASV") != std::string::npos)
            << exitCommands;
        EXPECT_EQ(exitCommands.find("EPRT"), std::string::npos) << exitCommands;
        EXPECT_EQ(exitCommands.find("PORT"), std::string::npos) << exitCommands;
    }
    bool decided = c.ended && !c.ipGetOnly;
    EXPECT_EQ(h.App().IsExiting, decided ? 1 : 0);

    if (!c.ended) {
        EXPECT_TRUE(h.Dlg().HasWindow());
        h.ui.PushAnswer(IDYES); // a later close asks again
        CloseWindow(h, c.by);
        EXPECT_EQ(h.ui.MessageBoxes().size(), asked.size() + 1);
        ASSERT_NE(h.Dlg().result(), 0);
        EXPECT_EQ(site.Remote(), kOffline);
        decided = true;
    }
    const std::size_t shown = h.ui.MessageBoxes().size();
    ASSERT_TRUE(h.FinishIfEnded());
    EXPECT_EQ(h.ui.MessageBoxes().size(), shown); // not asked again when the window is destroyed
    if (decided)                                  // both workers were told to stop
        EXPECT_TRUE(h.Dlg().EndWorkers(120s));
    else
        EXPECT_FALSE(h.Dlg().TraceThread()->WaitForExit(0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitDecisionTest,
    ::testing::Values(
        ExitCase{"AskedYesWithdraws", 0, 0, false, 0, {IDYES}, CloseBy::MenuExit, 1, true, true},
        ExitCase{"AskedNoKeeps", 0, 0, false, 0, {IDNO}, CloseBy::CloseBox, 1, true, false},
        ExitCase{"AskedCancelStaysAndAsksAgain", 0, 0, false, 0, {IDCANCEL}, CloseBy::CloseBox, 1, false, false},
        ExitCase{"AutoWithdrawsUnasked", 1, 0, false, 0, {}, CloseBy::MenuExit, 0, true, true},
        ExitCase{"AutoKeepsUnasked", 1, 1, false, 0, {}, CloseBy::TrayExit, 0, true, false},
        ExitCase{"AskedFromTheTrayWhileHidden", 0, 0, false, 0, {IDNO}, CloseBy::TrayExit, 1, true, false},
        ExitCase{"NoOneToAskKeepsAsExitOpenSays", 0, 1, true, 0, {}, CloseBy::MenuExit, 0, true, false},
        ExitCase{"NoOneToAskWithdrawsAsExitOpenSays", 0, 0, true, 0, {}, CloseBy::MenuExit, 0, true, true},
        ExitCase{"IpGetOnlyNeitherAsksNorWithdraws", 0, 0, false, 1, {}, CloseBy::MenuExit, 0, true, false}),
    [](const ::testing::TestParamInfo<ExitCase>& row) { return std::string(row.param.name); });

// A resident window does not end on a stray key: Escape and Enter, wherever the focus is, neither
// close it nor ask the exit question.
TEST(ExitTest, EscapeAndEnterDoNothing)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitAuto = 0; // a close would ask
    AppHarness h(s);
    StartPublished(h, site);
    CPelioDlg& dlg = h.Dlg();
    QWidget* log = dlg.findChild<QListWidget*>();
    ASSERT_NE(log, nullptr);
    for (QWidget* target : {static_cast<QWidget*>(&dlg), log}) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            QCoreApplication::processEvents();
        }
    }
    EXPECT_TRUE(h.ui.MessageBoxes().empty());
    EXPECT_TRUE(dlg.HasWindow());
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(h.App().IsExiting, 0);

    h.ui.PushAnswer(IDNO); // the close box still asks
    dlg.close();
    EXPECT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_NE(dlg.result(), 0);
    ASSERT_TRUE(h.FinishIfEnded());
}

// The deletion fails, but the offline page still goes up: that is what withdrawing is for.
TEST(ExitTest, WithdrawalWhenTheRemoteFileIsMissingStillUploadsTheOfflinePage)
{
    Site site;
    Settings s = site.MakeSettings(); // ExitAuto 1, ExitOpen 0: withdraw without asking
    AppHarness h(s);
    StartPublished(h, site);
    std::filesystem::remove(site.server.LocalPath(Site::kRemote));

    EXPECT_TRUE(h.Close());
    EXPECT_TRUE(h.ui.MessageBoxes().empty());
    EXPECT_EQ(site.Uploads(), 2);
    EXPECT_EQ(site.Remote(), kOffline);
}

// The close comes while the start-up publish is still logging in on a slow server: what the
// worker had queued is dropped, the step it runs ends first, and the offline page lands last.
TEST(ExitTest, CloseDuringTheStartUpPublishLeavesTheOfflinePageOnTheServer)
{
    Site site("203.0.113.7", FtpServer::Options{.replyDelay = 200ms});
    Settings s = site.MakeSettings(); // ExitAuto 1, ExitOpen 0: withdraw without asking
    s.IsCreateWwwOpen = 1;
    AppHarness h(s);
    h.Start();
    ASSERT_TRUE(h.WaitForLog("Msg: 接続中"));
    EXPECT_TRUE(h.Close());
    EXPECT_TRUE(h.ui.MessageBoxes().empty());
    EXPECT_TRUE(h.Dlg().EndWorkers(120s));
    EXPECT_EQ(site.Remote(), kOffline);
    EXPECT_EQ(site.Uploads(), 1);
}

// While the withdrawal waits for the network the window is drawn, under a busy cursor.
TEST(ExitTest, WindowIsDrawnUnderABusyCursorWhileTheWithdrawalRuns)
{
    Site site("203.0.113.7", FtpServer::Options{.replyDelay = 200ms});
    Settings s = site.MakeSettings();
    AppHarness h(s);
    StartPublished(h, site);

    const auto busy = [] {
        return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };
    bool busyOnTimer = false;
    bool paintedWhileBusy = false;
    EventWatcher watcher([&](QEvent* event) {
        if (event->type() == QEvent::Paint && busy())
            paintedWhileBusy = true;
    });
    h.Dlg().installEventFilter(&watcher);
    QTimer::singleShot(300ms, &h.Dlg(), [&] {
        busyOnTimer = busy();
        h.Dlg().update();
    });
    EXPECT_TRUE(h.Close());
    h.Dlg().removeEventFilter(&watcher);
    EXPECT_TRUE(busyOnTimer);
    EXPECT_TRUE(paintedWhileBusy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(site.Remote(), kOffline);
}

TEST(ExitTest, WithdrawalWithoutAnOfflinePageShowsTheBox)
{
    Site site;
    Settings s = site.MakeSettings();
    AppHarness h(s);
    StartPublished(h, site);
    std::filesystem::remove(site.OfflinePath());

    EXPECT_TRUE(h.Close());
    const std::vector<UiAnswers::Shown> boxes = h.ui.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kWithdrawFailed);
    EXPECT_EQ(boxes[0].caption, "Pelio");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(site.Uploads(), 1);
    // Nothing to put in its place: the published page is left as it is, the server not even asked.
    EXPECT_EQ(site.Remote(), kOnline);
    EXPECT_EQ(CountOf(site.server.CommandLog(), "USER "), 1);
}

struct ModeCase
{
    const char* name;
    std::string ftpMode;
    std::vector<std::string> dataCommands; // one of them opens the withdrawal's data connection
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class WithdrawalModeTest : public ::testing::TestWithParam<ModeCase>
{};

// The withdrawal connects in the mode FtpMode names, as the user chose it (behind a NAT only
// passive mode can work), and with the server at hand the exit takes a moment only.
TEST_P(WithdrawalModeTest, WithdrawalConnectsInTheModeFtpModeNames)
{
    const ModeCase& c = GetParam();
    Site site;
    Settings s = site.MakeSettings(); // ExitAuto 1, ExitOpen 0: withdraw without asking
    s.FtpMode = c.ftpMode;
    AppHarness h(s);
    StartPublished(h, site);
    const std::size_t commandsBefore = site.server.CommandLog().size();

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.Close());
    EXPECT_TRUE(h.Dlg().EndWorkers(120s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(h.ui.MessageBoxes().empty());
    EXPECT_EQ(site.Remote(), kOffline);
    const std::string exitCommands = site.server.CommandLog().substr(commandsBefore);
    bool used = false;
    for (const std::string& command : c.dataCommands)
        used = used || exitCommands.find("\n" + command + " ") != std::string::npos ||
               exitCommands.find("\n" + command + "\n") != std::string::npos || exitCommands.rfind(command, 0) == 0;
    EXPECT_TRUE(used) << exitCommands;
}

INSTANTIATE_TEST_SUITE_P(Modes, WithdrawalModeTest,
                         ::testing::Values(ModeCase{"Passive", "PASSIVE", {"EPSV", "PASV"}},
                                           ModeCase{"AnyOtherTextIsPassive", "active", {"EPSV", "PASV"}},
                                           ModeCase{"Active", "ACTIVE", {"EPRT", "PORT"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ExitTest, FailedConnectionAtExitShowsTheBoxAndClosingGoesOn)
{
    Site site;
    Settings s = site.MakeSettings();
    AppHarness h(s);
    StartPublished(h, site);
    site.server.Kill();
    EXPECT_TRUE(h.Close());
    ASSERT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(h.ui.MessageBoxes()[0].text, kWithdrawFailed);
}

// A close by signal or at the session's end waits for no click: the question is not asked (a
// signal), and a failed withdrawal is a log line, not a box. A close by the user still shows it.
TEST(ExitTest, UnattendedCloseAsksNothingAndTellsAFailedWithdrawalInTheLog)
{
    for (bool session : {false, true}) {
        SCOPED_TRACE(session ? "session end" : "signal");
        Site site;
        Settings s = site.MakeSettings();
        s.ExitAuto = 0; // the user would be asked
        s.ExitOpen = 0; // unasked: withdraw
        AppHarness h(s);
        StartPublished(h, site);
        site.server.Kill();
        h.ui.PushAnswer(IDYES); // the session manager allows a question
        if (session)
            EXPECT_TRUE(h.Dlg().OnQueryEndSession());
        else
            h.Dlg().OnSignalClose();
        const std::vector<UiAnswers::Shown> boxes = h.ui.MessageBoxes();
        ASSERT_EQ(boxes.size(), session ? 1u : 0u);
        if (session) {
            EXPECT_EQ(boxes[0].text, kExitQuestion);
        }
        EXPECT_EQ(h.Count("Err: " + kWithdrawFailed), 1);
        EXPECT_EQ(h.App().IsExiting, 1);
        if (!session) {
            EXPECT_NE(h.Dlg().result(), 0);
        }
    }
}

TEST(ExitTest, DestroyedWithoutACloseAsksWithoutCancel)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitAuto = 0;
    AppHarness h(s);
    StartPublished(h, site);
    h.ui.PushAnswer(IDYES);
    h.Dlg().DestroyWindow(); // as when the session ends the event loop
    ASSERT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(h.ui.MessageBoxes()[0].type, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(site.Remote(), kOffline);
    Settings saved;
    LoadSaveSettings(saved, false);
    EXPECT_EQ(saved, s); // saved once the decision was taken
}

TEST(ExitTest, AQuestionBoxThatFailsLetsTheCloseGoOnUndecided)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitAuto = 0;
    AppHarness h(s);
    StartPublished(h, site);
    h.ui.PushAnswer(0); // neither Yes, No nor Cancel: the box failed
    h.ui.PushAnswer(IDNO);

    h.Dlg().SendCommand(IDOK);
    ASSERT_NE(h.Dlg().result(), 0);  // closing goes on
    EXPECT_EQ(h.App().IsExiting, 0); // but the workers were not told to stop
    EXPECT_FALSE(h.Dlg().TraceThread()->WaitForExit(0ms));
    // So the window's destruction takes the decision, without Cancel.
    ASSERT_TRUE(h.FinishIfEnded());
    const std::vector<UiAnswers::Shown> boxes = h.ui.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].type, kQuestionType);
    EXPECT_EQ(boxes[1].type, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(h.App().IsExiting, 1);
    EXPECT_EQ(site.Remote(), kOnline);
}

TEST(ExitTest, LogOffAsksWithCancelAndCancelRefusesIt)
{
    Site site;
    Settings s = site.MakeSettings();
    s.ExitAuto = 0;
    AppHarness h(s);
    StartPublished(h, site);

    h.ui.PushAnswer(IDCANCEL);
    EXPECT_FALSE(h.Dlg().OnQueryEndSession());
    ASSERT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(h.ui.MessageBoxes()[0].type, kQuestionType);
    EXPECT_EQ(h.App().IsExiting, 0);
    EXPECT_TRUE(h.Dlg().HasWindow());

    // Where the session allows no question, ExitOpen answers it.
    EXPECT_TRUE(h.Dlg().OnQueryEndSession(/*canAsk=*/false));
    EXPECT_EQ(h.ui.MessageBoxes().size(), 1u);
    EXPECT_EQ(site.Remote(), kOffline);
    EXPECT_EQ(h.App().IsExiting, 1);
    EXPECT_TRUE(h.Dlg().OnQueryEndSession()); // decided: agreed at once

    // The session's end then closes the window without a second question.
    EXPECT_TRUE(h.Close(IDCANCEL));
    EXPECT_EQ(h.ui.MessageBoxes().size(), 1u);
}

TEST(ExitTest, SignalWhilePublishedClosesTheModalWindowThroughTheExitDecision)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Site site;
        Settings s = site.MakeSettings(); // ExitAuto 1, ExitOpen 0: withdraw
        AppHarness h(s);
        std::optional<SignalCloser> closer;
        bool published = false;
        const int result = h.RunModal([&] {
            closer.emplace([&](int) { h.Dlg().OnSignalClose(); });
            published = PumpUntil([&] { return h.Count(kWanOk) == 1 && h.PublishEnabled(); });
            h.Dlg().SendCommand(IDM_WWW_OPEN);
            published = published && h.WaitForLog(kUpdateEnded);
            std::raise(signal);
        });
        closer.reset();
        EXPECT_TRUE(published);
        EXPECT_EQ(result, IDOK);
        EXPECT_FALSE(h.Dlg().HasWindow());
        EXPECT_EQ(site.Remote(), kOffline);
        EXPECT_TRUE(h.Dlg().EndWorkers(120s));
    }
}

// A signal while a nested loop runs over the window: the version dialog, or the log menu.
TEST(ExitTest, SignalClosesADialogOrMenuLeftOpenOverTheWindow)
{
    for (bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "log menu" : "version dialog");
        AppHarness h; // nothing published: the close asks nothing
        std::optional<SignalCloser> closer;
        bool raised = false;
        bool leftOpen = false;
        const int result = h.RunModal([&] {
            closer.emplace([&](int) { h.Dlg().OnSignalClose(); });
            // Raised from inside the nested loop, once it shows.
            QTimer::singleShot(0, &h.Dlg(), [&] {
                PumpUntil([&] {
                    return menu ? QApplication::activePopupWidget() != nullptr
                                : qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()) != nullptr;
                });
                raised = true;
                std::raise(SIGTERM);
            });
            // Only if the signal left it open: dismiss it, so the test ends.
            QTimer::singleShot(60000, &h.Dlg(), [&] {
                if (QWidget* popup = QApplication::activePopupWidget()) {
                    leftOpen = true;
                    popup->close();
                }
                if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
                    leftOpen = true;
                    about->SendCommand(IDCANCEL);
                }
            });
            if (menu) {
                QWidget* viewport = h.Log()->viewport();
                QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(viewport, &event);
            } else {
                h.Dlg().SendCommand(IDM_ABOUT);
            }
        });
        closer.reset();
        EXPECT_TRUE(raised);
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(result, IDOK);
        EXPECT_FALSE(h.Dlg().HasWindow());
    }
}

// Both workers blocked on servers that accept and never answer.
struct HangingServers
{
    std::unique_ptr<SmtpPeer> mail = std::make_unique<SmtpPeer>(std::vector<SmtpPeer::Step>{});
    std::unique_ptr<SmtpPeer> ftp = std::make_unique<SmtpPeer>(std::vector<SmtpPeer::Step>{});

    Settings MakeSettings(const Site& site) const
    {
        Settings s = site.MakeSettings();
        s.Trace = mail->Trace();
        s.Server = ftp->Trace();
        s.ExitOpen = 1; // nothing to withdraw at exit
        return s;
    }
};

void StartHanging(AppHarness& h, const HangingServers& servers, std::chrono::milliseconds limit)
{
    h.Start(limit);
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(PumpUntil([&] { return servers.mail->Connections() == 1 && servers.ftp->Connections() == 1; }));
}

TEST(ExitTest, ClosingWhileWorkersHangNeverFreesThemWhileTheyRun)
{
    Site site;
    HangingServers servers;
    std::weak_ptr<CTraceThread> trace;
    std::weak_ptr<CFtpThread> ftp;
    {
        AppHarness h(servers.MakeSettings(site));
        StartHanging(h, servers, 600s);
        h.endWait = 0ms;
        trace = h.Dlg().TraceThread();
        ftp = h.Dlg().FtpThread();
        EXPECT_TRUE(h.Close()); // the window goes at once; it waits for no worker
        EXPECT_FALSE(h.Dlg().EndWorkers(20ms));
    }                            // the window object and the application are gone
    EXPECT_FALSE(ftp.expired()); // still blocked in its 600 s step
    // Stop ended the trace thread's blocked exchange at once; it ends and is freed by itself.
    EXPECT_TRUE(PumpUntil([&] { return trace.expired(); }));

    servers.ftp.reset(); // the blocked call returns; the stopped worker ends and is freed
    EXPECT_TRUE(PumpUntil([&] { return trace.expired() && ftp.expired(); }));
}

TEST(ExitTest, ClosingWhileWorkersHangEndsWithinTheNetworkTimeLimit)
{
    Site site;
    HangingServers servers;
    AppHarness h(servers.MakeSettings(site));
    StartHanging(h, servers, 1s);
    EXPECT_TRUE(h.Close());
    EXPECT_TRUE(h.Dlg().EndWorkers(120s)); // each blocked step gives up after its time limit
    EXPECT_EQ(servers.mail->Connections(), 1);
}

} // namespace
