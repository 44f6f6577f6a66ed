// CDialog: the modal run and its ends, command dispatch, data exchange and worker messages.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/ui/Dialog.h"
#include "res/Templates.h"

using namespace pelio;

namespace {

// A settings-like dialog that records what the base class calls.
class ProbeDlg : public CDialog
{
public:
    explicit ProbeDlg(int templateId = IDD_SETTING) : CDialog(FindDialogTemplate(templateId)) {}
    // A virtual call made while the base destructor runs no longer reaches this class, so a window
    // still open is destroyed here, while the OnDestroy override and the members it writes are
    // alive.
    ~ProbeDlg() override { DestroyWindow(); }

    std::string m_strServer = "ftp.example";
    int m_nCreate = 1;
    // Lower case on purpose of the matching rule: the list holds "PASSIVE", so the opening
    // exchange must find it whatever the case, and reading it back replaces this text by the
    // item's own.
    std::string m_strMode = "passive";
    bool m_bKeepOpen = false;
    std::vector<int> m_commands;
    int m_nDestroyed = 0;
    bool m_bControlsAtDestroy = false;
    bool m_bRefAtDestroy = false;
    std::thread::id m_handlerThread;
    // Runs once per window, from the event loop and after OnInitDialog has returned; a test that
    // runs the dialog twice assigns a new script between the runs.
    std::function<void()> m_onInit;

    bool OnInitDialog() override
    {
        // The items must be in the list before the base OnInitDialog writes the members into the
        // controls; with an empty list m_strMode would match nothing. The null check lets the same
        // class run a template without this combo box.
        if (auto* mode = GetDlgItem<QComboBox>(IDC_FTP_MODE))
            mode->addItems({"ACTIVE", "PASSIVE"});
        CDialog::OnInitDialog();
        // A zero timer defers the script until the event loop runs, so clicks and EndDialog() in
        // it act on a modal run that has begun and not on a window still being set up.
        if (m_onInit)
            QTimer::singleShot(0, this, m_onInit);
        return true;
    }
    void OnCancel() override
    {
        if (!m_bKeepOpen)
            CDialog::OnCancel();
    }

protected:
    void DoDataExchange(DataExchange* pDX) override
    {
        DDX_Text(pDX, IDC_SERVER, m_strServer);
        DDX_Check(pDX, IDC_CREATE_WWW_OPEN, m_nCreate);
        DDX_CBString(pDX, IDC_FTP_MODE, m_strMode);
    }
    bool OnCommand(int id) override
    {
        // Recorded before the base class dispatches the id, so a command that ends the dialog is
        // in the list too.
        m_commands.push_back(id);
        return CDialog::OnCommand(id);
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        m_handlerThread = std::this_thread::get_id();
        // Packs the three arguments into decimal digits so that one result proves all of them
        // arrived: WM_APP + 2, 3 and 4 give 2 * 100 + 3 * 10 + 4 = 234.
        return static_cast<LRESULT>(msg - WM_APP) * 100 + static_cast<LRESULT>(wParam) * 10 + lParam;
    }
    void OnDestroy() override
    {
        // The answers are taken during the call because they change right after it: the controls
        // and the window reference must still be usable here, and are gone once DoModal() returns.
        ++m_nDestroyed;
        m_bControlsAtDestroy = GetDlgItem(IDC_SERVER) != nullptr;
        m_bRefAtDestroy = IsWindow(Ref());
    }
};

} // namespace

TEST(CDialogRun, OkReadsTheControlsAndEndsWithIdok)
{
    ProbeDlg dlg;
    dlg.m_onInit = [&] {
        // Written by the base OnInitDialog: the text, the tick and the first item beginning "passive".
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SERVER), "ftp.example");
        EXPECT_TRUE(dlg.IsDlgButtonChecked(IDC_CREATE_WWW_OPEN));
        EXPECT_EQ(dlg.GetDlgItem<QComboBox>(IDC_FTP_MODE)->currentText(), "PASSIVE");
        QTest::keyClicks(dlg.GetDlgItem(IDC_SERVER), "2");
        QTest::mouseClick(dlg.GetDlgItem(IDC_CREATE_WWW_OPEN), Qt::LeftButton);
        QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strServer, "ftp.example2");
    EXPECT_EQ(dlg.m_nCreate, 0);
    EXPECT_EQ(dlg.m_strMode, "PASSIVE");
    // Typing into the edit and selecting the mode at opening add no command; only the two button
    // clicks do.
    EXPECT_EQ(dlg.m_commands, (std::vector<int>{IDC_CREATE_WWW_OPEN, IDOK}));
    // The window is gone after the run; the object stays.
    EXPECT_FALSE(dlg.HasWindow());
    EXPECT_EQ(dlg.GetDlgItem(IDC_SERVER), nullptr);
    EXPECT_EQ(dlg.m_nDestroyed, 1);
    EXPECT_TRUE(dlg.m_bControlsAtDestroy);
    EXPECT_TRUE(dlg.m_bRefAtDestroy);
}

