// Dialog templates and menus as data, built into real Qt widgets.
//
// A template is a table of controls in dialog units, in template order (which is the tab order),
// as a resource compiler would store it: the control's id, its window class (ControlKind), its
// text, its rectangle and its Windows style bits. BuildControls() creates one widget per row as a
// child of a client-area widget, at MapDialogRect() of its rectangle, where the dialog base units
// come from the dialog font's metrics exactly as Windows computes them (average width of the 52
// Latin letters, and the character height). Every control carries its id (kControlIdProperty) and
// is found with FindControl(). Menus are tables too; every command is a QAction whose data() is
// its id, found with FindMenuCommand(). All functions run on the GUI thread.
//
// Widgets by class and style:
//   Button   BS_PUSHBUTTON / BS_DEFPUSHBUTTON (QPushButton, default), BS_ICON (no text, icon set
//            later), BS_CHECKBOX / BS_AUTOCHECKBOX (QCheckBox), BS_RADIOBUTTON / BS_AUTORADIOBUTTON
//            (QRadioButton, exclusive within its WS_GROUP group), BS_GROUPBOX (QGroupBox that lies
//            below its siblings and lets mouse clicks through, as a Windows group box does)
//   Edit     QLineEdit; ES_MULTILINE QPlainTextEdit; ES_PASSWORD masked; ES_READONLY; ES_CENTER
//   Static   QLabel (SS_LEFT / SS_CENTER / SS_RIGHT, plain text); SS_ICON shows icon `icon`
//            (32 x 32 pixels when the row's size is 0); WS_EX_STATICEDGE gives a sunken frame
//   ListBox  QListWidget (LBS_SORT sorts; double clicks are QListWidget::itemDoubleClicked)
//   ComboBox QComboBox, CBS_DROPDOWNLIST not editable, CBS_DROPDOWN editable; the row's height
//            is the dropped-down height: the closed box takes the font's natural height
//   ListView QTreeWidget in report form, no root decoration (a placeholder a dialog may replace)
// WS_DISABLED disables, a row without WS_VISIBLE starts hidden, WS_TABSTOP gives Tab focus.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace pelio {

using DWORD = std::uint32_t;

// Dialog results and message-box answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDC_STATIC = -1; // controls nobody looks up

// Window styles (values as Windows defines them).
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000; // a frame the user may resize, never below the template's size
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000; // same bit as WS_GROUP, on top-level windows
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000; // same bit as WS_TABSTOP, on top-level windows
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_ICON = 0x40;

inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_CENTER = 0x1;
inline constexpr DWORD ES_RIGHT = 0x2;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_AUTOVSCROLL = 0x40;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;

inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;

inline constexpr DWORD LBS_NOTIFY = 0x1;
inline constexpr DWORD LBS_SORT = 0x2;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x100;

inline constexpr DWORD CBS_SIMPLE = 0x1;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x40;
inline constexpr DWORD CBS_SORT = 0x100;

inline constexpr DWORD LVS_ICON = 0x0;
inline constexpr DWORD LVS_REPORT = 0x1;
inline constexpr DWORD LVS_SMALLICON = 0x2;
inline constexpr DWORD LVS_LIST = 0x3;
inline constexpr DWORD LVS_TYPEMASK = 0x3;
inline constexpr DWORD LVS_SINGLESEL = 0x4;
inline constexpr DWORD LVS_EDITLABELS = 0x200;

// The window class of a control row.
enum class ControlKind
{
    Button,
    Edit,
    Static,
    ListBox,
    ComboBox,
    ListView,
};

struct ControlTemplate
{
    int id;
    ControlKind kind;
    const char* text; // UTF-8
    int x, y, cx, cy; // dialog units
    DWORD style;
    DWORD exStyle = 0;
    int icon = 0; // icon resource of an SS_ICON static
};

// One menu item: a command (id, text), a popup (text and items) or a separator (no text).
struct MenuItemTemplate
{
    int id;
    const char* text; // UTF-8; "&" marks the access key; nullptr for a separator
    std::span<const MenuItemTemplate> popup = {};

