#include "browser/FtpFileDlg.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <utility>

#include "browser/FtpPathRules.h"
#include "browser/ListCtrl.h"
#include "core/LogSafe.h"
#include "ftp/client/DnsServerAddress.h"
#include "ftp/client/FtpServerAddress.h"
#include "ftp/client/KnownHosts.h"
#include "ftp/client/SftpSession.h"
#include "platform/ui/ShellFileInfo.h"
#include "platform/ui/Ui.h"
#include "res/Templates.h"

namespace pelio {

namespace {

constexpr const char* kConnectText = "接続";    // connect
constexpr const char* kDisconnectText = "切断"; // disconnect
constexpr const char* kFolderType = "フォルダ"; // folder
// "a DNS server has no files: the upload target is not used when publishing to DNS"
constexpr const char* kNoFilesOnDns = "Err: DNSサーバーにはファイルがありません。DNSへの公開ではファイルを使いません。";

// The list's columns: heading, alignment and width as a share of the group box's width.
struct ColumnSpec
{
    const char* heading;
    int format;
    double share;
};
constexpr ColumnSpec kColumns[] = {
    {"ファイル名", LVCFMT_LEFT, 0.4},
    {"サイズ", LVCFMT_RIGHT, 0.15},
    {"ファイルの種類", LVCFMT_LEFT, 0.25},
    {"更新日時", LVCFMT_RIGHT, 0.2},
};
constexpr int kNameColumn = 0;
constexpr int kDateColumn = 3;

// The width the date column needs for its one form, "YYYY/MM/DD hh:mm", in the widest digit of
// `view`'s font, with the item view's margins.
int DateColumnWidth(const QWidget& view)
{
    const QFontMetrics fm(view.font());
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, fm.horizontalAdvance(QLatin1Char(c)));
    const int margin = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    return 12 * digit + fm.horizontalAdvance(QStringLiteral("// :")) + margin;
}

// Buttons enabled only while connected, and the icon each shows.
struct IconButton
{
    int id;
    int icon;
};
constexpr IconButton kIconButtons[] = {
    {IDC_UP_DIR, IDI_FOLDER_UP},
    {IDC_NEW_DIR, IDI_NEW_FOLDER},
    {IDC_LIST_VIEW, IDI_VIEW_LIST},
    {IDC_DETAILS_VIEW, IDI_VIEW_DETAILS},
};

// The connection face: the group box, the four fields and their labels.
constexpr int kConnectionFace[] = {IDC_CONNECT_GROUP, IDC_SERVER,     IDC_USER,           IDC_PASSWORD,     IDC_CUR_DIR,
                                   IDC_SERVER_LABEL,  IDC_USER_LABEL, IDC_PASSWORD_LABEL, IDC_CUR_DIR_LABEL};

// The context menu's seven commands.
constexpr int kMenuCommands[] = {IDC_UP_DIR,        IDM_SUB_DIR,     IDC_NEW_DIR,    IDM_FILE_UPLOAD,
                                 IDM_FILE_DOWNLOAD, IDM_FILE_DELETE, IDM_FILE_RENAME};

} // namespace

CFtpFileDlg::CFtpFileDlg(QWidget* parent)
    : CDialog(FindDialogTemplate(IDD_FTPFILE), parent), m_ftpThread(std::make_shared<CFtpThread>())
{}

CFtpFileDlg::~CFtpFileDlg()
{
    DestroyWindow();
}

bool CFtpFileDlg::IsConnected() const
{
    return m_bListFace && m_ftpThread->State() != FtpState::Closed;
}

// --- opening and closing ---------------------------------------------------------------------

bool CFtpFileDlg::OnInitDialog()
{
    setWindowIcon(LoadIcon(IDR_MAINFRAME));
    CreateFileList();
    if (!m_menuFile)
        m_menuFile = CreatePopupMenu(FileMenuTemplate());
    SetButtonIcons();
    StartWorker();
    m_strCurDir.clear();
    return CDialog::OnInitDialog(); // fields 10018 to 10021 from the members
}

