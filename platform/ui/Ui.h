// The UI seam: message boxes and the file open / save dialogs behind one interface.
//
// Windows call pelio::GetUi() (or the MessageBox / GetSaveFileName / GetOpenFileName helpers)
// instead of showing QMessageBox or QFileDialog themselves. The installed implementation is QtUi,
// which shows real dialogs; tests install their own answers (tests/support/UiAnswers.h) with
// SetUi(). GUI thread only.
//
// On the offscreen platform nobody can answer, so QtUi answers a message box with its default
// button (the first, or the one MB_DEFBUTTON2 / MB_DEFBUTTON3 names) and cancels file dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/thread/MessageWindow.h"
#include "platform/ui/DialogTemplate.h"

class QWidget;

namespace pelio {

// Message-box buttons, icons and default button (values as Windows defines them).
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;

// The answers a box of `type` offers, in button order, e.g. {IDYES, IDNO, IDCANCEL}.
std::vector<int> MessageBoxAnswers(UINT type);
// The answer of its default button.
int DefaultMessageBoxAnswer(UINT type);

// One file dialog. `filter` is in the Windows form "TXT (*.txt)|*.txt|All (*.*)|*.*||"; empty
// for none. `defaultExt` ("txt", no dot) is added to a typed name without an extension.
struct FileDialogRequest
{
    std::string title;      // empty: the platform's own
    std::string fileName;   // proposed name (may be a full path)
    std::string defaultExt; // without the dot
    std::string filter;
    bool overwritePrompt = true; // save dialog: ask before replacing an existing file
    bool mustExist = true;       // open dialog: only an existing file may be chosen
    std::string folder = {};     // where the dialog opens; empty: the home folder
};

// Qt's name filters for a Windows filter: "TXT (*.txt)|*.txt||" gives {"TXT (*.txt)"}; a
// description without its pattern gets it added: "Text|*.txt" gives {"Text (*.txt)"}.
QStringList ToQtNameFilters(std::string_view windowsFilter);

// Where a file dialog for a field that names `path` opens: the folder of that file when it is an
// absolute path whose folder exists, otherwise the home folder (never the working directory).
std::string FolderOfField(std::string_view path);

class Ui
{
public:
    virtual ~Ui() = default;
    // Shows a message box; returns IDOK, IDCANCEL, IDYES, IDNO, IDABORT, IDRETRY or IDIGNORE.
    virtual int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type) = 0;
    // The chosen full path, or nullopt when cancelled.
    virtual std::optional<std::string> GetSaveFileName(QWidget* parent, const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> GetOpenFileName(QWidget* parent, const FileDialogRequest& request) = 0;
};

// Real QMessageBox and QFileDialog.
class QtUi : public Ui
{
public:
    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type) override;
    std::optional<std::string> GetSaveFileName(QWidget* parent, const FileDialogRequest& request) override;
    std::optional<std::string> GetOpenFileName(QWidget* parent, const FileDialogRequest& request) override;
};

// The installed implementation (a QtUi unless another was set).
Ui& GetUi();
// Installs `ui` (nullptr: back to QtUi); returns the previous one. The caller keeps ownership.
Ui* SetUi(Ui* ui);

// Shortcuts through GetUi().
int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, UINT type = MB_OK);
std::optional<std::string> GetSaveFileName(QWidget* parent, const FileDialogRequest& request);
std::optional<std::string> GetOpenFileName(QWidget* parent, const FileDialogRequest& request);

// True on Qt's offscreen platform, where no one can see a window.
bool IsOffscreenPlatform();

} // namespace pelio
