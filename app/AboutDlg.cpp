/*
 * Ties the about box's template to the version text its caller has set.
 */
#include "app/AboutDlg.h"

#include "res/Templates.h"

namespace pelio {

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(FindDialogTemplate(IDD_ABOUTBOX), parent) {}

void CAboutDlg::DoDataExchange(DataExchange* pDX)
{
    DDX_Text(pDX, IDC_VERSION, m_strVersion);
}

} // namespace pelio