void CFtpFileDlg::CreateFileList()
{
    m_imageList.Create(16, 16, 50, 50);
    m_folderIcon = LoadIcon(IDI_FOLDER);
    const ControlTemplate& row = FileListViewTemplate();
    QWidget* group = GetDlgItem(IDC_CONNECT_GROUP);
    const QRect rect = group ? group->geometry() : MapDialogRect(row.x, row.y, row.cx, row.cy);

    m_listFiles = new ListCtrl(row.style, ClientArea());
    m_listFiles->setProperty(kControlIdProperty, row.id);
    m_listFiles->setGeometry(rect);
    m_listFiles->hide();
    m_listFiles->SetImageList(&m_imageList);
    int widths[std::size(kColumns)];
    for (int c = 0; c < std::ssize(kColumns); ++c)
        widths[c] = static_cast<int>(rect.width() * kColumns[c].share);
    // The date column is as wide as its texts need (with the time); the name column gives way.
    const int dateWidth = DateColumnWidth(*m_listFiles);
    if (dateWidth > widths[kDateColumn]) {
        widths[kNameColumn] -= dateWidth - widths[kDateColumn];
        widths[kDateColumn] = dateWidth;
    }
    for (int c = 0; c < std::ssize(kColumns); ++c)
        m_listFiles->InsertColumn(c, kColumns[c].heading, kColumns[c].format, widths[c]);

    connect(m_listFiles, &ListCtrl::clicked, this, &CFtpFileDlg::OnClick);
    connect(m_listFiles, &ListCtrl::doubleClicked, this, &CFtpFileDlg::OnDoubleClick);
    connect(m_listFiles, &ListCtrl::beginLabelEdit, this, &CFtpFileDlg::OnBeginLabelEdit);
    connect(m_listFiles, &ListCtrl::endLabelEdit, this, &CFtpFileDlg::OnEndLabelEdit);
}

void CFtpFileDlg::SetButtonIcons()
{
    for (const IconButton& button : kIconButtons) {
        if (auto* push = GetDlgItem<QPushButton>(button.id))
            push->setIcon(LoadIcon(button.icon));
        EnableDlgItem(button.id, false);
    }
}

void CFtpFileDlg::StartWorker()
{
    m_ftpThread->m_pMainWnd = Ref();
    m_ftpThread->SetReconnectOnce(true);
    m_ftpThread->CreateThread();
}

void CFtpFileDlg::DoDataExchange(DataExchange* pDX)
{
    DDX_Text(pDX, IDC_SERVER, m_strServer);
    DDX_Text(pDX, IDC_USER, m_strUser);
    DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    DDX_Text(pDX, IDC_CUR_DIR, m_strCurDir);
}

void CFtpFileDlg::OnOK()
{
    m_strFilePath = JoinRemotePath(CurrentDir(), GetDlgItemText(IDC_FILE_NAME));
    m_nEditCommand = EDIT_NONE;
    m_ftpThread->Stop();
    CDialog::OnOK(); // fields 10018 to 10021 into the members, then IDOK
}

void CFtpFileDlg::OnCancel()
{
    m_nEditCommand = EDIT_NONE;
    m_ftpThread->Stop();
    CDialog::OnCancel();
}

void CFtpFileDlg::OnDestroy()
{
    // A window closed other than by OK or Cancel still lets its worker end.
    m_ftpThread->Stop();
    if (m_listFiles)
        m_listFiles->disconnect(this);
    m_listFiles = nullptr; // deleted with the other controls
    m_bListFace = false;
}

// --- commands --------------------------------------------------------------------------------

bool CFtpFileDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_CONNECT:
        OnConnectButton();
        return true;
    case IDC_UP_DIR:
        OnUp();
        return true;
    case IDM_SUB_DIR:
        OnEnterSelected();
        return true;
    case IDC_DETAILS_VIEW:
        SetView(LVS_REPORT);
        return true;
    case IDC_LIST_VIEW:
        SetView(LVS_LIST);
        return true;
    case IDC_NEW_DIR:
        OnNewDir();
        return true;
    case IDM_FILE_RENAME:
        OnRename();
        return true;
    case IDM_FILE_DELETE:
        OnDelete();
        return true;
    case IDM_FILE_DOWNLOAD:
        OnDownload();
        return true;
    case IDM_FILE_UPLOAD:
        OnUpload();
        return true;
    default:
        return CDialog::OnCommand(id);
    }
}

void CFtpFileDlg::OnConnectButton()
{
    if (!IsConnected() && DnsSchemeOf(GetDlgItemText(IDC_SERVER)) != DnsScheme::None) {
        OnLog(kNoFilesOnDns); // nothing to browse: no connection is tried
        return;
    }
    EnableDlgItem(IDC_CONNECT, false);
    if (!IsConnected()) {
        SetDlgItemText(IDC_CONNECT, kDisconnectText);
        m_ftpThread->Connect(GetDlgItemText(IDC_SERVER), GetDlgItemText(IDC_USER), GetDlgItemText(IDC_PASSWORD));
    } else {
        SetDlgItemText(IDC_CONNECT, kConnectText);
        m_ftpThread->Disconnect();
    }
}

