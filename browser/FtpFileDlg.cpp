#include "browser/FtpFileDlg.h"

#include "res/templates.h"

namespace pelio {

CFtpFileDlg::CFtpFileDlg(QWidget* parent)
    : CDialog(FindDialogTemplate(IDD_FTPFILE), parent), m_ftpThread(std::make_shared<CFtpThread>())
{}

CFtpFileDlg::~CFtpFileDlg()
{
    DestroyWindow();
}

bool CFtpFileDlg::IsConnected() const
{
    return m_bListFace && m_ftpThread->m_pSession.load() != nullptr;
}

bool CFtpFileDlg::OnInitDialog()
{
    return CDialog::OnInitDialog();
}

void CFtpFileDlg::OnOK()
{
    CDialog::OnOK();
}

void CFtpFileDlg::OnCancel()
{
    CDialog::OnCancel();
}

bool CFtpFileDlg::OnCommand(int id)
{
    return CDialog::OnCommand(id);
}

void CFtpFileDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, IDC_SERVER, m_strServer);
    DDX_Text(pDX, IDC_USER, m_strUser);
    DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    DDX_Text(pDX, IDC_CUR_DIR, m_strCurDir);
}

LRESULT CFtpFileDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CFtpFileDlg::OnDestroy()
{
    m_ftpThread->Stop();
}

void CFtpFileDlg::contextMenuEvent(QContextMenuEvent* event)
{
    CDialog::contextMenuEvent(event);
}

} // namespace pelio
