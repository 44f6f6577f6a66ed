#include "app/PelioDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "PelioConfig.h"
#include "app/AboutDlg.h"
#include "app/LogRows.h"
#include "app/PelioApp.h"
#include "app/SettingsModule.h"
#include "app/TrayIcon.h"
#include "app/Withdrawal.h"
#include "core/LogText.h"
#include "platform/ui/Ui.h"
#include "res/templates.h"

namespace pelio {

namespace {

const std::string kCaptionPublished = "Pelio - 公開中";
const std::string kCaptionUnpublished = "Pelio - 非公開中";
const std::string kOpenFailed = "Err:ファイルを開くのに失敗しました。:"; // no space after the colon
const std::string kLanChanged = "Msg: LAN IPアドレスに変更がありました。";
const std::string kWanChanged = "Msg: WAN IPアドレスに変更がありました。";
const std::string kUpdateEnded = "Msg: 更新作業が終了しました。";
const std::string kLogExportFailed = "ログファイルを作成するのに失敗しました。";
// "The current state is published; make it unpublished?"
const std::string kExitQuestion = "現在の設定は公開状態になっていますが\n設定を非公開状態にしますか";
const std::string kWithdrawFailed = "非公開設定にできませんでした。";
// "The settings could not be read; at exit only the settings changed now are saved."
const std::string kSettingsNotRead = "Err: 設定を読み込めませんでした。終了時には変更した設定だけを保存します。";
// "the settings file was damaged and has been moved aside to <name>"
const std::string kStoreKeptAside = "Err: 設定ファイルが壊れていたため、";
const std::string kStoreKeptAsideEnd = " に退避しました。";

constexpr int kPublishCommands[] = {IDM_WWW_OPEN, IDM_WWW_CLOSE, IDM_IP_UPDATE};
// How soon a close by signal looks again after it has closed a nested dialog or menu.
constexpr std::chrono::milliseconds kNestedCloseRetry{10};
// How often the withdrawal at exit looks whether the network work it waits for has ended.
constexpr std::chrono::milliseconds kWithdrawalPoll{10};
// What the withdrawal gives the publishing worker beyond one network time-out to end its request.
constexpr std::chrono::milliseconds kWorkerStopMargin{5000};

const std::string& NoticeText(LPARAM lParam)
{
    return *reinterpret_cast<const std::string*>(lParam);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

ExitAnswer ToExitAnswer(int boxResult)
{
    switch (boxResult) {
    case IDYES:
        return ExitAnswer::Yes;
    case IDNO:
        return ExitAnswer::No;
    case IDCANCEL:
        return ExitAnswer::Cancel;
    default:
        return ExitAnswer::Failed;
    }
}

// The wait cursor for the life of the object.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs the window's events but the user's input until `done` holds or `limit` has passed, so
// the window keeps drawing itself and the workers' messages are handled.
void WaitWhileDrawn(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    if (done())
        return;
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kWithdrawalPoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || (limit && std::chrono::steady_clock::now() >= deadline))
            loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Sets a flag for the life of the object.
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

CPelioDlg::CPelioDlg(CPelioApp& app, QWidget* parent)
    : CDialog(FindDialogTemplate(IDD_PELIO_DIALOG), parent), m_app(app), m_dlgSetting(this),
      m_ftpThread(std::make_shared<CFtpThread>()), m_traceThread(std::make_shared<CTraceThread>())
{
    // Modal to no other window, as a dialog without owner: an application-modal run would also
    // block the tray icon's own window, whose right click then opened no menu.
    setWindowModality(Qt::WindowModal);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &CPelioDlg::RetryPublish);
}

CPelioDlg::~CPelioDlg()
{
    DestroyWindow();
    // Without EndWorkers() the threads are still told to end; they keep their objects alive.
    m_traceThread->Stop();
    m_ftpThread->Stop();
}

void CPelioDlg::SetNetworkTimeLimit(std::chrono::milliseconds limit)
{
    m_networkTimeLimit = limit;
    m_traceThread->SetTimeLimit(limit);
    m_ftpThread->SetTimeoutForTesting(limit);
}

// --- start-up and close ----------------------------------------------------------------------

bool CPelioDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_hIcon = LoadIcon(IDR_MAINFRAME);
    setWindowIcon(m_hIcon);
    m_app.IsExiting = 0;
    CreateMenus(); // before the tray icon, which is handed its menu
    CreateTrayIcon();
    CreateAddressFont();
    LoadSaveSettings(false);
    m_app.IsWwwOpen = m_app.settings.IsCreateWwwOpen;
    m_app.Version = VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH);
    m_encoding = TemplateEncodingForLocale();
    StartWorkers();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &CPelioDlg::OnCommitDataRequest);
    return true;
}

