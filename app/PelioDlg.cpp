#include "app/PelioDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <vector>

#include "PelioConfig.h"
#include "app/AboutDlg.h"
#include "app/LogRows.h"
#include "app/PelioApp.h"
#include "app/SettingsModule.h"
#include "app/TrayIcon.h"
#include "app/TrayWatcher.h"
#include "app/Withdrawal.h"
#include "core/LogSafe.h"
#include "core/LogText.h"
#include "core/TrayState.h"
#include "platform/ui/Ui.h"
#include "res/Templates.h"

namespace pelio {

namespace {

const std::string kCaptionPublished = "Pelio - 公開中";
const std::string kCaptionUnpublished = "Pelio - 非公開中";
const std::string kLanChanged = "Msg: LAN IPアドレスに変更がありました。";
const std::string kWanChanged = "Msg: WAN IPアドレスに変更がありました。";
const std::string kUpdateEnded = "Msg: 更新作業が終了しました。";
const std::string kLogExportFailed = "ログファイルを作成するのに失敗しました。";
// "The settings could not be read; at exit only the settings changed now are saved."
const std::string kSettingsNotRead = "Err: 設定を読み込めませんでした。終了時には変更した設定だけを保存します。";
// "The stored password could not be read; it is kept until a new one is set."
const std::string kPasswordNotRead =
    "Err: 保存されたパスワードを読み込めませんでした。新しいパスワードを設定するまでそのまま残します。";
const std::string kWithdrawFailedLine = "Err: 非公開設定にできませんでした。";
// "The settings could not be saved (<cause>)."
const std::string kSettingsNotSaved = "Err: 設定を保存できませんでした（";
const std::string kSettingsNotSavedEnd = "）。";
const std::string kWithdrawnLine = "Msg: 非公開設定にしました。"; // the withdrawal at exit landed
// "the settings file was damaged and has been moved aside to <name>"
const std::string kStoreKeptAside = "Err: 設定ファイルが壊れていたため、";
const std::string kStoreKeptAsideEnd = " に退避しました。";

constexpr int kPublishCommands[] = {IDM_WWW_OPEN, IDM_WWW_CLOSE, IDM_IP_UPDATE};
// How soon a close by signal looks again after it has closed a nested dialog or menu.
constexpr std::chrono::milliseconds kNestedCloseRetry{10};

// The row of the password in the settings table.
std::size_t PasswordRow()
{
    const auto table = SettingsTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].kind == SettingKind::Password)
            return i;
    }
    return 0;
}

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

} // namespace

CPelioDlg::CPelioDlg(CPelioApp& app, QWidget* parent)
    : CDialog(FindDialogTemplate(IDD_PELIO_DIALOG), parent), m_app(app), m_dlgSetting(this),
      m_ftpThread(std::make_shared<CFtpThread>()), m_traceThread(std::make_shared<CTraceThread>()),
      m_publisher(
          app.settings, [this] { return PublishedAddress(); }, m_ftpThread,
          [this](const std::string& line) { AddLog(line); }),
      m_exit(this, {.stopWorkers = [this] { StopWorkers(); },
                    .withdraw = [this] { OnWwwClose(); },
                    .stayOpen = [this] { m_app.IsExiting = 0; },
                    .withdrawFailed = [this] { OnWithdrawFailed(); }}),
      m_notifier(!IsOffscreenPlatform(), LoadIcon(IDR_MAINFRAME))
{
    m_publisher.SetObserver([this] { UpdateTray(); }, [this](const TryFacts& facts) { OnTryEnded(facts); });
    // Modal to no other window, as a dialog without owner: an application-modal run would also
    // block the tray icon's own window, whose right click then opened no menu.
    setWindowModality(Qt::WindowModal);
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
    MakeLogFollowTheSize();
    LoadSaveSettings(false);
    RestoreWindowSize();
    m_app.IsWwwOpen = m_app.settings.IsCreateWwwOpen;
    UpdateTray();
    m_app.Version = VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH);
    m_publisher.SetEncoding(TemplateEncodingForLocale());
    StartWorkers();
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &CPelioDlg::OnCommitDataRequest);
    return true;
}

