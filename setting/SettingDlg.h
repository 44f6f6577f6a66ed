// CSettingDlg: the settings dialog (template 129, "設定"), in which the user edits all fourteen
// settings on the dialog's own copy of them.
//
// Use by the main window (GUI thread), again and again with the same object:
//     m_dlgSetting.FromSettings(m_app.settings);          // copy in, every field
//     if (m_dlgSetting.DoModal() == IDOK)
//         m_dlgSetting.ToSettings(m_app.settings);         // copy back, only on OK
// The dialog itself never touches the stored settings. Each showing builds a fresh window; its
// group box's member list is registered anew and emptied when the window goes.
//
// Rules kept here: the fields are bound to their controls by DoDataExchange (a drop-down list is
// written by selecting the first item that begins with the field's text, case-insensitively,
// and read as the selected item's text or an empty text); every exchange ends by enabling the FTP
// group exactly when IsIpGetOnly is 0. Sleep is not exchanged: OnInitDialog selects its item (a
// value outside the table gets an eighth item of its own, its seconds) and OK reads it back (the
// item of its own keeps the value, no item gives -1). Button 1035 runs
// the remote browser (CFtpFileDlg) modally with the typed server, user, password and connection
// mode, and takes back its login fields and chosen path on OK; 1034 and 1037 ask the UI seam for
// a local file. No field is validated, and nothing here shows a message. While the server field
// holds a DNS form ("dns://", "dyndns2://"), the note 1068 beside the three files says that
// publishing to DNS uses none of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/Settings.h"
#include "platform/ui/Dialog.h"
#include "setting/GroupBox.h"

namespace pelio {

class CSettingDlg : public CDialog
{
public:
    explicit CSettingDlg(QWidget* parent = nullptr);
    ~CSettingDlg() override;

    // Copies all fourteen settings into the fields of the same names.
    void FromSettings(const Settings& settings);
    // Copies all fourteen fields into `settings` (the caller does this on IDOK only).
    void ToSettings(Settings& settings) const;

    // The fields, one per setting, each bound to its control.
    std::string OnlineFile;           // edit 1032
    std::string FtpFile;              // edit 1033
    std::string Password;             // edit 10020 (masked)
    std::string Server;               // edit 10018
    std::string User;                 // edit 10019
    std::string OfflineFile;          // edit 1036
    std::string Trace;                // edit 1038
    std::string IPMode;               // drop-down list 1049: "WAN", "LAN"
    std::int32_t IsCreateWwwOpen = 0; // check box 1050
    std::int32_t IsIpGetOnly = 0;     // check box 1054
    std::int32_t Sleep = -1;          // drop-down list 1052, in OnInitDialog and OK only
    std::string FtpMode;              // drop-down list 1056: "ACTIVE", "PASSIVE"
    std::int32_t ExitAuto = 0;        // check box 1061
    std::int32_t ExitOpen = 0;        // radio buttons: 1 = 1058, 0 = 1059

    // The FTP group box 1055 and its members (valid while the window exists).
    CGroupBox m_boxFtp;

    bool OnInitDialog() override;
    void OnOK() override;

protected:
    bool OnCommand(int id) override;
    void DoDataExchange(DataExchange* pDX) override;

private:
    void FitNarrowControls();
    void FillList(int id, std::initializer_list<const char*> items);
    void FillSleepList();
    void RegisterFtpGroup();
    void FollowServerForm();
    void EnableExitChoice();
    void OnIpGetOnly();
    void OnExitAuto();
    void OnChooseLocalFile(std::string& field);
    void OnChooseFtpFile();
};

} // namespace pelio