void CFtpFileDlg::ShowListFace(bool list)
{
    m_bListFace = list;
    for (const IconButton& button : kIconButtons)
        EnableDlgItem(button.id, list);
    if (m_listFiles)
        m_listFiles->setVisible(list);
    for (int id : kConnectionFace)
        ShowDlgItem(id, !list);
}

void CFtpFileDlg::OnUp()
{
    if (!IsConnected())
        return;
    const std::optional<std::string> up = UpDirectory(CurrentDir());
    if (!up)
        return;
    m_ftpThread->SetDir(*up);
    m_listFiles->DeleteAllItems();
    m_ftpThread->List();
}

void CFtpFileDlg::OnEnterSelected()
{
    if (!IsConnected())
        return;
    const int item = m_listFiles->GetSelectedItem();
    if (item >= 0)
        EnterDirectory(m_listFiles->GetItemText(item, 0));
}

void CFtpFileDlg::EnterDirectory(const std::string& name)
{
    // The rows go when the listing starts, not now (unlike Up).
    m_ftpThread->SetDir(JoinRemotePath(CurrentDir(), name));
    m_ftpThread->List();
}

void CFtpFileDlg::OnClick()
{
    const int item = m_listFiles->GetSelectedItem();
    if (item >= 0)
        SetDlgItemText(IDC_FILE_NAME, m_listFiles->GetItemText(item, 0));
}

void CFtpFileDlg::OnDoubleClick()
{
    const int item = m_listFiles->GetSelectedItem();
    if (item < 0)
        return;
    if (m_listFiles->GetItemData(item) & SFGAO_FOLDER) {
        if (IsConnected())
            EnterDirectory(m_listFiles->GetItemText(item, 0));
        return;
    }
    if ((m_listFiles->GetItemData(item) & SFGAO_LINK) && IsConnected()) {
        // Where a link leads only a change of folder tells: its result decides (OnSetDirResult).
        const std::string name = m_listFiles->GetItemText(item, 0);
        m_linkTried.emplace(JoinRemotePath(CurrentDir(), name), name);
        m_ftpThread->SetDir(m_linkTried->first);
        return;
    }
    SetDlgItemText(IDC_FILE_NAME, m_listFiles->GetItemText(item, 0));
    OnOK();
}

void CFtpFileDlg::OnSetDirResult()
{
    if (!m_linkTried)
        return;
    const auto [path, name] = *std::exchange(m_linkTried, std::nullopt);
    if (CurrentDir() == path) {
        m_ftpThread->List(); // a link to a folder: entered
        return;
    }
    SetDlgItemText(IDC_FILE_NAME, name); // a link to a file: chosen
    OnOK();
}

void CFtpFileDlg::SetView(DWORD view)
{
    if (m_listFiles)
        m_listFiles->ModifyStyle(LVS_TYPEMASK, view);
}

// --- the context menu and the file operations ------------------------------------------------

void CFtpFileDlg::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    if (m_listFiles && m_listFiles->HasFocusWithin())
        ShowContextMenu(event->globalPos());
}

void CFtpFileDlg::ShowContextMenu(const QPoint& globalPos)
{
    UpdateMenu();
    TrackPopupMenu(m_menuFile, globalPos);
}

void CFtpFileDlg::UpdateMenu()
{
    for (int id : kMenuCommands)
        EnableMenuCommand(m_menuFile, id, true);
    std::vector<int> grayed;
    if (!IsConnected()) {
        grayed.assign(std::begin(kMenuCommands), std::end(kMenuCommands));
    } else if (const int item = m_listFiles->GetSelectedItem(); item < 0) {
        grayed = {IDM_SUB_DIR, IDM_FILE_DOWNLOAD, IDM_FILE_DELETE, IDM_FILE_RENAME};
    } else if (m_listFiles->GetItemData(item) & SFGAO_FOLDER) {
        grayed = {IDM_FILE_DOWNLOAD};
    } else {
        grayed = {IDM_SUB_DIR};
    }
    for (int id : grayed)
        EnableMenuCommand(m_menuFile, id, false);
}

void CFtpFileDlg::OnNewDir()
{
    if (!IsConnected())
        return;
    if (m_bListing) {
        // The arriving rows would replace and shift the new row: its edit opens at the end.
        m_bNewDirLater = true;
        return;
    }
    const int selected = m_listFiles->GetSelectedItem();
    const int item = selected >= 0 ? selected : 0;
    const int image = m_imageList.Add(m_folderIcon);
    m_listFiles->InsertItem(item, std::string(), image);
    m_listFiles->SetItemData(item, SFGAO_FOLDER);
    m_nEditCommand = EDIT_NEWDIR;
    m_nEditItem = item;
    m_listFiles->setFocus();
    m_listFiles->EditLabel(item);
}