void CPelioDlg::CreateTrayIcon()
{
    if (IsOffscreenPlatform())
        return; // no notification area, ever
    if (!m_trayWatcher)
        m_trayWatcher = std::make_unique<TrayWatcher>([this] { OnTrayChanged(); });
    OnTrayChanged();
}

void CPelioDlg::OnTrayChanged()
{
    // Qt is asked only once a tray is there: its first answer decides for good which kind of tray
    // it draws on.
    if (m_nid || !HasWindow() || !m_trayWatcher || !m_trayWatcher->Available() ||
        !QSystemTrayIcon::isSystemTrayAvailable())
        return; // no notification area yet: passed over silently
    m_nid = std::make_unique<TrayIcon>(m_hIcon, m_menuTray,
                                       [this] { WindowProc(WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONDBLCLK); });
    m_notifier.SetTray(m_nid.get());
    UpdateTray();
}

QSystemTrayIcon* CPelioDlg::NotifyIcon() const
{
    return m_nid.get();
}

TrayFacts CPelioDlg::CurrentTrayFacts() const
{
    const PublishStatus& status = m_publisher.Status();
    return {.isWwwOpen = m_app.IsWwwOpen != 0,
            .underWay = status.underWay,
            .failing = status.failing,
            .landed = status.landed,
            .ipMode = m_app.settings.IPMode,
            .address = PublishedAddress(),
            .lastSuccess = status.lastSuccess,
            .lastCause = status.lastCause,
            .failure = status.lastFailure,
            .server = status.lastServer,
            .triedOnline = status.lastOnline,
            .triedAddress = status.lastAddress,
            .mend = status.lastMend};
}

StatusReport CPelioDlg::CurrentStatus() const
{
    const std::optional<std::chrono::milliseconds> retry = m_publisher.RetryIn();
    return StatusOf(CurrentTrayFacts(), retry ? LocalTimeText(std::chrono::system_clock::now() + *retry) : "");
}

void CPelioDlg::UpdateTray()
{
    if (m_statusChanged)
        m_statusChanged(CurrentStatus());
    if (!m_nid)
        return;
    const TrayFacts facts = CurrentTrayFacts();
    m_nid->ShowState(DecideTrayState(facts), TrayToolTip(facts));
}

void CPelioDlg::OnTryEnded(const TryFacts& facts)
{
    if (!facts.succeeded)
        AddLog(FailureLine(facts)); // the cause with its server and address, on standard error too
    if (const std::optional<Notice> notice = NoticeAfterTry(facts))
        m_notifier.Show(*notice);
}

void CPelioDlg::OnWithdrawFailed()
{
    // At the program's last moment: the notification is out before it ends.
    if (m_unattended)
        AddLog(kWithdrawFailedLine);
    m_notifier.ShowAndWait(WithdrawalFailedNotice());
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

void CPelioDlg::MakeLogFollowTheSize()
{
    QWidget* client = ClientArea();
    if (!client || !m_listLog)
        return;
    m_clientAtLeast = client->minimumSize();
    m_logAtLeast = m_listLog->geometry();
    client->installEventFilter(this);
}

bool CPelioDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == ClientArea() && m_listLog) {
        const QSize grown = ClientArea()->size() - m_clientAtLeast;
        m_listLog->setGeometry(m_logAtLeast.adjusted(0, 0, std::max(0, grown.width()), std::max(0, grown.height())));
    }
    return CDialog::eventFilter(watched, event);
}

void CPelioDlg::RestoreWindowSize()
{
    if (m_sizeStored.width <= 0 || m_sizeStored.height <= 0)
        return;
    QSize size(m_sizeStored.width, m_sizeStored.height);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize()); // a size kept from a larger screen
    resize(size.expandedTo(minimumSizeHint()));
}

void CPelioDlg::SaveWindowSize(SettingsModule& store)
{
    const QSize size = isMaximized() && normalGeometry().isValid() ? normalGeometry().size() : this->size();
    const WindowSize now{size.width(), size.height()};
    if (now == m_sizeStored || now.width <= 0 || now.height <= 0)
        return;
    if (const std::string failure = store.SaveWindowSize(now); !failure.empty())
        AddLog(kSettingsNotSaved + failure + kSettingsNotSavedEnd);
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
    m_netWatcher.Start([trace, changed = m_networkChanged] {
        changed->store(true);
        if (const auto thread = trace.lock())
            thread->TraceNow();
    });
}

