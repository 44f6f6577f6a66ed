// CFtpFileDlg: the remote file browser (template 130, "ﾌｧｲﾙを開く"). The user logs in to the FTP
// server, walks its directories, picks the remote file to upload to and manages the server's files
// (new directory, rename, delete, download, upload) from the list's context menu.
//
// Use by the caller (the settings dialog's button 1035), on the GUI thread:
//     CFtpFileDlg dlg(this);
//     dlg.m_strServer = server; dlg.m_strUser = user; dlg.m_strPassword = password;
//     dlg.m_ftpThread->SetFtpMode(ftpMode);      // or dlg.m_ftpThread->m_strFtpMode = ftpMode
//     if (dlg.DoModal() == IDOK) { server = dlg.m_strServer; ...; ftpFile = dlg.m_strFilePath; }
// One object serves one DoModal(): its worker is started when the window opens and told to stop
// when it closes.
//
// A server text of a DNS form ("dns://", "dyndns2://") has no files: the connect button says so in
// the status list and connects nowhere.
//
// The dialog never talks to the server itself. It makes requests of its own worker m_ftpThread,
// which runs them one at a time, and learns everything from the worker's notices WM_FTP_BEGIN and
// WM_FTP_NOTIFY. These are sent synchronously from the worker's thread and handled in WindowProc()
// on the GUI thread; the dialog copies what it keeps from lParam and never waits for the worker.
//
// Two faces: the connection fields in group box 10030 while disconnected, the list view 10011 in
// the same rectangle while connected. Rows insert at the top, so they stand in the reverse of the
// order in which the server lists them; "." and ".." are left out. The list is drawn once a listing
// has ended, not row by row. The dialog shows no message box: every progress and failure line is
// the worker's, shown newest first in status list 10031.
//
// Names from the server are outside input. Operations send a row's name as it came; the worker
// refuses any name holding CR, LF or NUL. The Save As dialog of a download proposes only the last
// path component of the row's name, and the download never overwrites a local file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browser/ImageList.h"
#include "ftp/FtpThread.h"
#include "platform/ui/Dialog.h"

class QContextMenuEvent;
class QMenu;

namespace pelio {

class ListCtrl;

class CFtpFileDlg : public CDialog
{
    Q_OBJECT

public:
    // Purpose of an in-place label edit (m_nEditCommand).
    enum EditCommand
    {
        EDIT_NONE = 0,
        EDIT_RENAME = 1,
        EDIT_NEWDIR = 2,
    };

    explicit CFtpFileDlg(QWidget* parent = nullptr);
    ~CFtpFileDlg() override;

    // Fields exchanged with the caller (UTF-8). Server, user and password fill fields 10018 to
    // 10020 when the dialog opens and are read back from them on OK; m_strFilePath is the chosen
    // remote path, set only by OK.
    std::string m_strServer;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strCurDir; // starting directory, field 10021; empty whenever the dialog opens
    std::string m_strFilePath;

    // The dialog's own worker, made in the constructor; its owner window is this dialog.
    std::shared_ptr<CFtpThread> m_ftpThread;

    // State of the list and the file operations (GUI thread). m_listFiles and m_menuFile exist
    // while the window does.
    ListCtrl* m_listFiles = nullptr;
    ImageList m_imageList;
    QMenu* m_menuFile = nullptr;
    int m_nEditItem = -1;           // row the last delete, rename or new directory refers to
    int m_nEditCommand = EDIT_NONE; // purpose of the in-place label edit
    std::string m_strNewName;       // the name typed in the last label edit

    // Connected: the worker has a connection and the dialog shows its list face. After a failed
    // attempt the worker keeps a half-open session; that does not count, so button 10008 offers a
    // fresh connect rather than a disconnect the worker would refuse.
    bool IsConnected() const;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

protected:
    bool OnCommand(int id) override;
    void DoDataExchange(DataExchange* pDX) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void contextMenuEvent(QContextMenuEvent* event) override; // WM_CONTEXTMENU

private:
    void CreateFileList();
    void SetButtonIcons();
    void StartWorker();

    void OnConnectButton();
    // After a failed connect over SFTP to a server whose host key is unknown: asks the user
    // whether to trust it, and adds it to known_hosts on yes. True when it was added.
    bool OfferHostKey();
    void OnConnectResult(bool ok);
    void OnDisconnectResult(bool ok);
    void ShowListFace(bool list);
    void OnListBegin();
    void OnListEntry(const CFtpFileFind& find);
    void OnListEnd();
    void OnLog(const std::string& line);

    void OnUp();
    void OnEnterSelected();
    void EnterDirectory(const std::string& name);
    void OnClick();
    void OnDoubleClick();
    void OnSetDirResult();
    void SetView(DWORD view);

    void ShowContextMenu(const QPoint& globalPos);
    void UpdateMenu();
    void OnNewDir();
    void OnRename();
    void OnDelete();
    void OnDownload();
    void OnUpload();
    void OnBeginLabelEdit(int item);
    void OnEndLabelEdit(int item);
    void OnOperationResult(int code, bool ok);
    void FollowFileName(const std::string& oldName, const std::string& newName);

    std::string CurrentDir() const;

    bool m_bListFace = false; // the list view face is shown (a connection succeeded)
    QIcon m_folderIcon;       // icon 10002, appended for every directory row

    bool m_bListing = false;     // a listing's rows are arriving (its begin notice came, its end not)
    bool m_bNewDirLater = false; // "New directory" waits for the listing's end
    // A double-clicked link: entered when the change of folder to it succeeds, else chosen as a file.
    std::optional<std::pair<std::string, std::string>> m_linkTried; // its path and its name
};

} // namespace pelio