void CPelioDlg::CreateTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // no notification area on this desktop: passed over silently
    m_nid = std::make_unique<CTrayIcon>(m_hIcon, m_menuTray,
                                        [this] { WindowProc(WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDBLCLK); });
}

void CPelioDlg::CreateMenus()
{
    if (!m_menuTray)
        m_menuTray = CreatePopupMenu(TrayMenuTemplate());
    if (!m_menuLog)
        m_menuLog = CreatePopupMenu(LogMenuTemplate());
}

void CPelioDlg::CreateAddressFont()
{
    m_font = FixedSysFont(16);
    m_editLan->setFont(m_font);
    m_editWan->setFont(m_font);
}

void CPelioDlg::StartWorkers()
{
    m_ftpThread->m_pMainWnd = Ref();
    m_ftpThread->CreateThread();

    const Settings& s = m_app.settings;
    m_traceThread->SetTrace(s.Trace);
    m_traceThread->SetSleep(static_cast<std::uint32_t>(s.Sleep));
    m_traceThread->SetIPMode(s.IPMode);
    m_traceThread->m_pMainWnd = Ref();
    m_traceThread->CreateThread();
    m_traceThread->TraceNow();
    std::weak_ptr<CTraceThread> trace = m_traceThread;
    m_netWatcher.Start([trace] {
        if (const auto thread = trace.lock())
            thread->TraceNow();
    });
}

void CPelioDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_WAN_IP, m_editWan);
    DDX_Control(pDX, IDC_LAN_IP, m_editLan);
    DDX_Control(pDX, IDC_LOG_LIST, m_listLog);
    if (!pDX->m_bSaveAndValidate && m_listLog) {
        connect(m_listLog, &QListWidget::itemDoubleClicked, this, &CPelioDlg::OnLogDoubleClick, Qt::UniqueConnection);
    }
}