void CPelioDlg::DoDataExchange(DataExchange* pDX)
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
    ExitBegins();
    m_publisher.Stop();
    LoadSaveSettings(true);
    m_trayWatcher.reset();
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
    SettingsModule store;
    if (!store.IsLoaded())
        AddLog("Err: " + store.Failure()); // such as a damaged module file, refused before it was mapped
    if (save) {
        // What this run did not change is written as the store holds it now, so that a value
        // another tool stored meanwhile (`pelio config set`) is kept.
        Settings now = m_settingsStored;
        SettingsMask read;
        store.Load(now, &read);
        Settings merged = m_app.settings;
        CopySettings(merged, now, read & ~ChangedSettings(m_settingsStored, m_app.settings));
        if (const std::string failure = store.Save(merged, m_settingsKnown); !failure.empty()) {
            if (store.IsLoaded())
                AddLog(kSettingsNotSaved + failure + kSettingsNotSavedEnd);
        } else {
            SaveWindowSize(store); // not where the store is held: that would wait again
        }
    } else {
        // A setting that could not be read (the store busy past its wait, a password that does
        // not decrypt here) is written only when the user sets it in this run.
        const bool allRead = store.Load(m_app.settings, &m_settingsKnown);
        store.LoadWindowSize(m_sizeStored);
        SettingsMask others = m_settingsKnown;
        others.set(PasswordRow());
        if (!others.all())
            AddLog(kSettingsNotRead);
        else if (!allRead)
            AddLog(kPasswordNotRead);
        m_settingsStored = m_app.settings;
    }
    if (const std::string kept = store.KeptAside(); !kept.empty())
        AddLog(kStoreKeptAside + kept + kStoreKeptAsideEnd);
}

void CPelioDlg::ReloadSettings()
{
    if (!HasWindow() || m_app.IsExiting)
        return;
    Settings now = m_settingsStored;
    SettingsMask read;
    {
        SettingsModule store;
        store.Load(now, &read);
        if (const std::string kept = store.KeptAside(); !kept.empty())
            AddLog(kStoreKeptAside + kept + kStoreKeptAsideEnd);
    }
    const SettingsMask changed = read & ChangedSettings(m_settingsStored, now);
    CopySettings(m_settingsStored, now, read);
    if (changed.none())
        return;
    CopySettings(m_app.settings, now, changed);
    m_settingsKnown |= changed;
    ApplySettings();
}

bool CPelioDlg::EndWorkers(std::chrono::milliseconds limit)
{
    m_netWatcher.Stop();
    m_traceThread->Stop(); // its lookup in flight ends at once
    m_ftpThread->StopWithin(kKeptRequestGrace);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    const bool traceEnded = m_traceThread->WaitForExit(left());
    bool ftpEnded = m_ftpThread->WaitForExit(std::min(left(), kKeptRequestGrace));
    if (!ftpEnded && left() > std::chrono::milliseconds(0)) {
        m_ftpThread->Abort(); // its grace is over: the request in flight ends now
        ftpEnded = m_ftpThread->WaitForExit(left());
    }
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
    // The dialog edits a copy; on OK the record takes it, and the changed settings are stored at
    // once, so that no crash loses them.
    Settings& settings = m_app.settings;
    m_dlgSetting.FromSettings(settings);
    if (m_dlgSetting.DoModal() != IDOK)
        return;
    const Settings before = settings;
    m_dlgSetting.ToSettings(settings);
    const SettingsMask changed = ChangedSettings(before, settings);
    m_settingsKnown |= changed;
    if (changed.any()) {
        SettingsModule store;
        if (const std::string failure = store.Save(settings, changed); !failure.empty())
            AddLog(kSettingsNotSaved + failure + kSettingsNotSavedEnd); // kept for the save at the end
        // What the store now holds of them (the edits, unless the store was busy) counts as read.
        Settings now = m_settingsStored;
        SettingsMask read;
        store.Load(now, &read);
        CopySettings(m_settingsStored, now, read & changed);
    }
    ApplySettings();
}

