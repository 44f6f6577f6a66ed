/*
 * Turns the rows of dialog and menu tables into live Qt widgets and actions. BuildControls gives
 * the client its font and size, then sends each row through CreateControl, which picks a builder
 * by window class, stamps the id and style on the result and places it in pixels through
 * DialogUnits. The units come from the caller and fit only when measured from the font that
 * DialogFont gives for the same template. Menus take a parallel path, recursing through
 * AppendMenuItems. Ids are kept as dynamic properties on the widgets and actions, so the lookup
 * functions walk the Qt object tree and need no table of their own.
 */
#include "platform/ui/DialogTemplate.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <cmath>
#include <cstring>

namespace pelio {

namespace {

constexpr char kCommandIdProperty[] = "pelioCommandId";
constexpr char kControlStyleProperty[] = "pelioControlStyle";

// Fonts that stand in for a Windows face: the first one installed is used.
struct FontStandIn
{
    const char* face;
    // In order of preference; unused slots are nullptr and are skipped by InstalledFamily.
    const char* candidates[4];
};
constexpr FontStandIn kFontStandIns[] = {
    {"ＭＳ Ｐゴシック", {"MS PGothic", "IPAPGothic", "IPA Pゴシック", nullptr}},
    {"ＭＳ ゴシック", {"MS Gothic", "IPAGothic", "IPAゴシック", nullptr}},
    {"FIXED SYS", {"Fixedsys", "Fixedsys Excelsior", nullptr, nullptr}},
};

bool FamilyInstalled(const QString& family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// The installed family for `face`, or an empty string.
QString InstalledFamily(const char* face)
{
    QString wanted = QString::fromUtf8(face);
    if (FamilyInstalled(wanted))
        return wanted;
    for (const FontStandIn& standIn : kFontStandIns) {
        if (wanted.compare(QString::fromUtf8(standIn.face), Qt::CaseInsensitive) != 0)
            continue;
        for (const char* candidate : standIn.candidates) {
            if (candidate && FamilyInstalled(QString::fromUtf8(candidate)))
                return QString::fromUtf8(candidate);
        }
    }
    return {};
}

// A family that Qt reports as fixed-pitch: the one `font` resolves to when it is, else the first
// of the usual monospace families, else of all installed ones; empty when none is. (Some "Mono"
// families, such as Noto Sans Mono, hold glyphs of other widths and do not count.)
QString FixedPitchFamily(const QFont& font)
{
    // QFontInfo describes the font the system really chose, so the name comparison rejects a
    // family that was silently replaced by another one that happens to be fixed-pitch.
    const auto fixed = [](const QString& family) {
        QFont probe;
        probe.setFamilies({family});
        const QFontInfo info(probe);
        return info.family().compare(family, Qt::CaseInsensitive) == 0 && info.fixedPitch();
    };
    const QFontInfo resolved(font);
    if (resolved.fixedPitch())
        return resolved.family();
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Nimbus Mono PS", "FreeMono"}) {
        if (FamilyInstalled(QString::fromUtf8(family)) && fixed(QString::fromUtf8(family)))
            return QString::fromUtf8(family);
    }
    // Last resort, in database order. The database's own flag filters first, and the probe must
    // then agree, so both sources have to call the family fixed-pitch.
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family) && fixed(family))
            return family;
    }
    return {};
}

// Windows check boxes and radio buttons take a click anywhere in their rectangle; Qt's only on
// the indicator and the text.
class WholeRectCheckBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class WholeRectRadioButton : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// State shared by every control class; the id property written here is what ControlId and
// FindControl read back.
void SetCommonState(QWidget* widget, const ControlTemplate& row)
{
    widget->setProperty(kControlIdProperty, row.id);
    // Widened to an unsigned 64-bit type, so a style with the top bit set, such as WS_POPUP, stays
    // a positive number inside the QVariant.
    widget->setProperty(kControlStyleProperty, static_cast<qulonglong>(row.style));
    widget->setObjectName(QStringLiteral("control_%1").arg(row.id));
    widget->setEnabled((row.style & WS_DISABLED) == 0);
    // Hiding explicitly matters: a child that was merely never shown would appear together with
    // its parent, while an explicitly hidden one stays hidden until someone shows it.
    if ((row.style & WS_VISIBLE) == 0)
        widget->setHidden(true);
}

