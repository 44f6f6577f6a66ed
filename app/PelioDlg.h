// CPelioDlg: the main window (template 103, menu bar 138). It shows the two addresses and the
// message log, publishes and unpublishes, turns the workers' reports into log lines and uploads,
// lives on in the notification area, and takes the exit decision.
//
// Contract:
// - Constructed with the application object, whose settings and run-time state it uses; it owns
//   both workers (std::shared_ptr, shared with their own threads), its popup menus, its font and
//   the tray icon. GUI thread only, like everything here.
// - DoModal() (from CPelioApp::InitInstance) opens it: OnInitDialog() loads the settings, starts
//   the publishing worker and the trace thread and asks for a first lookup cycle; its
//   network-change watcher asks for another whenever the addresses or default route change.
// - Workers report only by synchronous messages to Ref(): WM_TRACE_NOTIFY, WM_FTP_NOTIFY and
//   WM_FTP_BEGIN, handled in WindowProc() while the window exists. Requests to the workers only
//   store arguments and signal; the window never blocks on a worker while its window exists.
// - Every way of closing passes OnOK() or OnCancel(), which put the exit decision (QueryExit) in
//   front; the destruction of the window (OnDestroy) takes the decision when it has not been
//   taken, saves the settings and removes the tray icon.
// - Publishing and the tries again of a failed publish are the publisher's (Publisher); the
//   exit decision and the withdrawal at exit are the exit sequence's (ExitSequence). The window
//   gathers their inputs, hands them the workers' results and shows what they report.
// - The tray icon is made when a tray is there, at the start or whenever one comes later (a panel
//   that starts after the program, at login); until then the window behaves as without a tray.
// - The tray icon's picture and tooltip follow the publish state (core/TrayState.h), updated at
//   each change, with no timer; the desktop is notified of a changed address that was
//   published, of a run of failed tries and its end, and of a failed withdrawal at exit
//   (core/PublishNotice.h, Notifier; nothing is tried on the offscreen platform).
// - Escape and Enter do nothing in this window: a resident window does not end on a stray key.
// - The window opens at its template's size and may be made larger; the log grows with it, the
//   rest stays where it is. Its size is kept in the store for the next start.
// - A close by signal or at the session's end is unattended: it never waits for a click (no exit
//   question on a signal, no box for a failed withdrawal; a log line and a notification instead).
// - OK in the settings dialog stores the changed settings at once; the save at the end writes
//   what was read and what was changed, so a stored password that could not be decrypted stays
//   as it is until the user sets a new one.
// - After the window is gone the owner calls EndWorkers(): both workers are told to stop and
//   given a bounded time; a worker whose thread still runs is never freed (its thread holds it).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QFont>
#include <QIcon>
#include <QTimer>

#include "app/ExitSequence.h"
#include "app/Notifier.h"
#include "app/Publisher.h"
#include "app/SettingsStore.h"
#include "core/ExitDecision.h"
#include "core/Settings.h"
#include "core/StatusLine.h"
#include "core/TraceReport.h"
#include "core/TrayState.h"
#include "ftp/FtpThread.h"
#include "platform/ui/Dialog.h"
#include "setting/SettingDlg.h"
#include "trace/NetworkChangeWatcher.h"
#include "trace/TraceThread.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QKeyEvent;
class QSessionManager;
class QSystemTrayIcon;

namespace pelio {

class CPelioApp;
class SettingsModule;
class TrayIcon;
class TrayWatcher;

// The notification area's callback message and icon id.
inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 10;
inline constexpr WPARAM TRAY_ICON_ID = 32776;
// The mouse actions that WM_TRAY_NOTIFY carries in lParam.
inline constexpr LPARAM WM_LBUTTONDBLCLK = 0x0203;
inline constexpr LPARAM WM_RBUTTONDOWN = 0x0204;

// How long the program gives its workers at the end: one network time-out and a margin.
inline constexpr std::chrono::milliseconds kWorkerEndLimit{35000};
// At exit, a request of the publishing worker that runs while the address is kept has this long
// to end; then it is aborted.
inline constexpr std::chrono::milliseconds kKeptRequestGrace{5000};

class CPelioDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CPelioDlg(CPelioApp& app, QWidget* parent = nullptr);
    ~CPelioDlg() override;

