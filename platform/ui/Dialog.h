// CDialog: a modal dialog built from a template, in the manner of the Windows class library.
//
// A window derives from CDialog, passes its template to the constructor and overrides what it
// needs. DoModal() creates the window (controls, menu bar, message window), calls OnInitDialog()
// (the base version writes the controls with UpdateData(false)), runs the dialog until
// EndDialog(), then destroys the window: OnDestroy() runs, the message window goes (IsWindow() of
// every WindowRef from Ref() turns false) and the controls are deleted. DoModal() returns the code
// given to EndDialog(). The next DoModal() builds a fresh window.
//
// Commands: clicks on buttons, check boxes and radio buttons, and every menu command, arrive at
// OnCommand(id); the base version maps IDOK to OnOK() and IDCANCEL to OnCancel(). Enter clicks
// the default (or focused) push button, or sends IDOK when there is none; Esc and the close box
// send IDCANCEL. OnOK() reads the controls (UpdateData(true)) and ends with IDOK; OnCancel() ends
// with IDCANCEL. A subclass that does not call the base OnOK()/OnCancel() keeps the dialog open.
//
// Worker messages: while the window exists, Ref() is a weak reference that workers pass to
// pelio::SendMessage(); the message runs WindowProc() on the dialog's thread, synchronously.
//
// Everything here runs on the GUI thread only. A subclass whose window may still exist when it is
// destroyed calls DestroyWindow() in its own destructor so that its OnDestroy() runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>
#include <QPoint>

#include "platform/thread/MessageWindow.h"
#include "platform/ui/DialogTemplate.h"

class QEventLoop;
class QMenu;
class QMenuBar;

namespace pelio {

class CDialog;

// Direction and target of one data exchange (UpdateData).
struct DataExchange
{
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate; // true: controls -> fields; false: fields -> controls
};

// Text of an edit, static, button or group box; combo box: the edit text or selected item.
void DDX_Text(DataExchange* pDX, int id, std::string& value);
// Check box: 1 ticked, 0 clear.
void DDX_Check(DataExchange* pDX, int id, int& value);
// Radio group starting at `firstId` (the buttons of its group in template order): index of the
// checked one, -1 for none.
void DDX_Radio(DataExchange* pDX, int firstId, int& index);
// Combo box by text. Write: select the first item that begins with `value`, case-insensitively
// (an empty text matches the first item); no match selects nothing (an editable box shows the
// text). Read: the selected item's text (or the edit text), empty when nothing is selected.
void DDX_CBString(DataExchange* pDX, int id, std::string& value);
// Binds a member pointer to control `id` (both directions).
template <class T> void DDX_Control(DataExchange* pDX, int id, T*& control);

// Index of the first of `items` that begins with `text`, case-insensitively; -1 for none.
int FindStringPrefix(const std::vector<QString>& items, const QString& text);

class CDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CDialog(const DialogTemplate* dialogTemplate, QWidget* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; IDOK, IDCANCEL or the code given to EndDialog(); -1 without template.
    int DoModal();
    // Builds the window without running it (modeless use, tests); false when it already exists.
    bool Create();
    // Destroys the window: OnDestroy(), the message window, the controls and the menu bar.
    void DestroyWindow();
    bool HasWindow() const { return m_client != nullptr; }
    // Ends the modal run with `result` (a modeless dialog is hidden).
    void EndDialog(int result);

    // Sends command `id` as a click or menu choice would.
    void SendCommand(int id) { OnCommand(id); }

    QWidget* GetDlgItem(int id) const;
    template <class T> T* GetDlgItem(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    std::string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, std::string_view text);
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);
    // Checks `id` and clears the other radio buttons of firstId..lastId.
    void CheckRadioButton(int firstId, int lastId, int id);
    void EnableDlgItem(int id, bool enable);
    void ShowDlgItem(int id, bool show);

    // The menu bar (nullptr without one), and its commands by id.
    QMenuBar* GetMenu() const { return m_menuBar; }
    QAction* GetMenuCommand(int id) const;
    bool EnableMenuItem(int id, bool enable);

    // A popup menu owned by this dialog whose commands go to OnCommand(); it lives until the
    // dialog object is destroyed (not only its window).
    QMenu* CreatePopupMenu(const MenuTemplate& menu);
    // Shows `menu` at the screen position `globalPos` and waits; the chosen command goes to
    // OnCommand(). Returns its id, 0 when nothing was chosen.
    int TrackPopupMenu(QMenu* menu, const QPoint& globalPos);

    // Reference for workers; empty (IsWindow false) while there is no window.
    WindowRef Ref() const;

    // The widget that holds the controls: its coordinates are the dialog's client coordinates.
    QWidget* ClientArea() const { return m_client; }
    const DialogUnits& Units() const { return m_units; }
    QRect MapDialogRect(int x, int y, int cx, int cy) const { return m_units.MapDialogRect(x, y, cx, cy); }
    // Creates an extra control (e.g. a list view) in the client area, at the end of the tab chain.
    QWidget* CreateDlgItem(const ControlTemplate& row);
    // The controls in template order, then those made by CreateDlgItem(); empty without a window.
    const std::vector<QWidget*>& Controls() const { return m_controls; }

    // Reads the controls into the fields (true) or writes the fields into the controls (false).
    bool UpdateData(bool saveAndValidate = true);

    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    // Handles command `id`; true when handled. Overrides call the base for ids they do not handle.
    virtual bool OnCommand(int id);
    virtual void DoDataExchange(DataExchange* pDX);
    // A message sent by a worker through Ref(). The base returns 0.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // The window is being destroyed; controls still exist, Ref() still answers.
    virtual void OnDestroy();

    // Qt entry points, routed to the commands above.
    void accept() override;
    void reject() override;
    void done(int result) override; // EndDialog()
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ConnectCommands();

    const DialogTemplate* m_template;
    DialogUnits m_units;
    QWidget* m_client = nullptr;
    std::vector<QWidget*> m_controls;
    QMenuBar* m_menuBar = nullptr;
    std::unique_ptr<MessageWindow> m_messageWindow;
    QEventLoop* m_loop = nullptr; // the modal run of DoModal()
    int m_result = IDCANCEL;
    bool m_ended = false;
    bool m_inDestroy = false;
};

template <class T> void DDX_Control(DataExchange* pDX, int id, T*& control)
{
    control = pDX->m_pDlgWnd->template GetDlgItem<T>(id);
}

} // namespace pelio