void CFtpFileDlg::OnRename()
{
    if (!IsConnected())
        return;
    const int item = m_listFiles->GetSelectedItem();
    if (item < 0)
        return;
    m_nEditCommand = EDIT_RENAME;
    m_listFiles->EditLabel(item);
}

void CFtpFileDlg::OnBeginLabelEdit(int item)
{
    if (QLineEdit* edit = m_listFiles->GetEditControl()) {
        edit->setText(ToQString(m_listFiles->GetItemText(item, 0)));
        edit->selectAll();
        edit->show();
    }
}

void CFtpFileDlg::OnEndLabelEdit(int item)
{
    const std::string oldName = m_listFiles->GetItemText(item, 0);
    std::string newName;
    if (QLineEdit* edit = m_listFiles->GetEditControl()) {
        // A name that is not UTF-8 is shown with replacement characters: left as shown, it is
        // still the old name, byte for byte.
        newName = edit->text() == ToQString(oldName) ? oldName : ToUtf8(edit->text());
        edit->hide();
    }
    m_strNewName = newName;
    m_nEditItem = item;
    if (m_nEditCommand == EDIT_RENAME) {
        if (newName != oldName)
            m_ftpThread->Rename(oldName, newName);
    } else if (m_nEditCommand == EDIT_NEWDIR) {
        m_ftpThread->MakeDir(newName);
    }
    // The row keeps its old text until the worker's end notice.
}

void CFtpFileDlg::OnDelete()
{
    if (!IsConnected())
        return;
    const int item = m_listFiles->GetSelectedItem();
    if (item < 0)
        return;
    m_nEditItem = item;
    const std::string name = m_listFiles->GetItemText(item, 0);
    if (m_listFiles->GetItemData(item) & SFGAO_FOLDER)
        m_ftpThread->RemoveDir(name);
    else
        m_ftpThread->RemoveFile(name);
}

void CFtpFileDlg::OnDownload()
{
    if (!IsConnected())
        return;
    const int item = m_listFiles->GetSelectedItem();
    if (item < 0)
        return;
    const std::string name = m_listFiles->GetItemText(item, 0);
    FileDialogRequest request;
    request.fileName = ProposedLocalName(name); // never a folder part of the server's name
    request.overwritePrompt = true;
    if (const std::optional<std::string> local = GetSaveFileName(this, request))
        m_ftpThread->Download(name, *local);
}

void CFtpFileDlg::OnUpload()
{
    if (!IsConnected())
        return;
    FileDialogRequest request;
    request.overwritePrompt = true;
    if (const std::optional<std::string> local = GetOpenFileName(this, request))
        m_ftpThread->Upload(*local, FileNameOfPath(*local));
}

void CFtpFileDlg::OnOperationResult(int code, bool ok)
{
    switch (code) {
    case FTP_PUT: // the list is brought up to date whatever the upload's outcome
        m_ftpThread->List();
        break;
    case FTP_DELETE:
    case FTP_RMDIR:
        // The file-name field keeps a deleted name: the page it names is uploaded again.
        if (ok)
            m_listFiles->DeleteItem(m_nEditItem);
        break;
    case FTP_RENAME:
        if (ok) {
            FollowFileName(m_listFiles->GetItemText(m_nEditItem, 0), m_strNewName);
            m_listFiles->SetItemText(m_nEditItem, 0, m_strNewName);
        }
        break;
    case FTP_MKDIR:
        if (ok)
            m_listFiles->SetItemText(m_nEditItem, 0, m_strNewName);
        else
            m_listFiles->DeleteItem(m_nEditItem);
        break;
    default:
        break;
    }
}

// The file-name field names a row: it takes the row's new name.
void CFtpFileDlg::FollowFileName(const std::string& oldName, const std::string& newName)
{
    if (GetDlgItemText(IDC_FILE_NAME) == oldName)
        SetDlgItemText(IDC_FILE_NAME, newName);
}

// --- the worker's notices --------------------------------------------------------------------

LRESULT CFtpFileDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!m_listFiles)
        return 0;
    if (msg == WM_FTP_BEGIN) {
        if (wParam == FTP_LIST)
            OnListBegin();
        return 0;
    }
    if (msg != WM_FTP_NOTIFY)
        return CDialog::WindowProc(msg, wParam, lParam);
    const bool ok = lParam != 0;
    switch (wParam) {
    case FTP_CONNECT:
        OnConnectResult(ok);
        break;
    case FTP_DISCONNECT:
        OnDisconnectResult(ok);
        break;
    case FTP_PUT:
    case FTP_DELETE:
    case FTP_RENAME:
    case FTP_RMDIR:
    case FTP_MKDIR:
        OnOperationResult(static_cast<int>(wParam), ok);
        break;
    case FTP_LOG:
        OnLog(FtpLogText(lParam));
        break;
    case FTP_LIST:
        OnListEnd();
        break;
    case FTP_SETDIR:
        OnSetDirResult();
        break;
    case FTP_ENTRY:
        OnListEntry(FtpEntryFind(lParam));
        break;
    default:
        break;
    }
    return 0;
}

