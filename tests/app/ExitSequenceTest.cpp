// The exit sequence on its own: the decision's steps against scripted answers, and the immediate
// withdrawal with a real publishing worker against a real FTP server (pyftpdlib), on a real
// widget offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "app/ExitSequence.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/UiAnswers.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

// Run is driven once per table row with steps that only append to a string, so the order and
// number of the steps are checked together with its return value. Withdraw is then called directly
// against a started worker, and the outcome is read from the server's folder and the boxes shown.
// In both halves UiAnswers takes the place of the user: answers are pushed before the call and the
// boxes read after it. The last test joins the two, with a withdraw step that calls Withdraw on
// the sequence running it.
const std::string kExitQuestion = "現在の設定は公開状態になっていますが\n設定を非公開状態にしますか";
const std::string kWithdrawFailed = "非公開設定にできませんでした。";
constexpr UINT kQuestionType = MB_YESNOCANCEL | MB_ICONINFORMATION;

struct StepCase
{
    const char* name;
    ExitFacts facts;
    int answer;        // 0: no answer scripted
    std::string steps; // the window's steps, in the order they were called
    bool closes;
    bool asked;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExitSequenceTest : public ::testing::TestWithParam<StepCase>
{};

TEST_P(ExitSequenceTest, RunCarriesOutTheDecision)
{
    const StepCase& c = GetParam();
    QWidget window;
    UiAnswers ui;
    std::string steps;
    bool runningWhileAsked = false;
    ExitSequence exit(&window, {.stopWorkers = [&] { steps += "stop;"; },
                                .withdraw = [&] { steps += "withdraw;"; },
                                .stayOpen = [&] { steps += "stay;"; }});
    // Set after the sequence exists, because the hook reads its state at the moment a box is
    // shown.
    ui.SetHook([&](const UiAnswers::Shown&) { runningWhileAsked = exit.IsRunning(); });
    if (c.answer != 0)
        ui.PushAnswer(c.answer);

    EXPECT_EQ(exit.Run(c.facts, kQuestionType), c.closes);
    EXPECT_EQ(steps, c.steps);
    EXPECT_FALSE(exit.IsRunning());
    // An assertion, since indexing the first box of an empty list below would be undefined.
    ASSERT_EQ(ui.MessageBoxes().size(), c.asked ? 1U : 0U);
    if (c.asked) {
        EXPECT_EQ(ui.MessageBoxes()[0].text, kExitQuestion);
        EXPECT_EQ(ui.MessageBoxes()[0].type, kQuestionType);
        EXPECT_TRUE(runningWhileAsked); // a second close meanwhile is refused
    }
}

constexpr ExitFacts kPublished{.isWwwOpen = true};

// With -1, which is none of the three buttons, Run still returns true but no step runs. IDNO keeps
// the page too, yet it runs stop.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExitSequenceTest,
    ::testing::Values(
        StepCase{"YesWithdraws", kPublished, IDYES, "stop;withdraw;", true, true},
        StepCase{"NoKeeps", kPublished, IDNO, "stop;", true, true},
        StepCase{"CancelStaysOpen", kPublished, IDCANCEL, "stay;", false, true},
        StepCase{"AFailedBoxClosesUndecided", kPublished, -1, "", true, true},
        StepCase{"AutoWithdrawsUnasked", {.isWwwOpen = true, .exitAuto = true}, 0, "stop;withdraw;", true, false},
        StepCase{"AutoKeepsUnasked", {.isWwwOpen = true, .exitAuto = true, .exitOpen = true}, 0, "stop;", true, false},
        StepCase{"UnpublishedClosesUndecided", {}, 0, "", true, false},
        StepCase{"DecidedBeforeClosesAtOnce", {.decided = true, .isWwwOpen = true}, 0, "", true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A worker that has published to a server with the folder "www", and the exit sequence on a window.
class ExitWithdrawalTest : public ::testing::Test
{
protected:
    ExitWithdrawalTest()
    {
        server.MakeDir("www");
        // The page starts with an address that differs from the one queued later, so a test can
        // tell an untouched page, a late publish and the offline page apart.
        server.WriteFile("www/ip.html", "IP=198.51.100.4\r\n\r\n");
        std::ofstream(dir.path().toStdString() + "/offline.html", std::ios::binary) << "offline\r\n";
        settings.Server = server.ServerText();
        settings.User = server.User();
        settings.Password = server.Password();
        settings.FtpFile = "/www/ip.html";
        settings.OfflineFile = dir.path().toStdString() + "/offline.html";
        ftp->SetTimeoutForTesting(5000ms);
        // The worker gets its time-out and its window before CreateThread, so it never runs
        // without them.
        ftp->m_pMainWnd = messages.Ref();
        ftp->CreateThread();
    }

    ~ExitWithdrawalTest() override
    {
        // This also runs after tests in which Withdraw has already ended the worker, so Stop and
        // WaitForExit are called on an ended worker too.
        messages.Destroy();
        ftp->Stop();
        ftp->WaitForExit(60s);
    }

    QTemporaryDir dir;
    FtpServer server;
    Settings settings;
    UiAnswers ui;
    QWidget window;
    // The steps stay empty because these tests call Withdraw directly, not through Run.
    ExitSequence exit{&window, {}};
    std::shared_ptr<CFtpThread> ftp = std::make_shared<CFtpThread>();
    MessageWindow messages{[](UINT, WPARAM, LPARAM) -> LRESULT { return 1; }};
};

TEST_F(ExitWithdrawalTest, TheOfflinePageReplacesThePublishedOneOnceTheWorkerHasEnded)
{
    // A publish of the online page queued before the exit never lands after the offline one.
    const std::string online = dir.path().toStdString() + "/online.html";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // OpenRegular opens it.
    std::ofstream(online, std::ios::binary) << "IP=203.0.113.9\r\n\r\n";
    // Paused before anything is queued, so neither publish can finish before Withdraw starts.
    server.Pause();
    for (int i = 0; i < 2; ++i)
        ftp->Publish(settings.Server, settings.User, settings.Password, settings.FtpFile,
                     LocalFile::OpenRegular(online));
    // The timer fires on the window's thread, so the server resumes during Withdraw only if
    // Withdraw keeps processing events.
    QTimer::singleShot(300ms, &window, [this] { server.Resume(); });

    EXPECT_TRUE(exit.Withdraw(*ftp, settings, 5000ms));
    // A zero wait only polls: the worker must have ended by the time Withdraw returned.
    EXPECT_TRUE(ftp->WaitForExit(0ms));
    EXPECT_EQ(server.ReadFile("www/ip.html"), "offline\r\n");
    EXPECT_TRUE(ui.ShownDialogs().empty());
}

TEST_F(ExitWithdrawalTest, AFailedWithdrawalShowsOneBox)
{
    server.Kill();
    EXPECT_FALSE(exit.Withdraw(*ftp, settings, 2000ms));
    ASSERT_EQ(ui.MessageBoxes().size(), 1U);
    EXPECT_EQ(ui.MessageBoxes()[0].text, kWithdrawFailed);
    EXPECT_EQ(ui.MessageBoxes()[0].caption, "Pelio");
}

TEST_F(ExitWithdrawalTest, TheWindowRunsItsEventsUnderABusyCursorWhileTheServerIsSilent)
{
    server.Pause(); // every step waits for its time-out
    int ticks = 0;
    bool busy = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        ++ticks;
        // Latched, so one tick under the wait cursor is enough. The override cursor is null when
        // none is set.
        busy = busy || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    });
    tick.start(50ms);
    EXPECT_FALSE(exit.Withdraw(*ftp, settings, 1000ms));
    // Five ticks need about 250 ms of the 1000 ms limit, which leaves room for a slow machine.
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // put back before the box
    server.Resume();
}

// Unattended, a failed withdrawal is told to the window's step and shows no box; attended, both.
TEST_F(ExitWithdrawalTest, AnUnattendedCloseTellsAFailedWithdrawalWithoutABox)
{
    server.Kill();
    for (bool unattended : {true, false}) {
        SCOPED_TRACE(unattended);
        // Clears the boxes of the previous pass, so the count below belongs to this pass alone.
        ui.Clear();
        int told = 0;
        // The withdraw step needs the sequence it is part of. It reads this pointer only when Run
        // calls it, after the assignment below.
        ExitSequence* self = nullptr;
        ExitSequence sequence{&window,
                              {.stopWorkers = [] {},
                               .withdraw = [&] { self->Withdraw(*ftp, settings, 2000ms); },
                               .stayOpen = [] {},
                               .withdrawFailed = [&] { ++told; }}};
        self = &sequence;
        // With canAsk false no question appears in either pass, so the one box counted when
        // attended is the failure box. Run returns true although the withdrawal failed.
        EXPECT_TRUE(sequence.Run({.isWwwOpen = true, .exitAuto = false, .canAsk = false}, kQuestionType, unattended));
        EXPECT_EQ(told, 1);
        EXPECT_EQ(ui.MessageBoxes().size(), unattended ? 0U : 1U);
    }
}

} // namespace