// ES_LEFT is 0 and cannot be tested as a bit, so left is what remains. If both other bits are set,
// centering wins.
Qt::Alignment EditAlignment(DWORD style)
{
    if (style & ES_CENTER)
        return Qt::AlignHCenter | Qt::AlignVCenter;
    if (style & ES_RIGHT)
        return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Without the style bit the bar never appears, even when the content overflows; with it, the bar
// shows only while there is something to scroll.
Qt::ScrollBarPolicy ScrollPolicy(DWORD style, DWORD bit)
{
    return (style & bit) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
}

// Focus as Windows gives it: Tab stops only at WS_TABSTOP controls, a click focuses any input.
void SetFocusPolicy(QWidget* widget, DWORD style)
{
    // StrongFocus includes Qt::TabFocus and ClickFocus does not. BuildControls tests that bit to
    // decide which widgets join the tab chain.
    widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
}

QWidget* CreateButton(const ControlTemplate& row, QWidget* parent)
{
    const QString text = ToQString(row.text ? row.text : "");
    // The button type is a number in the low four bits, not a set of flags, so it is compared
    // whole: BS_GROUPBOX (7) also contains the bits of BS_RADIOBUTTON (4) and BS_AUTOCHECKBOX (3).
    switch (row.style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX: {
        auto* box = new WholeRectCheckBox(text, parent);
        SetFocusPolicy(box, row.style);
        return box;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        auto* radio = new WholeRectRadioButton(text, parent);
        // All radio buttons of a dialog share the client as parent, and Qt's automatic exclusivity
        // works per parent, so leaving it on would tie separate groups together.
        radio->setAutoExclusive(false); // exclusivity comes from its WS_GROUP group
        SetFocusPolicy(radio, row.style);
        return radio;
    }
    case BS_GROUPBOX: {
        auto* group = new QGroupBox(text, parent);
        group->setFocusPolicy(Qt::NoFocus);
        // A Windows group box is only a frame: clicks reach the controls drawn over it.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        return group;
    }
    // Plain and default push buttons land here, as does any type value without a case of its own.
    // BS_ICON lies outside the type mask and is tested separately.
    default: {
        auto* button = new QPushButton((row.style & BS_ICON) ? QString() : text, parent);
        button->setDefault((row.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        if (row.style & BS_ICON)
            button->setIconSize(QSize(16, 16));
        SetFocusPolicy(button, row.style);
        return button;
    }
    }
}

QWidget* CreateEdit(const ControlTemplate& row, QWidget* parent)
{
    // The null check must come first: ToQString takes a string_view, which cannot be built from a
    // null pointer.
    const QString text = ToQString(row.text ? row.text : "");
    if (row.style & ES_MULTILINE) {
        auto* edit = new QPlainTextEdit(text, parent);
        edit->setReadOnly(row.style & ES_READONLY);
        // Automatic horizontal scrolling means long lines run on to the right, so wrapping is
        // turned off; without the style, lines wrap at the widget's width.
        edit->setLineWrapMode((row.style & ES_AUTOHSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy(ScrollPolicy(row.style, WS_VSCROLL));
        edit->setHorizontalScrollBarPolicy(ScrollPolicy(row.style, WS_HSCROLL));
        // Either border style is enough to keep the frame; it is removed only when both are
        // absent.
        if (!(row.style & WS_BORDER) && !(row.exStyle & WS_EX_CLIENTEDGE))
            edit->setFrameShape(QFrame::NoFrame);
        SetFocusPolicy(edit, row.style);
        return edit;
    }
    auto* edit = new QLineEdit(text, parent);
    if (row.style & ES_PASSWORD)
        edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(row.style & ES_READONLY);
    edit->setAlignment(EditAlignment(row.style));
    edit->setFrame((row.style & WS_BORDER) || (row.exStyle & WS_EX_CLIENTEDGE));
    SetFocusPolicy(edit, row.style);
    return edit;
}

QWidget* CreateStatic(const ControlTemplate& row, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFocusPolicy(Qt::NoFocus);
    // SS_ICON is 3, which is SS_CENTER and SS_RIGHT combined, so these types are compared after
    // masking; a plain bit test would take an icon for centered text.
    if ((row.style & SS_TYPEMASK) == SS_ICON) {
        label->setPixmap(LoadResourceIcon(row.icon).pixmap(QSize(32, 32)));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
        // Fixes the format before any text arrives, so a caption that looks like HTML is shown
        // literally instead of being detected as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(ToQString(row.text ? row.text : ""));
        Qt::Alignment align = Qt::AlignLeft;
        if ((row.style & SS_TYPEMASK) == SS_CENTER)
            align = Qt::AlignHCenter;
        else if ((row.style & SS_TYPEMASK) == SS_RIGHT)
            align = Qt::AlignRight;
        label->setAlignment(align | Qt::AlignTop);
        label->setWordWrap(true); // SS_LEFT, SS_CENTER and SS_RIGHT wrap words
    }
    // The extended edge styles take precedence: a static with both an edge and WS_BORDER gets the
    // sunken panel, not the flat box.
    if (row.exStyle & (WS_EX_STATICEDGE | WS_EX_CLIENTEDGE))
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (row.style & WS_BORDER)
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
    return label;
}

QWidget* CreateListBox(const ControlTemplate& row, QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setSortingEnabled(row.style & LBS_SORT);
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(ScrollPolicy(row.style, WS_VSCROLL));
    list->setHorizontalScrollBarPolicy(ScrollPolicy(row.style, WS_HSCROLL));
    if (!(row.style & WS_BORDER) && !(row.exStyle & WS_EX_CLIENTEDGE))
        list->setFrameShape(QFrame::NoFrame);
    SetFocusPolicy(list, row.style);
    return list;
}

QWidget* CreateComboBox(const ControlTemplate& row, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    // The two low bits hold the combo type as a number. CBS_DROPDOWNLIST (3) contains the bits of
    // both editable types, hence the comparison by equality on the next line.
    const DWORD type = row.style & 0x3;
    combo->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
    // Text typed into an editable combo stays in its edit field; pressing Enter does not add it to
    // the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    SetFocusPolicy(combo, row.style);
    return combo;
}

QWidget* CreateListView(const ControlTemplate& row, QWidget* parent)
{
    auto* view = new QTreeWidget(parent);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode((row.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                       : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only the report view has column headings, so the header is hidden for the icon and list
    // types.
    view->setHeaderHidden((row.style & LVS_TYPEMASK) != LVS_REPORT);
    // Keeps the last column at the width it is given instead of growing it to fill the view.
    view->header()->setStretchLastSection(false);
    if (!(row.style & WS_BORDER) && !(row.exStyle & WS_EX_CLIENTEDGE))
        view->setFrameShape(QFrame::NoFrame);
    SetFocusPolicy(view, row.style);
    return view;
}

// The id goes into data() for callers and into a property for FindIn, which can thereby tell a
// command from an action that was given no id.
void AddCommand(QAction* action, int id, const CommandHandler& onCommand)
{
    action->setData(id);
    action->setProperty(kCommandIdProperty, id);
    // An empty handler is left unconnected, since calling an empty std::function throws. The
    // lambda holds its own copy of the handler, so the caller's may go away, and the connection
    // ends with the action.
    if (onCommand)
        QObject::connect(action, &QAction::triggered, action, [onCommand, id] { onCommand(id); });
}

// Depth-first in menu order, so the first match wins when an id occurs twice. An action that opens
// a submenu is searched through but never returned itself.
QAction* FindIn(const QList<QAction*>& actions, int id)
{
    for (QAction* action : actions) {
        if (QMenu* sub = action->menu()) {
            if (QAction* found = FindIn(sub->actions(), id))
                return found;
            continue;
        }
        const QVariant value = action->property(kCommandIdProperty);
        if (!action->isSeparator() && value.isValid() && value.toInt() == id)
            return action;
    }
    return nullptr;
}

} // namespace

// The product is taken in double, where it cannot overflow an int, and halves round away from
// zero: 7 * 6 / 4 = 10.5 gives 11, and -7 * 6 / 4 gives -11. A zero divisor gives -1.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    return static_cast<int>(std::llround(static_cast<double>(a) * b / c));
}

DialogUnits::DialogUnits(const QFont& font)
{
    // Windows: the average width of the 52 Latin letters, rounded, and the character height.
    const QFontMetrics metrics(font);
    const int total = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds total / 52 in integers. A total of 338 (average 6.5) gives 338 / 26 = 13, then 14 / 2
    // = 7; a total of 320 (about 6.15) gives 12, then 13 / 2 = 6.
    m_baseX = (total / 26 + 1) / 2;
    m_baseY = metrics.ascent() + metrics.descent();
    // Both units are replaced together even if just one is unusable, so width and height stay a
    // matching pair.
    if (m_baseX <= 0 || m_baseY <= 0) {
        m_baseX = 6;
        m_baseY = 13;
    }
}

int DialogUnits::MapX(int x) const
{
    // Four horizontal dialog units make one base width; vertically, eight make one base height.
    return MulDiv(x, m_baseX, 4);
}

int DialogUnits::MapY(int y) const
{
    return MulDiv(y, m_baseY, 8);
}

// Width and height are differences of mapped corners, so controls that touch in the template also
// touch in pixels. With a base width of 6, x = 1 and cx = 1 give left 2 and right 3, a width of 1,
// whereas mapping cx alone would give 2.
QRect DialogUnits::MapDialogRect(int x, int y, int cx, int cy) const
{
    const int left = MapX(x);
    const int top = MapY(y);
    return QRect(left, top, MapX(x + cx) - left, MapY(y + cy) - top);
}

QFont DialogFont(const char* face, int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString family = InstalledFamily(face ? face : "");
    if (!family.isEmpty())
        font.setFamilies({family});
    // A size of zero or less keeps the system font's own size.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont WithDialogFallback(QFont font, const char* face)
{
    const QString family = InstalledFamily(face ? face : "");
    // Nothing is added when no family is installed or when it is already the font's own; otherwise
    // the original family stays first and the dialog face only fills in missing glyphs.
    if (!family.isEmpty() && family.compare(font.family(), Qt::CaseInsensitive) != 0)
        font.setFamilies({font.family(), family});
    return font;
}

QFont FixedSysFont(int height)
{
    QFont font;
    const QString family = InstalledFamily("FIXED SYS");
    if (!family.isEmpty()) {
        font.setFamilies({family});
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        // The style hint and fixed-pitch flag are only requests to the font matcher, so the family
        // is checked by its real metrics. When nothing qualifies, the system's fixed font stays.
        if (const QString fixed = FixedPitchFamily(font); !fixed.isEmpty())
            font.setFamilies({fixed});
    }
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    // The requested height is the character cell (ascent + descent), not the em size.
    font.setPixelSize(height);
    const int cell = QFontMetrics(font).height();
    // Scales the size down in proportion when the cell comes out too tall: asked for 16 and
    // measuring 19, it sets 16 * 16 / 19 = 13. A cell that is already small enough is left alone,
    // and the size never drops below 1.
    if (cell > height)
        font.setPixelSize(std::max(1, height * height / cell));
    return font;
}

// Both files go into one QIcon, which picks the better size when drawn. An id with neither file
// gives a null icon.
QIcon LoadResourceIcon(int id)
{
    QIcon icon;
    for (const QString& path :
         {QStringLiteral(":/pelio/icons/%1.png").arg(id), QStringLiteral(":/pelio/icons/%1_16.png").arg(id)}) {
        if (QFile::exists(path))
            icon.addFile(path);
    }
    return icon;
}

QWidget* CreateControl(const ControlTemplate& row, QWidget* parent, const DialogUnits& units)
{
    // Every ControlKind has a case below. A new kind needs one too, because SetCommonState uses
    // the pointer without a check.
    QWidget* widget = nullptr;
    switch (row.kind) {
    case ControlKind::Button:
        widget = CreateButton(row, parent);
        break;
    case ControlKind::Edit:
        widget = CreateEdit(row, parent);
        break;
    case ControlKind::Static:
        widget = CreateStatic(row, parent);
        break;
    case ControlKind::ListBox:
        widget = CreateListBox(row, parent);
        break;
    case ControlKind::ComboBox:
        widget = CreateComboBox(row, parent);
        break;
    case ControlKind::ListView:
        widget = CreateListView(row, parent);
        break;
    }
    SetCommonState(widget, row);

    QRect rect = units.MapDialogRect(row.x, row.y, row.cx, row.cy);
    if (row.kind == ControlKind::ComboBox) {
        // The template gives the dropped-down height; the closed box is as high as its font needs.
        auto* combo = static_cast<QComboBox*>(widget);
        // The size hint depends on the font inherited from the parent, which is why the parent's
        // font has to be set before this call.
        const int closed = combo->sizeHint().height();
        const int itemHeight = std::max(1, QFontMetrics(combo->font()).height());
        // Turns the space below the closed box into a row count: a mapped height of 100, a closed
        // height of 24 and rows of 16 give 76 / 16 = 4 rows. At least one row is always allowed.
        combo->setMaxVisibleItems(std::max(1, (rect.height() - closed) / itemHeight));
        rect.setHeight(closed);
    } else if (row.kind == ControlKind::Static && (row.style & SS_TYPEMASK) == SS_ICON && row.cx == 0 && row.cy == 0) {
        rect.setSize(QSize(32, 32));
    }
    widget->setGeometry(rect);
    return widget;
}

std::vector<QWidget*> BuildControls(const DialogTemplate& tmpl, QWidget* client, const DialogUnits& units)
{
    std::vector<QWidget*> controls;
    // Must precede the loop: the children inherit this font, and the combo boxes measure
    // themselves with it as they are created.
    client->setFont(DialogFont(tmpl.fontFace, tmpl.pointSize));
    client->setFixedSize(units.MapDialogRect(0, 0, tmpl.cx, tmpl.cy).size());

    QWidget* previousInChain = nullptr;
    QButtonGroup* radioGroup = nullptr;
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& row : tmpl.controls) {
        QWidget* widget = CreateControl(row, client, units);
        controls.push_back(widget);
        // A control with WS_GROUP starts a new group; radio buttons of one group exclude each other.
        if (row.style & WS_GROUP)
            radioGroup = nullptr;
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // The group is made at the first radio button after a WS_GROUP row, so groups without
            // radio buttons cost nothing. The client owns it.
            if (!radioGroup) {
                radioGroup = new QButtonGroup(client);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio, row.id);
        }
        if (qobject_cast<QGroupBox*>(widget))
            groupBoxes.push_back(widget);
        // Labels, group boxes and click-only controls are passed over. Each tab stop is linked to
        // the one before it, so the chain has to be built in template order; disabled and hidden
        // controls still take their place in it.
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousInChain)
                QWidget::setTabOrder(previousInChain, widget);
            previousInChain = widget;
        }
    }
    // Group boxes lie below the controls they frame, whatever their place in the template.
    for (auto it = groupBoxes.rbegin(); it != groupBoxes.rend(); ++it)
        (*it)->lower();
    return controls;
}

QWidget* FindControl(const QWidget* root, int id)
{
    if (!root)
        return nullptr;
    // Direct children are tried first, so a control of this dialog wins over one with the same id
    // nested deeper. Among duplicates such as IDC_STATIC, the lowest in the stacking order is
    // returned.
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && ControlId(widget) == id)
            return widget;
    }
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (ControlId(widget) == id)
            return widget;
    }
    return nullptr;
}