    // Message log: one time-stamped line on top, under the 200-line rule; the export.
    void AddLog(const std::string& text);
    void OnWriteLog();

    // Publishing and unpublishing (while exiting: the immediate withdrawal).
    void OnWwwOpen();
    void OnWwwClose();

    // Menu commands.
    void OnSetting();
    void OnCopy();
    void OnAbout();
    void OnView(); // shows the window again (restored)

    // Exit decision. True when closing may go on.
    bool QueryExit(UINT type);
    void OnOK() override;
    void OnCancel() override;
    // Log-off or shut-down asks: true agrees. `canAsk` false: no question may be shown. Qt's
    // session manager tells of no log-off called off later, so IsExiting is never set back then.
    bool OnQueryEndSession(bool canAsk = true);
    // A close asked for by SIGINT, SIGTERM or SIGHUP: OnOK() while the window is open and no
    // question is being asked. A popup menu or another dialog still open over the window is
    // closed first (as Esc closes it), so that the modal run can end.
    void OnSignalClose();

    // The settings record, loaded (false) or saved (true) in the per-user store. A load that could
    // not read every setting says so in the log; the save then writes only the settings that were
    // read or that the settings dialog changed. The save writes what the settings dialog changed
    // as changed and every other setting as the store holds it at that moment, so that a value
    // another tool stored while the window ran (`pelio config set`) is kept.
    void LoadSaveSettings(bool save);
    // The settings that another tool changed in the store since they were read, taken over as
    // after the settings dialog's OK.
    void ReloadSettings();

    // Every line added to the log is also handed to `echo`: the message and the line as shown.
    void SetLogEcho(std::function<void(std::string_view text, std::string_view line)> echo)
    {
        m_logEcho = std::move(echo);
    }
    // `onExit` runs once when the exit begins (the workers told to stop, or the window's end).
    void SetExitBegins(std::function<void()> onExit) { m_exitBegins = std::move(onExit); }
    // Start hidden in the notification area (shown as usual where there is none).
    void SetStartInTray(bool inTray) { m_startInTray = inTray; }
    // The one-line state (core/StatusLine.h) now, and `onChange` with it whenever the facts
    // behind it (those the tray shows) change.
    StatusReport CurrentStatus() const;
    void SetStatusChanged(std::function<void(const StatusReport&)> onChange) { m_statusChanged = std::move(onChange); }

    // End of the program, after the window is gone: tells both workers to stop and waits for
    // their threads at most `limit` in all. True when both have ended.
    bool EndWorkers(std::chrono::milliseconds limit = kWorkerEndLimit);

    // Where nobody can see a question (offscreen): answer the exit question as ExitOpen says,
    // No when 1 and Yes when 0, instead of asking.
    void SetAnswerExitFromSettings(bool fromSettings) { m_answerExitFromSettings = fromSettings; }
    // Test hook: the time-out (30 s otherwise) of every network step of the publishing worker and
    // of the withdrawal at exit, and of the trace thread's connecting and receiving; the trace
    // thread's name look-ups keep their 30 s. Before the window is created.
    void SetNetworkTimeLimit(std::chrono::milliseconds limit);
    // Test hook: the first wait before a failed publish is tried again (15 s otherwise); the
    // longest wait keeps its ratio to it (40 times).
    void SetRetryDelayForTesting(std::chrono::milliseconds base) { m_publisher.SetRetryDelayForTesting(base); }
    // Whether a failed publish or unpublish waits to be tried again.
    bool IsRetryPending() const { return m_publisher.IsRetryPending(); }