void CPelioDlg::OnDestroy()
{
    if (!m_app.IsExiting)
        QueryExit(MB_YESNO | MB_ICONINFORMATION); // without Cancel: the window cannot be kept
    StopRetries();
    LoadSaveSettings(true);
    if (m_nid) {
        m_nid->hide();
        m_nid.reset();
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        disconnect(gui, &QGuiApplication::commitDataRequest, this, &CPelioDlg::OnCommitDataRequest);
    CDialog::OnDestroy();
}

void CPelioDlg::LoadSaveSettings(bool save)
{
    CSettingsModule store;
    if (!store.IsLoaded())
        AddLog("Err: " + store.Failure()); // such as a damaged module file, refused before it was mapped
    // A setting that could not be read (the store busy past its wait) is written at the end only
    // when the user sets it in this run.
    if (save)
        store.Save(m_app.settings, m_settingsKnown);
    else if (!store.Load(m_app.settings, &m_settingsKnown))
        AddLog(kSettingsNotRead);
    if (const std::string kept = store.KeptAside(); !kept.empty())
        AddLog(kStoreKeptAside + kept + kStoreKeptAsideEnd);
}

bool CPelioDlg::EndWorkers(std::chrono::milliseconds limit)
{
    m_netWatcher.Stop();
    m_traceThread->Stop();
    m_ftpThread->Stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    const bool traceEnded = m_traceThread->WaitForExit(left());
    const bool ftpEnded = m_ftpThread->WaitForExit(left());
    return traceEnded && ftpEnded;
}

// --- commands --------------------------------------------------------------------------------

bool CPelioDlg::OnCommand(int id)
{
    switch (id) {
    case IDM_WWW_OPEN:
        OnWwwOpen();
        return true;
    case IDM_WWW_CLOSE:
        OnWwwClose();
        return true;
    case IDM_IP_UPDATE:
        m_traceThread->TraceNow();
        return true;
    case IDM_COPY:
        OnCopy();
        return true;
    case IDM_SETTING:
        OnSetting();
        return true;
    case IDM_HELP_ONLINE:
        QDesktopServices::openUrl(QUrl(QStringLiteral(PELIO_HELP_PAGE_URL)));
        return true;
    case IDM_ABOUT:
        OnAbout();
        return true;
    case IDM_DEV_STATUS:
        QDesktopServices::openUrl(QUrl(QStringLiteral(PELIO_DEV_STATUS_URL)));
        return true;
    case IDM_VIEW:
        OnView();
        return true;
    case IDM_EXIT:
        OnOK();
        return true;
    case IDM_WRITELOG:
        OnWriteLog();
        return true;
    default:
        return CDialog::OnCommand(id); // IDOK, IDCANCEL; IDM_CANSEL only closes its menu
    }
}

void CPelioDlg::OnSetting()
{
    // The dialog edits a copy; the record changes only on OK, and the store only at the end.
    Settings& settings = m_app.settings;
    m_dlgSetting.FromSettings(settings);
    if (m_dlgSetting.DoModal() != IDOK)
        return;
    const Settings before = settings;
    m_dlgSetting.ToSettings(settings);
    m_settingsKnown |= ChangedSettings(before, settings);

    m_traceThread->SetTrace(settings.Trace);
    m_traceThread->SetIPMode(settings.IPMode);
    const auto sleep = static_cast<std::uint32_t>(settings.Sleep);
    if (m_traceThread->GetSleep() != sleep) {
        m_traceThread->SetSleep(sleep); // the new interval counts from the end of this cycle
        m_traceThread->TraceNow();
    }
}

void CPelioDlg::OnCopy()
{
    QLineEdit* field = m_app.settings.IPMode == "WAN" ? m_editWan : m_editLan;
    if (!field)
        return;
    field->selectAll();
    field->copy();
}

void CPelioDlg::OnAbout()
{
    CAboutDlg about(this);
    about.m_strVersion = "Pelio version " + m_app.Version;
    about.DoModal();
}

void CPelioDlg::OnView()
{
    showNormal();
    raise();
    activateWindow();
}

// --- message log -----------------------------------------------------------------------------

void CPelioDlg::AddLog(const std::string& text)
{
    if (!m_listLog)
        return;
    if (LogNeedsClearing(static_cast<std::size_t>(m_listLog->count()))) {
        m_listLog->clear();
        InsertLogRow(*m_listLog, 0, std::string(kLogClearedNotice));
    }
    InsertLogRow(*m_listLog, 0, FormatLogLine(text));
}

void CPelioDlg::OnWriteLog()
{
    FileDialogRequest request;
    request.fileName = "log.txt";
    request.defaultExt = "txt";
    request.filter = "TXT (*.txt)|*.txt||";
    request.overwritePrompt = true;
    const std::optional<std::string> path = GetSaveFileName(this, request);
    if (!path)
        return;
    std::vector<std::string> lines;
    for (int i = 0; m_listLog && i < m_listLog->count(); ++i)
        lines.push_back(LogRowLine(*m_listLog->item(i)));
    std::error_code error;
    if (std::filesystem::is_directory(*path, error) || !WriteWholeFile(*path, LogExportText(lines)))
        MessageBox(this, kLogExportFailed, kAppName, MB_OK);
}

void CPelioDlg::OnLogDoubleClick()
{
    if (!m_listLog || m_listLog->currentRow() < 0)
        return;
    MessageBox(this, LogRowLine(*m_listLog->currentItem()), kAppName, MB_OK);
}

// --- publishing ------------------------------------------------------------------------------

const std::string& CPelioDlg::PublishedAddress() const
{
    return m_app.settings.IPMode == "WAN" ? m_app.WanIP : m_app.LanIP;
}

void CPelioDlg::OnWwwOpen()
{
    if (PublishedAddress().empty())
        m_traceThread->TraceNow(); // published all the same; the address that arrives publishes again
    m_app.IsWwwOpen = 1;
    setWindowTitle(ToQString(kCaptionPublished));
    ReplaceRetry(true);
    PutOnlinePage();
}

void CPelioDlg::PutOnlinePage()
{
    std::shared_ptr<LocalFile> copy = WriteOnlineCopy(m_app.settings.OnlineFile + ".tmp");
    if (!copy) {
        AddLog(kOpenFailed + m_app.settings.OnlineFile); // nothing to upload: no try, none again
        return;
    }
    QueuePublish(std::move(copy));
}

std::shared_ptr<LocalFile> CPelioDlg::WriteOnlineCopy(const std::string& tmpPath)
{
    const std::shared_ptr<LocalFile> online = LocalFile::OpenRegular(m_app.settings.OnlineFile);
    std::string content;
    if (!online || !online->ReadAll(content))
        return nullptr;
    // Every publish writes a file of its own: an upload still running keeps reading its copy.
    return LocalFile::WriteFresh(tmpPath, FillTemplate(content, PublishedAddress(), m_encoding), online->Mode() & 0600);
}

std::shared_ptr<LocalFile> CPelioDlg::OpenOfflineFile()
{
    std::shared_ptr<LocalFile> offline = LocalFile::OpenRegular(m_app.settings.OfflineFile);
    if (!offline && !m_app.IsExiting)
        AddLog(kOpenFailed + m_app.settings.OfflineFile); // its upload fails; the deletion still runs
    return offline;
}

void CPelioDlg::QueuePublish(std::shared_ptr<LocalFile> localFile)
{
    const Settings& s = m_app.settings;
    m_ftpThread->Publish(s.Server, s.User, s.Password, s.FtpFile, std::move(localFile));
}

void CPelioDlg::OnWwwClose()
{
    m_app.IsWwwOpen = 0;
    setWindowTitle(ToQString(kCaptionUnpublished));
    if (!m_app.IsExiting) {
        ReplaceRetry(false);
        QueuePublish(OpenOfflineFile());
        return;
    }
    // Exiting: the worker has been told to stop, so the offline file goes up at once, here.
    if (!WithdrawAtExit())
        MessageBox(this, kWithdrawFailed, kAppName, MB_OK);
}

// --- trying a failed publish or unpublish again ---------------------------------------------

void CPelioDlg::ReplaceRetry(bool online)
{
    // A newer request: the tries of the one before end, and its own start afresh.
    m_latestOnline = online;
    m_failedTries = 0;
    m_retryTimer.stop();
}

void CPelioDlg::OnTryEnded(TryEnd end)
{
    if (end == TryEnd::Succeeded) {
        m_failedTries = 0;
        m_retryTimer.stop();
        return;
    }
    // A request queued behind the failed try is newer: its own tries decide.
    if (end != TryEnd::Failed || m_retryStopped || m_app.IsExiting || m_ftpThread->HasWaiting())
        return;
    ++m_failedTries;
    m_retryTimer.start(RetryDelay(m_failedTries, m_retryBase, m_retryBase * (kRetryMaxDelay / kRetryBaseDelay)));
}

void CPelioDlg::RetryPublish()
{
    m_retryTimer.stop();
    if (m_retryStopped || m_app.IsExiting)
        return;
    // The latest request again, as it would be made now: the latest address and settings win.
    if (m_latestOnline)
        PutOnlinePage();
    else
        QueuePublish(OpenOfflineFile());
}

void CPelioDlg::RetryAtCycleEnd()
{
    if (m_retryTimer.isActive())
        RetryPublish();
}

void CPelioDlg::StopRetries()
{
    m_retryStopped = true;
    m_retryTimer.stop();
}

bool CPelioDlg::WithdrawAtExit()
{
    BusyCursor busy;
    // Nothing published before may land after the offline page: what waits in the worker's queue
    // is dropped, and the request it runs (a command sent may still be carried out) ends first,
    // bounded by its time-out.
    m_ftpThread->DropQueued();
    m_ftpThread->Stop();
    WaitWhileDrawn([this] { return m_ftpThread->WaitForExit(std::chrono::milliseconds(0)); },
                   m_networkTimeLimit + kWorkerStopMargin);

    // The network work runs beside the window's thread, which meanwhile only draws the window.
    struct Outcome
    {
        std::atomic<bool> done = false;
        bool withdrawn = false;
    };
    auto outcome = std::make_shared<Outcome>();
    std::thread withdrawal(
        [outcome, settings = m_app.settings, offline = OpenOfflineFile(), limit = m_networkTimeLimit] {
            outcome->withdrawn = WithdrawPublishedFile(settings, offline, limit);
            outcome->done.store(true, std::memory_order_release);
        });
    WaitWhileDrawn([&] { return outcome->done.load(std::memory_order_acquire); }); // bounded by its time-outs
    withdrawal.join();
    return outcome->withdrawn;
}

// --- the workers' reports --------------------------------------------------------------------

LRESULT CPelioDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TRACE_NOTIFY:
        OnTraceNotify(wParam, lParam);
        return 1;
    case WM_FTP_NOTIFY:
        OnFtpNotify(wParam, lParam);
        return 1;
    case WM_FTP_BEGIN:
        return 1;
    case WM_TRAY_NOTIFY:
        if (wParam == TRAY_ICON_ID)
            OnTrayNotify(lParam);
        break;
    default:
        break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CPelioDlg::EnablePublishCommands(bool enable)
{
    for (int id : kPublishCommands)
        EnableMenuItem(id, enable);
}

void CPelioDlg::OnTraceNotify(WPARAM code, LPARAM lParam)
{
    switch (code) {
    case TRACE_START:
        EnablePublishCommands(false);
        break;
    case TRACE_LAN_OK:
        OnAddressReport(AddressKind::Lan, NoticeText(lParam));
        break;
    case TRACE_WAN_OK:
        OnAddressReport(AddressKind::Wan, NoticeText(lParam));
        break;
    case TRACE_MESSAGE:
        AddLog(NoticeText(lParam));
        break;
    case TRACE_FAIL:
        EnablePublishCommands(true);
        RetryAtCycleEnd();
        break;
    default:
        break;
    }
}

void CPelioDlg::OnAddressReport(AddressKind kind, const std::string& address)
{
    const Settings& s = m_app.settings;
    const bool lan = kind == AddressKind::Lan;
    std::string& known = lan ? m_app.LanIP : m_app.WanIP;
    const TraceReport report =
        DecideTraceReport({kind, address, known, s.IPMode, m_app.IsWwwOpen != 0, s.IsIpGetOnly != 0});
    (lan ? m_editLan : m_editWan)->setText(ToQString(address));
    if (report.clearWan) {
        m_app.WanIP.clear();
        m_editWan->clear();
    }
    if (report.enablePublish)
        EnablePublishCommands(true);
    if (report.changed) {
        known = address;
        AddLog(lan ? kLanChanged : kWanChanged);
    }
    if (report.publish)
        OnWwwOpen();
    if (report.enablePublish) // the report ends the cycle
        RetryAtCycleEnd();
}

void CPelioDlg::OnFtpNotify(WPARAM code, LPARAM lParam)
{
    const bool ok = lParam != 0;
    switch (code) {
    case FTP_CONNECT:
        EnablePublishCommands(false);
        FollowPublishStep(m_publishTry, PublishStep::Connect, ok);
        break;
    case FTP_DELETE:
        FollowPublishStep(m_publishTry, PublishStep::Delete, ok);
        break;
    case FTP_PUT:
        FollowPublishStep(m_publishTry, PublishStep::Upload, ok);
        break;
    case FTP_DISCONNECT:
        AddLog(kUpdateEnded);
        EnablePublishCommands(true);
        OnTryEnded(FollowPublishStep(m_publishTry, PublishStep::Disconnect, ok));
        break;
    case FTP_LOG:
        AddLog(FtpLogText(lParam));
        break;
    default:
        break;
    }
}

// --- notification area, minimising, log menu ------------------------------------------------

void CPelioDlg::OnTrayNotify(LPARAM mouseMessage)
{
    switch (mouseMessage) {
    case WM_RBUTTONDOWN:
        TrackPopupMenu(m_menuTray, QCursor::pos());
        break;
    case WM_LBUTTONDBLCLK:
        OnView();
        break;
    default:
        break;
    }
}

void CPelioDlg::changeEvent(QEvent* event)
{
    CDialog::changeEvent(event);
    // Hidden only where the tray icon can bring it back; elsewhere it stays minimised on the
    // task bar, so it is never out of reach.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_nid) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
    }
}

void CPelioDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The log, the labels and the window's own area come here; the address fields keep their
    // own edit menus.
    TrackPopupMenu(m_menuLog, event->globalPos());
    event->accept();
}

// --- exit decision ---------------------------------------------------------------------------

void CPelioDlg::StopWorkers()
{
    StopRetries();
    m_netWatcher.Stop();
    m_traceThread->Stop();
    m_ftpThread->Stop();
    m_app.IsExiting = 1;
}

ExitFacts CPelioDlg::CurrentExitFacts() const
{
    const Settings& s = m_app.settings;
    return {.decided = m_app.IsExiting != 0,
            .isWwwOpen = m_app.IsWwwOpen != 0,
            .isIpGetOnly = s.IsIpGetOnly != 0,
            .exitAuto = s.ExitAuto != 0,
            .exitOpen = s.ExitOpen != 0,
            .canAsk = !m_answerExitFromSettings};
}

bool CPelioDlg::QueryExit(UINT type)
{
    const ExitFacts facts = CurrentExitFacts();
    ExitStep step = DecideExit(facts);
    if (step == ExitStep::Close)
        return true;
    FlagScope asking(m_inQueryExit);
    if (step == ExitStep::Ask)
        step = DecideExit(facts, ToExitAnswer(MessageBox(this, kExitQuestion, kAppName, type)));
    switch (step) {
    case ExitStep::Withdraw:
        StopWorkers();
        OnWwwClose(); // exiting: the immediate withdrawal
        return true;
    case ExitStep::Keep:
        StopWorkers();
        return true;
    case ExitStep::Cancel:
        m_app.IsExiting = 0;
        return false;
    case ExitStep::Ask:
    case ExitStep::Close:
        break;
    }
    return true; // the box failed
}