void CPelioDlg::ApplySettings()
{
    m_publisher.SettingsChanged(); // a refused login or a failing upload may be mended: tried at once
    UpdateTray();                  // the published address follows IPMode
    const Settings& settings = m_app.settings;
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
    const std::string clean = LogSafe(text); // a peer's text among it: shown, echoed and exported clean
    const std::string line = FormatLogLine(clean);
    InsertLogRow(*m_listLog, 0, line);
    if (m_logEcho)
        m_logEcho(clean, line);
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
    m_publisher.Publish();
    UpdateTray();
}

void CPelioDlg::OnWwwClose()
{
    m_app.IsWwwOpen = 0;
    setWindowTitle(ToQString(kCaptionUnpublished));
    UpdateTray();
    if (!m_app.IsExiting) {
        m_publisher.Unpublish();
        return;
    }
    // Exiting: the worker has been told to stop, so the offline file goes up at once, here.
    if (const std::string line = NoWithdrawalLine(m_app.settings.Server); !line.empty())
        AddLog(line);
    if (m_exit.Withdraw(*m_ftpThread, m_app.settings, m_networkTimeLimit, m_publisher.AddressToWithdraw()))
        AddLog(kWithdrawnLine);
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
        // A change during a cycle belongs to the next one, which it has asked for.
        m_cycleAfterChange = m_networkChanged->exchange(false);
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
        m_publisher.AtCycleEnd(std::string(), m_cycleAfterChange);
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
    if (report.changed || report.clearWan)
        UpdateTray();
    if (report.publish)
        OnWwwOpen();
    if (report.enablePublish) // the report ends the cycle
        m_publisher.AtCycleEnd(PublishedAddress(), m_cycleAfterChange);
}

void CPelioDlg::OnFtpNotify(WPARAM code, LPARAM lParam)
{
    if (code == FTP_LOG) {
        AddLog(FtpLogText(lParam));
        return;
    }
    if (code == FTP_CONNECT)
        EnablePublishCommands(false);
    // The publisher first: a failed try's line with its cause comes before the try's end line.
    m_publisher.OnFtpResult(code, lParam != 0);
    if (code == FTP_DISCONNECT) {
        AddLog(kUpdateEnded);
        EnablePublishCommands(true);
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

void CPelioDlg::setVisible(bool visible)
{
    // The first showing (the modal run's) is left out where the tray icon can bring the window.
    if (visible && std::exchange(m_startInTray, false) && m_nid)
        return;
    CDialog::setVisible(visible);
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

void CPelioDlg::keyPressEvent(QKeyEvent* event)
{
    // Escape and Enter would end the dialog; this window ends only by 終了 or its close box.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        CDialog::keyPressEvent(event);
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

void CPelioDlg::ExitBegins()
{
    if (auto onExit = std::exchange(m_exitBegins, nullptr))
        onExit();
}

void CPelioDlg::StopWorkers()
{
    ExitBegins();
    m_publisher.Stop();
    m_netWatcher.Stop();
    m_traceThread->Stop();
    m_ftpThread->StopWithin(kKeptRequestGrace);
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
    return m_exit.Run(CurrentExitFacts(), type, m_unattended);
}

bool CPelioDlg::MayClose()
{
    if (m_exit.IsRunning())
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
    if (!HasWindow() || m_exit.IsRunning())
        return;
    // A popup menu or another dialog (version, settings, a file dialog, a message box) runs a loop
    // of its own, which would hold the close back until someone dismissed it: close it as Esc
    // does, and close the window once that loop has ended.
    QWidget* nested = QApplication::activePopupWidget();
    if (QWidget* modal = QApplication::activeModalWidget(); !nested && modal != this)
        nested = modal;
    if (!nested) {
        // No one is asked, and a failed withdrawal waits for no click.
        const bool savedAnswer = m_answerExitFromSettings;
        m_answerExitFromSettings = true;
        m_unattended = true;
        OnOK();
        m_unattended = false;
        m_answerExitFromSettings = savedAnswer;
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
    m_unattended = true; // the session ends: a failed withdrawal waits for no click
    const bool agree = QueryExit(MB_YESNOCANCEL | MB_ICONINFORMATION);
    m_unattended = false;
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