TEST(CDialogRun, CancelEndsWithoutReadingTheControls)
{
    // Three ways to dismiss the window that must all arrive as the command IDCANCEL.
    struct Case
    {
        const char* name;
        std::function<void(ProbeDlg&)> act;
    };
    const Case cases[] = {
        {"cancel button", [](ProbeDlg& d) { QTest::mouseClick(d.GetDlgItem(IDCANCEL), Qt::LeftButton); }},
        {"escape key", [](ProbeDlg& d) { QTest::keyClick(d.GetDlgItem(IDC_SERVER), Qt::Key_Escape); }},
        {"close box", [](ProbeDlg& d) { d.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeDlg dlg;
        dlg.m_onInit = [&] {
            dlg.SetDlgItemText(IDC_SERVER, "typed");
            c.act(dlg);
        };
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // The edit held "typed" when the run ended, so the old value shows that the controls were
        // not read into the members.
        EXPECT_EQ(dlg.m_strServer, "ftp.example");
        EXPECT_EQ(dlg.m_commands.back(), IDCANCEL);
    }
}

TEST(CDialogRun, EnterClicksTheDefaultButtonOrSendsIdok)
{
    ProbeDlg settings;
    settings.m_onInit = [&] { QTest::keyClick(settings.GetDlgItem(IDC_SERVER), Qt::Key_Return); };
    EXPECT_EQ(settings.DoModal(), IDOK);
    EXPECT_EQ(settings.m_commands, (std::vector<int>{IDOK}));

    // The main window has no push button: Enter is IDOK all the same.
    ProbeDlg main(IDD_PELIO_DIALOG);
    // Key_Enter with the keypad modifier is the numeric pad's key, a different key code from the
    // Key_Return sent above; both must act as Enter.
    main.m_onInit = [&] { QTest::keyClick(main.GetDlgItem(IDC_LOG_LIST), Qt::Key_Enter, Qt::KeypadModifier); };
    EXPECT_EQ(main.DoModal(), IDOK);
    EXPECT_EQ(main.m_commands, (std::vector<int>{IDOK}));
}

TEST(CDialogRun, AnOnCancelThatDoesNotEndKeepsTheDialogOpen)
{
    ProbeDlg dlg;
    dlg.m_bKeepOpen = true;
    dlg.m_onInit = [&] {
        // The close request and the Escape below each pass through OnCommand, which gives the two
        // IDCANCEL entries checked at the end, but the override swallows them before the base can
        // end the run.
        dlg.close();
        QTest::keyClick(dlg.GetDlgItem(IDC_SERVER), Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        dlg.hide(); // minimising to the tray hides the window; the run goes on
        // Needs another turn of the event loop with the window hidden: a run that ended on hiding
        // would return before EndDialog(42), and DoModal() would not give 42.
        QTimer::singleShot(0, &dlg, [&] {
            EXPECT_TRUE(dlg.HasWindow());
            dlg.EndDialog(42);
        });
    };
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_EQ(dlg.m_commands, (std::vector<int>{IDCANCEL, IDCANCEL}));
}

TEST(CDialogRun, EveryRunBuildsAFreshWindow)
{
    ProbeDlg dlg;
    QWidget* first = nullptr;
    dlg.m_onInit = [&] {
        // Kept only to show that the first script ran. The widget is destroyed with its window, so
        // the pointer may be compared with null afterwards but not followed.
        first = dlg.GetDlgItem(IDC_SERVER);
        dlg.EndDialog(IDCANCEL);
    };
    dlg.DoModal();
    dlg.m_onInit = [&] {
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SERVER), "ftp.example");
        dlg.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(dlg.m_nDestroyed, 2);
}

TEST(CDialogRun, MenuCommandsGoToOnCommand)
{
    ProbeDlg main(IDD_PELIO_DIALOG);
    // Create() builds the window without a modal loop, so each trigger() below is dispatched
    // directly and the ending is read from result() instead of from DoModal().
    main.Create();
    main.GetMenuCommand(IDM_COPY)->trigger();
    main.GetMenuCommand(IDM_ABOUT)->trigger();
    QMenu* tray = main.CreatePopupMenu(TrayMenuTemplate());
    FindMenuCommand(tray, IDM_VIEW)->trigger();
    EXPECT_EQ(main.m_commands, (std::vector<int>{IDM_COPY, IDM_ABOUT, IDM_VIEW}));
    // The menu's own "終了(&X)" is IDOK, which ends the dialog.
    main.GetMenuCommand(IDOK)->trigger();
    EXPECT_EQ(main.result(), IDOK);
}

TEST(CDialogRun, WorkerMessagesRunOnTheDialogThreadWhileTheWindowExists)
{
    ProbeDlg dlg;
    EXPECT_FALSE(IsWindow(dlg.Ref()));
    // Atomic because the dialog thread polls it while the worker sets it. The plain `result` is
    // written before it and read only after join().
    std::atomic<bool> sent{false};
    LRESULT result = 0;
    WindowRef ref;
    std::thread worker;
    dlg.m_onInit = [&] {
        ref = dlg.Ref();
        ASSERT_TRUE(IsWindow(ref));
        worker = std::thread([&] {
            result = SendMessage(ref, WM_APP + 2, 3, 4);
            sent = true;
        });
        // The worker's SendMessage waits for a handler that runs on this thread, so the event loop
        // has to keep turning here; joining the worker at this point would block both threads for
        // good.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sent.load(); }, 60000));
        dlg.EndDialog(IDOK);
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    worker.join();
    EXPECT_EQ(result, 234);
    EXPECT_EQ(dlg.m_handlerThread, std::this_thread::get_id());

    // Once the window is destroyed, a send returns 0 at once without running the handler.
    EXPECT_FALSE(IsWindow(ref));
    // Cleared so that a handler run by the late send would leave its thread id behind; `result`
    // still holds 234 from the first send, so the 0 below is new as well.
    dlg.m_handlerThread = {};
    std::thread late([&] { result = SendMessage(ref, WM_APP + 2, 3, 4); });
    late.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dlg.m_handlerThread, std::thread::id());
}

TEST(CDialogRun, DestroyingTheObjectEndsItsWindowForWorkers)
{
    WindowRef ref;
    {
        // A plain CDialog with no DestroyWindow() call: its own destructor has to invalidate the
        // reference that workers may still hold.
        CDialog dlg(FindDialogTemplate(IDD_ABOUTBOX));
        dlg.Create();
        ref = dlg.Ref();
        EXPECT_TRUE(IsWindow(ref));
    }
    EXPECT_FALSE(IsWindow(ref));
}

TEST(DataExchange, ComboBoxSelectsByCaseInsensitivePrefix)
{
    const std::vector<QString> items = {"ACTIVE", "PASSIVE"};
    // The item must begin with the searched text, not the other way round: "pass" finds "PASSIVE",
    // while "PASSIVEX" is longer than any item and gives -1. Empty text begins every item, so the
    // first one wins.
    EXPECT_EQ(FindStringPrefix(items, "pass"), 1);
    EXPECT_EQ(FindStringPrefix(items, "Active"), 0);
    EXPECT_EQ(FindStringPrefix(items, "PASSIVEX"), -1);
    EXPECT_EQ(FindStringPrefix(items, ""), 0);
    EXPECT_EQ(FindStringPrefix({"停止", "0 秒", "60 秒"}, "60"), 2);

    ProbeDlg dlg;
    dlg.m_strMode = "none";
    dlg.Create();
    EXPECT_EQ(dlg.GetDlgItem<QComboBox>(IDC_FTP_MODE)->currentIndex(), -1);
    // With nothing selected the read stores an empty string, so the unmatched "none" is not kept.
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_strMode, "");
}

TEST(DataExchange, RadioGroupGivesTheIndexOfTheCheckedButton)
{
    CDialog dlg(FindDialogTemplate(IDD_SETTING));
    dlg.Create();
    int index = 1;
    DataExchange write{&dlg, false};
    // The id names the first button of the group and the index counts from it: 0 is IDC_EXIT_KEEP,
    // 1 is IDC_EXIT_CLOSE. The flag in DataExchange gives the direction, false for variable to
    // controls and true for controls to variable.
    DDX_Radio(&write, IDC_EXIT_KEEP, index);
    EXPECT_TRUE(dlg.IsDlgButtonChecked(IDC_EXIT_CLOSE));
    EXPECT_FALSE(dlg.IsDlgButtonChecked(IDC_EXIT_KEEP));
    dlg.CheckDlgButton(IDC_EXIT_KEEP, true);
    DataExchange read{&dlg, true};
    DDX_Radio(&read, IDC_EXIT_KEEP, index);
    EXPECT_EQ(index, 0);
    // An index of -1 must clear the button ticked above; otherwise the read would give 0 again.
    index = -1;
    DDX_Radio(&write, IDC_EXIT_KEEP, index);
    DDX_Radio(&read, IDC_EXIT_KEEP, index);
    EXPECT_EQ(index, -1);
}
