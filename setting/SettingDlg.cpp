#include "SettingDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "browser/FtpFileDlg.h"
#include "ftp/client/DnsServerAddress.h"
#include "platform/ui/Ui.h"
#include "res/Templates.h"
#include "setting/SleepItems.h"

namespace pelio {

namespace {

// Each setting and the dialog field of the same name; one table serves both copies.
struct TextBinding
{
    std::string Settings::*setting;
    std::string CSettingDlg::*field;
};
struct NumberBinding
{
    std::int32_t Settings::*setting;
    std::int32_t CSettingDlg::*field;
};

constexpr TextBinding kTextFields[] = {
    {&Settings::Password, &CSettingDlg::Password},
    {&Settings::Server, &CSettingDlg::Server},
    {&Settings::User, &CSettingDlg::User},
    {&Settings::FtpFile, &CSettingDlg::FtpFile},
    {&Settings::OnlineFile, &CSettingDlg::OnlineFile},
    {&Settings::OfflineFile, &CSettingDlg::OfflineFile},
    {&Settings::Trace, &CSettingDlg::Trace},
    {&Settings::IPMode, &CSettingDlg::IPMode},
    {&Settings::FtpMode, &CSettingDlg::FtpMode},
};
constexpr NumberBinding kNumberFields[] = {
    {&Settings::Sleep, &CSettingDlg::Sleep},
    {&Settings::IsCreateWwwOpen, &CSettingDlg::IsCreateWwwOpen},
    {&Settings::IsIpGetOnly, &CSettingDlg::IsIpGetOnly},
    {&Settings::ExitAuto, &CSettingDlg::ExitAuto},
    {&Settings::ExitOpen, &CSettingDlg::ExitOpen},
};

// The members of the FTP group box, in the order they are registered. Not members: 1038, 1049,
// 1052, 1054, OK and Cancel, which stay usable when only the addresses are looked up.
constexpr int kFtpGroupMembers[] = {
    IDC_FTP_GROUP,     IDC_ONLINE_FILE,    IDC_FTP_FILE,        IDC_PASSWORD,
    IDC_SERVER,        IDC_USER,           IDC_OFFLINE_FILE,    IDC_ONLINE_BROWSE,
    IDC_FTP_BROWSE,    IDC_OFFLINE_BROWSE, IDC_CREATE_WWW_OPEN, IDC_FTP_MODE,
    IDC_EXIT_AUTO,     IDC_EXIT_KEEP,      IDC_EXIT_CLOSE,      IDC_SERVER_LABEL,
    IDC_USER_LABEL,    IDC_PASSWORD_LABEL, IDC_FTP_MODE_LABEL,  IDC_FTP_FILE_LABEL,
    IDC_ONLINE_LABEL,  IDC_OFFLINE_LABEL,  IDC_TRACE_LABEL,     IDC_SLEEP_LABEL,
    IDC_IP_MODE_LABEL,
};

} // namespace

CSettingDlg::CSettingDlg(QWidget* parent) : CDialog(FindDialogTemplate(IDD_SETTING), parent) {}

CSettingDlg::~CSettingDlg()
{
    DestroyWindow();
}

void CSettingDlg::FromSettings(const Settings& settings)
{
    for (const TextBinding& row : kTextFields)
        this->*row.field = settings.*row.setting;
    for (const NumberBinding& row : kNumberFields)
        this->*row.field = settings.*row.setting;
}

void CSettingDlg::ToSettings(Settings& settings) const
{
    for (const TextBinding& row : kTextFields)
        settings.*row.setting = this->*row.field;
    for (const NumberBinding& row : kNumberFields)
        settings.*row.setting = this->*row.field;
}

void CSettingDlg::DoDataExchange(DataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FTP_GROUP, m_boxFtp);
    DDX_Text(pDX, IDC_ONLINE_FILE, OnlineFile);
    DDX_Text(pDX, IDC_FTP_FILE, FtpFile);
    DDX_Text(pDX, IDC_PASSWORD, Password);
    DDX_Text(pDX, IDC_SERVER, Server);
    DDX_Text(pDX, IDC_USER, User);
    DDX_Text(pDX, IDC_OFFLINE_FILE, OfflineFile);
    DDX_Text(pDX, IDC_TRACE, Trace);
    DDX_CBString(pDX, IDC_IP_MODE, IPMode);
    DDX_Check(pDX, IDC_CREATE_WWW_OPEN, IsCreateWwwOpen);
    DDX_Check(pDX, IDC_IP_GET_ONLY, IsIpGetOnly);
    DDX_CBString(pDX, IDC_FTP_MODE, FtpMode);
    DDX_Check(pDX, IDC_EXIT_AUTO, ExitAuto);
    if (pDX->m_bSaveAndValidate)
        ExitOpen = IsDlgButtonChecked(IDC_EXIT_KEEP) ? 1 : 0;
    else
        CheckRadioButton(IDC_EXIT_KEEP, IDC_EXIT_CLOSE, ExitOpen == 1 ? IDC_EXIT_KEEP : IDC_EXIT_CLOSE);
    m_boxFtp.Enable(IsIpGetOnly == 0);
    EnableExitChoice();
}