    bool IsSeparator() const { return text == nullptr; }
    bool IsPopup() const { return !popup.empty(); }
};

struct MenuTemplate
{
    int id; // resource id, 0 for a menu built at run time
    std::span<const MenuItemTemplate> items;
};

struct DialogTemplate
{
    int id;
    const char* caption; // UTF-8
    const char* fontFace;
    int pointSize;
    int cx, cy; // client area in dialog units
    DWORD style;
    DWORD exStyle;
    const MenuTemplate* menu; // menu bar, or nullptr
    std::span<const ControlTemplate> controls;
};

// Base units of a dialog font and the dialog-unit mapping, rounded as MulDiv rounds.
class DialogUnits
{
public:
    DialogUnits() = default;
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int MapX(int x) const;
    int MapY(int y) const;
    // Maps a rectangle given as x, y, width, height in dialog units to pixels (corners mapped).
    QRect MapDialogRect(int x, int y, int cx, int cy) const;

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

// Rounded a * b / c, as Windows' MulDiv.
int MulDiv(int a, int b, int c);

// The template's font: `face` at `pointSize`, else a metric-compatible stand-in (IPAPGothic for
// "ＭＳ Ｐゴシック"), else the application font at that size.
QFont DialogFont(const char* face, int pointSize);
// `font` with the stand-in for the dialog face `face` as its first fallback, where one is
// installed: texts outside the dialogs (menus, tool tips, message boxes) then take glyphs their
// font lacks (Japanese) from the face the dialogs already use, not from another font that
// fontconfig would pick and that would be loaded beside it.
QFont WithDialogFallback(QFont font, const char* face);
// "FIXED SYS" with a cell height of `height` pixels, else a family of that height that Qt reports
// as fixed-pitch (the system's fixed font when it is one); the system's fixed font where no
// installed family is fixed-pitch.
QFont FixedSysFont(int height = 16);

// Icon resource `id` (":/pelio/icons/<id>.png" and its 16 x 16 companion "<id>_16.png").
QIcon LoadResourceIcon(int id);

inline constexpr char kControlIdProperty[] = "pelioControlId";

// Creates one control as a child of `parent` (not yet in any tab chain). Returns the widget.
QWidget* CreateControl(const ControlTemplate& row, QWidget* parent, const DialogUnits& units);
// Creates every control of `tmpl` in `client` in template order, sets the tab order and the
// radio-button groups; `client` gets the dialog font first. Returns the controls in template
// order (the children's order is the stacking order, where group boxes lie lowest).
std::vector<QWidget*> BuildControls(const DialogTemplate& tmpl, QWidget* client, const DialogUnits& units);

// The first descendant of `root` with control id `id`, or nullptr.
QWidget* FindControl(const QWidget* root, int id);
// The control id of `widget`, or 0 when it has none.
int ControlId(const QWidget* widget);

// Menus. `onCommand` is called with the id of every command chosen from the menu.
using CommandHandler = std::function<void(int id)>;
QMenuBar* BuildMenuBar(const MenuTemplate& menu, QWidget* parent, const CommandHandler& onCommand);
QMenu* BuildPopupMenu(const MenuTemplate& menu, QWidget* parent, const CommandHandler& onCommand);
// Appends `items` to `menu` (popups become submenus).
void AppendMenuItems(QMenu* menu, std::span<const MenuItemTemplate> items, const CommandHandler& onCommand);
// The command `id` in a QMenu or QMenuBar, its submenus included, or nullptr.
QAction* FindMenuCommand(const QWidget* menu, int id);
// Enables or grays command `id`; false when there is no such command.
bool EnableMenuCommand(const QWidget* menu, int id, bool enable);

// UTF-8 byte strings at the widget boundary.
QString ToQString(std::string_view utf8);
std::string ToUtf8(const QString& text);

} // namespace pelio