void CFtpFileDlg::OnConnectResult(bool ok)
{
    EnableDlgItem(IDC_CONNECT, true);
    if (!ok) {
        SetDlgItemText(IDC_CONNECT, kConnectText);
        if (OfferHostKey())
            OnConnectButton(); // the key is known now: the same connect again, checked again
        return;
    }
    ShowListFace(true);
    m_ftpThread->SetDir(GetDlgItemText(IDC_CUR_DIR));
    m_listFiles->DeleteAllItems();
    m_ftpThread->List();
}

bool CFtpFileDlg::OfferHostKey()
{
    const SshHostKey key = m_ftpThread->UnknownHostKey();
    if (key.entry.empty())
        return false;
    // "The server's host key is not in known_hosts. Type / fingerprint. Trust this key and add it
    // to ~/.ssh/known_hosts?"
    const std::string question = "サーバーのホスト鍵が known_hosts にありません。\n\n種類: " + key.type +
                                 "\n指紋: " + key.fingerprint +
                                 "\n\nこの鍵を信頼して ~/.ssh/known_hosts に追加しますか?";
    if (MessageBox(this, question, "ホスト鍵の確認", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    const std::optional<FtpServerAddress> server = ParseFtpServer(GetDlgItemText(IDC_SERVER));
    std::string reason;
    if (!server || !AddKnownHost(SshLoginFor(*server, {}, {}).knownHosts, key.entry, reason)) {
        // "The key could not be added to known_hosts."
        MessageBox(this, "known_hosts に鍵を追加できませんでした。\n" + reason, "ホスト鍵の確認", MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

void CFtpFileDlg::OnDisconnectResult(bool ok)
{
    // In the connection face the only disconnect results are those a new connect attempt makes
    // after a failed one (refused, as nothing is connected); the connect's own result follows.
    if (!m_bListFace)
        return;
    EnableDlgItem(IDC_CONNECT, true);
    if (!ok)
        return;
    ShowListFace(false);
    SetDlgItemText(IDC_CONNECT, kConnectText);
    SetDlgItemText(IDC_LOCATION, "");
}

void CFtpFileDlg::OnListBegin()
{
    // Drawn once at the end: drawing and laying out the list after every row would cost more
    // than the listing itself.
    m_bListing = true;
    m_listFiles->SetRedraw(false);
    m_listFiles->DeleteAllItems();
    m_imageList.RemoveAll();
}

void CFtpFileDlg::OnListEntry(const CFtpFileFind& find)
{
    if (find.IsDots())
        return;
    const std::string& name = find.GetFileName();
    const ShellFileInfo* shell = FindShellFileInfo(ExtensionPattern(name));
    if (!shell)
        return;
    const bool directory = find.IsDirectory();
    const bool link = !directory && find.IsLink();
    if (link)
        shell = &LinkShellFileInfo();
    const int image = m_imageList.Add(directory ? m_folderIcon : shell->icon);
    m_listFiles->InsertItem(0, name, image);
    m_listFiles->SetItemText(0, 1, SizeText(find.GetLength()));
    m_listFiles->SetItemText(0, 2, directory ? std::string_view(kFolderType) : std::string_view(shell->typeName));
    m_listFiles->SetItemText(0, 3, RowDateText(find.GetLastWriteTime(), find.IsLastWriteTimeUtc()));
    m_listFiles->SetItemData(0, directory ? SFGAO_FOLDER : link ? SFGAO_LINK : 0);
}

void CFtpFileDlg::OnListEnd()
{
    m_bListing = false;
    m_listFiles->SetRedraw(true);
    SetDlgItemText(IDC_LOCATION, CurrentDir());
    if (std::exchange(m_bNewDirLater, false))
        OnNewDir();
}

void CFtpFileDlg::OnLog(const std::string& line)
{
    if (auto* status = GetDlgItem<QListWidget>(IDC_STATUS_LIST))
        status->insertItem(0, ToQString(LogSafe(line)));
}

std::string CFtpFileDlg::CurrentDir() const
{
    std::string dir;
    m_ftpThread->GetDir(dir);
    return dir;
}

} // namespace pelio