bool CSettingDlg::OnInitDialog()
{
    CDialog::OnInitDialog(); // writes the controls once, while the lists are still empty
    FitNarrowControls();
    FillList(IDC_IP_MODE, {"WAN", "LAN"});
    FillSleepList();
    FillList(IDC_FTP_MODE, {"ACTIVE", "PASSIVE"});
    RegisterFtpGroup();
    FollowServerForm();
    // Now the lists select their items; a text that matches none reads back as empty.
    UpdateData(false);
    UpdateData(true);
    UpdateData(true);
    return true;
}

// The note beside the three files shows while the server text is a DNS form, as it is typed.
void CSettingDlg::FollowServerForm()
{
    auto* server = GetDlgItem<QLineEdit>(IDC_SERVER);
    QWidget* note = GetDlgItem(IDC_DNS_FILES_NOTE);
    if (!server || !note)
        return;
    const auto follow = [note](const QString& text) {
        note->setVisible(DnsSchemeOf(text.toStdString()) != DnsScheme::None);
    };
    connect(server, &QLineEdit::textChanged, note, follow);
    follow(server->text());
}

// The template sizes these controls for the narrow combo boxes and single-line statics of the
// dialog font; here a narrower drop-down button and no wrapping keep their texts readable.
void CSettingDlg::FitNarrowControls()
{
    for (int id : {IDC_IP_MODE, IDC_SLEEP, IDC_FTP_MODE}) {
        if (auto* list = GetDlgItem<QComboBox>(id))
            list->setStyleSheet(
                QStringLiteral("QComboBox { padding-left: 2px; } QComboBox::drop-down { width: 14px; }"));
    }
    if (auto* label = GetDlgItem<QLabel>(IDC_ONLINE_LABEL))
        label->setWordWrap(false);
}

void CSettingDlg::FillList(int id, std::initializer_list<const char*> items)
{
    if (auto* list = GetDlgItem<QComboBox>(id)) {
        for (const char* item : items)
            list->addItem(ToQString(item));
    }
}

void CSettingDlg::FillSleepList()
{
    auto* list = GetDlgItem<QComboBox>(IDC_SLEEP);
    if (!list)
        return;
    for (const SleepItem& item : SleepItems())
        list->addItem(ToQString(item.text));
    // A value set elsewhere (`pelio config set Sleep 300000`) shows as what it is, and OK keeps it.
    int index = SleepIndexOf(Sleep);
    if (index < 0) {
        list->addItem(ToQString(SleepOwnItemText(Sleep)));
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
}

void CSettingDlg::RegisterFtpGroup()
{
    for (int id : kFtpGroupMembers)
        m_boxFtp.AddControl(id);
}

// The two exit choices follow ExitAuto alone, whatever the FTP group's state; every exchange
// ends with this, so no write of the controls (after the remote browser, too) enables them.
void CSettingDlg::EnableExitChoice()
{
    EnableDlgItem(IDC_EXIT_KEEP, ExitAuto == 1);
    EnableDlgItem(IDC_EXIT_CLOSE, ExitAuto == 1);
}

bool CSettingDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_IP_GET_ONLY:
        OnIpGetOnly();
        return true;
    case IDC_EXIT_AUTO:
        OnExitAuto();
        return true;
    case IDC_ONLINE_BROWSE:
        OnChooseLocalFile(OnlineFile);
        return true;
    case IDC_OFFLINE_BROWSE:
        OnChooseLocalFile(OfflineFile);
        return true;
    case IDC_FTP_BROWSE:
        OnChooseFtpFile();
        return true;
    default:
        return CDialog::OnCommand(id);
    }
}

// The exchange's enabling step does the work: the whole group follows the box, the exit choices
// then follow 1061.
void CSettingDlg::OnIpGetOnly()
{
    UpdateData(true);
}

void CSettingDlg::OnExitAuto()
{
    UpdateData(true);
}

void CSettingDlg::OnChooseLocalFile(std::string& field)
{
    UpdateData(true);
    FileDialogRequest request;             // no filter, no default extension, no initial name
    request.folder = FolderOfField(field); // at the file named now, else at home
    request.overwritePrompt = true;
    request.mustExist = false; // a file that does not exist yet may be named
    const std::optional<std::string> path = GetOpenFileName(this, request);
    if (!path)
        return;
    field = *path;
    UpdateData(false);
}

void CSettingDlg::OnChooseFtpFile()
{
    UpdateData(true);
    CFtpFileDlg browser(this);
    browser.m_strServer = Server;
    browser.m_strUser = User;
    browser.m_strPassword = Password;
    browser.m_ftpThread->SetFtpMode(FtpMode);
    if (browser.DoModal() != IDOK)
        return;
    Server = browser.m_strServer;
    User = browser.m_strUser;
    Password = browser.m_strPassword;
    FtpFile = browser.m_strFilePath;
    UpdateData(false);
}

void CSettingDlg::OnOK()
{
    UpdateData(true);
    auto* list = GetDlgItem<QComboBox>(IDC_SLEEP);
    const int index = list ? list->currentIndex() : -1;
    if (index != static_cast<int>(SleepItems().size())) // the item of its own keeps the value it shows
        Sleep = SleepValueAt(index);
    CDialog::OnOK(); // reads the controls once more and closes with IDOK
}

} // namespace pelio