bool CPelioDlg::MayClose()
{
    if (m_inQueryExit)
        return false; // a second close while the question is open
    // A decision already taken (at log-off) is not asked again.
    return m_app.IsExiting || QueryExit(MB_YESNOCANCEL | MB_ICONINFORMATION);
}

void CPelioDlg::OnOK()
{
    if (MayClose())
        CDialog::OnOK();
}

void CPelioDlg::OnCancel()
{
    if (MayClose())
        CDialog::OnCancel();
}

void CPelioDlg::OnSignalClose()
{
    if (!HasWindow() || m_inQueryExit)
        return;
    // A popup menu or another dialog (version, settings, a file dialog, a message box) runs a loop
    // of its own, which would hold the close back until someone dismissed it: close it as Esc
    // does, and close the window once that loop has ended.
    QWidget* nested = QApplication::activePopupWidget();
    if (QWidget* modal = QApplication::activeModalWidget(); !nested && modal != this)
        nested = modal;
    if (!nested) {
        OnOK();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(nested))
        dialog->reject();
    else
        nested->close();
    QTimer::singleShot(kNestedCloseRetry, this, &CPelioDlg::OnSignalClose);
}

bool CPelioDlg::OnQueryEndSession(bool canAsk)
{
    if (m_app.IsExiting)
        return true;
    const bool saved = m_answerExitFromSettings;
    m_answerExitFromSettings = saved || !canAsk;
    const bool agree = QueryExit(MB_YESNOCANCEL | MB_ICONINFORMATION);
    m_answerExitFromSettings = saved;
    return agree;
}

void CPelioDlg::OnCommitDataRequest(QSessionManager& manager)
{
    // Ask the session manager for the user only when the question would really be shown.
    const bool wouldAsk = DecideExit(CurrentExitFacts()) == ExitStep::Ask;
    const bool canAsk = wouldAsk && manager.allowsInteraction();
    if (!OnQueryEndSession(canAsk))
        manager.cancel();
    if (canAsk)
        manager.release();
}

} // namespace pelio
