// CAboutDlg: the version dialog (template 141). The main window constructs one for each showing,
// sets m_strVersion ("Pelio version " and the version text) and runs it with DoModal(); the
// static 1053 shows m_strVersion. OK, Esc and the close box end it. GUI thread only.
#pragma once

#include <string>

#include "platform/ui/Dialog.h"

namespace pelio {

class CAboutDlg : public CDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    std::string m_strVersion;

protected:
    void DoDataExchange(DataExchange* pDX) override;
};

} // namespace pelio