    CPelioApp& App() const { return m_app; }
    const std::shared_ptr<CTraceThread>& TraceThread() const { return m_traceThread; }
    const std::shared_ptr<CFtpThread>& FtpThread() const { return m_ftpThread; }
    QSystemTrayIcon* NotifyIcon() const;
    QMenu* TrayMenu() const { return m_menuTray; }
    const QFont& AddressFont() const { return m_font; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void DoDataExchange(DataExchange* pDX) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;

    bool eventFilter(QObject* watched, QEvent* event) override; // the log follows the window's size
    void setVisible(bool visible) override;                     // the start in the tray
    void changeEvent(QEvent* event) override;                   // minimising hides the window
    void keyPressEvent(QKeyEvent* event) override;              // Escape and Enter do nothing
    void contextMenuEvent(QContextMenuEvent* event) override;   // the log menu

private:
    void OnTraceNotify(WPARAM code, LPARAM lParam);
    void OnAddressReport(AddressKind kind, const std::string& address);
    void OnFtpNotify(WPARAM code, LPARAM lParam);
    void OnTrayNotify(LPARAM mouseMessage);
    void OnLogDoubleClick();
    void OnCommitDataRequest(QSessionManager& manager);

    void CreateTrayIcon();
    void OnTrayChanged(); // a tray came or went
    void CreateMenus();
    void CreateAddressFont();
    void MakeLogFollowTheSize();
    void RestoreWindowSize();
    void SaveWindowSize(SettingsModule& store);
    void StartWorkers();
    void EnablePublishCommands(bool enable);
    void StopWorkers();
    void UpdateTray(); // and the status
    TrayFacts CurrentTrayFacts() const;
    void OnTryEnded(const TryFacts& facts);
    void OnWithdrawFailed();
    const std::string& PublishedAddress() const;
    ExitFacts CurrentExitFacts() const;
    bool MayClose(); // the common body of OnOK() and OnCancel()
    void ApplySettings();
    void ExitBegins();

    CPelioApp& m_app;

    QLineEdit* m_editWan = nullptr;
    QLineEdit* m_editLan = nullptr;
    QListWidget* m_listLog = nullptr;
    std::unique_ptr<TrayWatcher> m_trayWatcher; // null where no tray can be (offscreen)
    std::unique_ptr<TrayIcon> m_nid;            // the notification-area icon; null without a tray
    QIcon m_hIcon;
    QMenu* m_menuTray = nullptr;
    QMenu* m_menuLog = nullptr;
    CSettingDlg m_dlgSetting; // shown again and again; fields filled anew before each showing
    std::shared_ptr<CFtpThread> m_ftpThread;
    QFont m_font;
    std::shared_ptr<CTraceThread> m_traceThread;
    NetworkChangeWatcher m_netWatcher; // asks m_traceThread for a cycle when the network changes
    // Set by the watcher's thread at a change, taken by the start of the next cycle.
    std::shared_ptr<std::atomic<bool>> m_networkChanged = std::make_shared<std::atomic<bool>>(false);
    bool m_cycleAfterChange = false; // the cycle under way began after a change of the network

    std::chrono::milliseconds m_networkTimeLimit = kFtpDefaultTimeout;
    bool m_answerExitFromSettings = false;
    SettingsMask m_settingsKnown; // the settings the save at the end may write
    Settings m_settingsStored;    // the settings as last read from the store
    WindowSize m_sizeStored;      // the window's size as read from the store (none: 0 x 0)
    QRect m_logAtLeast;           // the log's place at the template's size
    QSize m_clientAtLeast;        // the window's client area at the template's size
    std::function<void(std::string_view, std::string_view)> m_logEcho;
    std::function<void()> m_exitBegins;
    std::function<void(const StatusReport&)> m_statusChanged;
    bool m_startInTray = false;
    bool m_unattended = false; // the close under way comes from a signal or the session's end

    Publisher m_publisher;
    ExitSequence m_exit;
    Notifier m_notifier;
};

} // namespace pelio