int ControlId(const QWidget* widget)
{
    if (!widget)
        return 0;
    const QVariant value = widget->property(kControlIdProperty);
    // A widget without the property and a null widget both read as 0, so 0 cannot tell a real id
    // from none.
    return value.isValid() ? value.toInt() : 0;
}

void AppendMenuItems(QMenu* menu, std::span<const MenuItemTemplate> items, const CommandHandler& onCommand)
{
    for (const MenuItemTemplate& item : items) {
        // The separator test has to stay first: a separator's text is nullptr, which the other two
        // branches would hand to ToQString.
        if (item.IsSeparator()) {
            menu->addSeparator();
        } else if (item.IsPopup()) {
            QMenu* sub = menu->addMenu(ToQString(item.text));
            AppendMenuItems(sub, item.popup, onCommand);
        } else {
            AddCommand(menu->addAction(ToQString(item.text)), item.id, onCommand);
        }
    }
}

QMenuBar* BuildMenuBar(const MenuTemplate& menu, QWidget* parent, const CommandHandler& onCommand)
{
    auto* bar = new QMenuBar(parent);
    bar->setNativeMenuBar(false); // the menu bar belongs to the window, as in the template
    bar->setProperty(kControlIdProperty, menu.id);
    // Handles just the top level, since AppendMenuItems fills a QMenu and not a bar; everything
    // below a popup goes there. A top-level command sits directly on the bar.
    for (const MenuItemTemplate& item : menu.items) {
        if (item.IsSeparator()) {
            bar->addSeparator();
        } else if (item.IsPopup()) {
            QMenu* sub = bar->addMenu(ToQString(item.text));
            AppendMenuItems(sub, item.popup, onCommand);
        } else {
            AddCommand(bar->addAction(ToQString(item.text)), item.id, onCommand);
        }
    }
    return bar;
}

QMenu* BuildPopupMenu(const MenuTemplate& menu, QWidget* parent, const CommandHandler& onCommand)
{
    auto* popup = new QMenu(parent);
    popup->setProperty(kControlIdProperty, menu.id);
    AppendMenuItems(popup, menu.items, onCommand);
    return popup;
}

QAction* FindMenuCommand(const QWidget* menu, int id)
{
    // A bar and a popup menu both list their entries through QWidget::actions(), so one search
    // serves either. A null menu finds nothing.
    return menu ? FindIn(menu->actions(), id) : nullptr;
}

bool EnableMenuCommand(const QWidget* menu, int id, bool enable)
{
    QAction* action = FindMenuCommand(menu, id);
    if (!action)
        return false;
    action->setEnabled(enable);
    return true;
}

QString ToQString(std::string_view utf8)
{
    // The length is passed explicitly because a string_view need not end in a zero byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Copies by size, so zero characters inside the text survive.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace pelio
