// Templates built into widgets: positions from dialog units, widget kinds, tab order, menus, icons.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <cmath>

#include "platform/ui/Dialog.h"
#include "res/Templates.h"

using namespace pelio;

namespace {

// Dialog units to pixels as Windows maps them: corners rounded to the nearest pixel.
QRect Expected(int bx, int by, int x, int y, int cx, int cy)
{
    auto mx = [bx](int v) { return static_cast<int>(std::lround(v * bx / 4.0)); };
    auto my = [by](int v) { return static_cast<int>(std::lround(v * by / 8.0)); };
    // The size is the difference of two rounded corners, not a rounded size. With bx = 7, x = 1
    // and cx = 2, the left edge is 1.75 -> 2 and the right edge 5.25 -> 5, so the width is 3,
    // where rounding 3.5 directly would give 4.
    return QRect(mx(x), my(y), mx(x + cx) - mx(x), my(y + cy) - my(y));
}

// The controls of a built dialog in template order.
std::vector<QWidget*> Controls(const CDialog& dialog)
{
    return dialog.Controls();
}

// Push buttons, check boxes and radio buttons share the QAbstractButton branch. Lists and combo
// boxes fall through to the empty string, so their template rows must have empty text to compare
// equal.
QString TextOf(QWidget* widget)
{
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    return {};
}

// Maps a template row to the Qt class it must become. A qobject_cast that fails gives a null
// pointer, which converts to false.
bool KindMatches(const ControlTemplate& row, QWidget* widget)
{
    switch (row.kind) {
    case ControlKind::Button:
        // The button type is a number held in the low style bits, not a set of flags, so it is
        // masked out and compared as a whole. Types without a case of their own count as push
        // buttons.
        switch (row.style & BS_TYPEMASK) {
        case BS_AUTOCHECKBOX:
        case BS_CHECKBOX:
            return qobject_cast<QCheckBox*>(widget);
        case BS_AUTORADIOBUTTON:
        case BS_RADIOBUTTON:
            return qobject_cast<QRadioButton*>(widget);
        case BS_GROUPBOX:
            return qobject_cast<QGroupBox*>(widget);
        default:
            return qobject_cast<QPushButton*>(widget);
        }
    case ControlKind::Edit:
        return qobject_cast<QLineEdit*>(widget);
    case ControlKind::Static:
        return qobject_cast<QLabel*>(widget);
    case ControlKind::ListBox:
        return qobject_cast<QListWidget*>(widget);
    case ControlKind::ComboBox:
        return qobject_cast<QComboBox*>(widget);
    case ControlKind::ListView:
        return qobject_cast<QTreeWidget*>(widget);
    }
    // Reached when the kind is none of the enumerators handled above.
    return false;
}

} // namespace

TEST(DialogTemplate, EveryControlOfEveryTemplateStandsAtItsDialogUnits)
{
    // Adding or removing a template makes this fail until the count is adjusted.
    ASSERT_EQ(DialogTemplateIds().size(), 4u);
    for (int id : DialogTemplateIds()) {
        SCOPED_TRACE(id);
        const DialogTemplate* tmpl = FindDialogTemplate(id);
        ASSERT_NE(tmpl, nullptr);
        CDialog dialog(tmpl);
        ASSERT_TRUE(dialog.Create());
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(tmpl->caption));

        // Base units from the dialog font as Windows computes them.
        const QFont font = dialog.ClientArea()->font();
        const QFontMetrics metrics(font);
        // Averages the 52 letters with integer arithmetic that rounds to nearest: an advance of
        // 364 gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
        const int bx = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        const int by = metrics.ascent() + metrics.descent();
        EXPECT_EQ(dialog.Units().BaseX(), bx);
        EXPECT_EQ(dialog.Units().BaseY(), by);
        EXPECT_EQ(dialog.ClientArea()->size(), Expected(bx, by, 0, 0, tmpl->cx, tmpl->cy).size());

        const std::vector<QWidget*> controls = Controls(dialog);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(controls.size(), tmpl->controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const ControlTemplate& row = tmpl->controls[i];
            QWidget* widget = controls[i];
            SCOPED_TRACE(row.id);
            EXPECT_EQ(ControlId(widget), row.id);
            EXPECT_TRUE(KindMatches(row, widget)) << widget->metaObject()->className();
            EXPECT_EQ(TextOf(widget), QString::fromUtf8(row.text));
            // Controls that the program does not address share IDC_STATIC, so a lookup by that id
            // could not tell them apart.
            if (row.id != IDC_STATIC) {
                EXPECT_EQ(dialog.GetDlgItem(row.id), widget);
            }
            const QRect want = Expected(bx, by, row.x, row.y, row.cx, row.cy);
            if (row.kind == ControlKind::ComboBox) {
                // The template height is the dropped-down list's; the closed box keeps its own.
                EXPECT_EQ(widget->geometry().topLeft(), want.topLeft());
                EXPECT_EQ(widget->width(), want.width());
            } else if ((row.style & SS_TYPEMASK) == SS_ICON && row.kind == ControlKind::Static) {
                // An icon takes its natural 32 x 32 size and keeps just the position from the
                // template. The low style bits mean something else for other control classes,
                // which is why the kind is tested as well.
                EXPECT_EQ(widget->geometry(), QRect(want.topLeft(), QSize(32, 32)));
            } else {
                EXPECT_EQ(widget->geometry(), want);
            }
            EXPECT_EQ(widget->isEnabled(), (row.style & WS_DISABLED) == 0);
            // The dialog is not shown here, so isVisible() would be false even for controls meant
            // to be seen. isHidden() tells whether the control itself was hidden.
            EXPECT_EQ(widget->isHidden(), (row.style & WS_VISIBLE) == 0);
        }
    }
}

TEST(DialogTemplate, DialogFontIsTheMetricCompatibleGothicWhereInstalled)
{
    const QFont font = DialogFont("ＭＳ Ｐゴシック", 9);
    EXPECT_EQ(font.pointSize(), 9);
    // QFontInfo reports the family that was really matched, so the face can be checked only on a
    // machine that has it installed.
    if (QFontDatabase::families().contains("IPAPGothic")) {
        EXPECT_EQ(QFontInfo(font).family(), "IPAPGothic");
    }
}

TEST(DialogTemplate, AddressFontIsFixedPitchWhereAnyInstalledFamilyIs)
{
    // Whatever the machine's fonts: "Mono" families that Qt finds not fixed-pitch (Noto Sans
    // Mono) are passed over.
    const QStringList families = QFontDatabase::families();
    // Asks about the resolved font of each family rather than trusting its name. The strict check
    // below applies only when the machine has a fixed-pitch family to offer.
    const bool anyFixed = std::any_of(families.begin(), families.end(), [](const QString& family) {
        QFont probe;
        probe.setFamilies({family});
        return QFontInfo(probe).fixedPitch();
    });
    const QFont fixed = FixedSysFont(16);
    if (anyFixed) {
        EXPECT_TRUE(QFontInfo(fixed).fixedPitch()) << QFontInfo(fixed).family().toStdString();
    }
    // Whatever family was chosen, its line must fit the 16 pixels asked for and still fill at
    // least 12 of them.
    EXPECT_LE(QFontMetrics(fixed).height(), 16);
    EXPECT_GE(QFontMetrics(fixed).height(), 12);
}

// Japanese text in the application font takes its glyphs from the dialogs' face, not from a
// second CJK font of fontconfig's choosing.
TEST(DialogTemplate, ApplicationFontFallsBackToTheDialogFace)
{
    QFont base;
    base.setFamilies({"DejaVu Sans"});
    const QFont font = WithDialogFallback(base, "ＭＳ Ｐゴシック");
    if (QFontDatabase::families().contains("IPAPGothic")) {
        EXPECT_EQ(font.families(), (QStringList{"DejaVu Sans", "IPAPGothic"}));
    }
    // A face that is not installed, or a null name, adds nothing: the family list stays that of
    // the base font.
    EXPECT_EQ(WithDialogFallback(base, "No Such Face").families(), QStringList{"DejaVu Sans"});
    EXPECT_EQ(WithDialogFallback(base, nullptr).families(), QStringList{"DejaVu Sans"});
}

TEST(DialogTemplate, StylesChooseTheWidgetBehaviour)
{
    CDialog settings(FindDialogTemplate(IDD_SETTING));
    settings.Create();
    EXPECT_EQ(settings.GetDlgItem<QLineEdit>(IDC_PASSWORD)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(settings.GetDlgItem<QLineEdit>(IDC_SERVER)->echoMode(), QLineEdit::Normal);
    // Enter relies on this: the default button is the one it clicks.
    EXPECT_TRUE(settings.GetDlgItem<QPushButton>(IDOK)->isDefault());
    EXPECT_FALSE(settings.GetDlgItem<QPushButton>(IDCANCEL)->isDefault());
    EXPECT_FALSE(settings.GetDlgItem<QComboBox>(IDC_IP_MODE)->isEditable());
    EXPECT_EQ(settings.GetDlgItemText(IDC_ONLINE_LABEL),
              "オンライン時のファイル（\"#####\"\xE3\x80\x80がIPに変換されます)"); // U+3000 ideographic space

    // The group box is listed late but lies below the controls it frames, and lets clicks through.
    auto* group = settings.GetDlgItem<QGroupBox>(IDC_FTP_GROUP);
    // Qt stacks siblings in the order of the child list, later ones on top, so index 0 is the
    // bottom of the stack.
    EXPECT_EQ(settings.ClientArea()->children().indexOf(group), 0);
    EXPECT_TRUE(group->testAttribute(Qt::WA_TransparentForMouseEvents));
    // A hit test at the middle of the server field must find the field and not the group box
    // around it.
    EXPECT_EQ(settings.ClientArea()->childAt(settings.GetDlgItem(IDC_SERVER)->geometry().center()),
              settings.GetDlgItem(IDC_SERVER));

    CDialog main(FindDialogTemplate(IDD_PELIO_DIALOG));
    main.Create();
    auto* wan = main.GetDlgItem<QLineEdit>(IDC_WAN_IP);
    EXPECT_TRUE(wan->isReadOnly());
    // alignment() also carries vertical flags, so the horizontal one is tested with a mask instead
    // of by equality.
    EXPECT_TRUE(wan->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(main.GetDlgItem<QListWidget>(IDC_LOG_LIST)->isSortingEnabled());

    CDialog browser(FindDialogTemplate(IDD_FTPFILE));
    browser.Create();
    auto* up = browser.GetDlgItem<QPushButton>(IDC_UP_DIR);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_TRUE(up->text().isEmpty());
    EXPECT_EQ(browser.GetDlgItem<QLabel>(IDC_LOCATION)->frameShadow(), QFrame::Sunken);
    // The list view is created at run time in the group box's rectangle.
    QWidget* list = browser.CreateDlgItem(FileListViewTemplate());
    ASSERT_NE(qobject_cast<QTreeWidget*>(list), nullptr);
    // A control added at run time is found by its id just like those built from the template.
    EXPECT_EQ(browser.GetDlgItem(IDC_FILE_LIST), list);
    EXPECT_EQ(list->geometry(), browser.GetDlgItem(IDC_CONNECT_GROUP)->geometry());
}

TEST(DialogTemplate, TabOrderFollowsTemplateOrderOverTabStops)
{
    for (int id : DialogTemplateIds()) {
        SCOPED_TRACE(id);
        const DialogTemplate* tmpl = FindDialogTemplate(id);
        CDialog dialog(tmpl);
        dialog.Create();
        std::vector<QWidget*> expected;
        const std::vector<QWidget*> controls = Controls(dialog);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const bool tabStop = tmpl->controls[i].style & WS_TABSTOP;
            // Tab focus must agree with WS_TABSTOP in both directions: a control without the style
            // must not be reachable by Tab.
            EXPECT_EQ(bool(controls[i]->focusPolicy() & Qt::TabFocus), tabStop) << tmpl->controls[i].id;
            if (tabStop)
                expected.push_back(controls[i]);
        }
        // Guards the front() call below, which needs at least one tab stop.
        ASSERT_FALSE(expected.empty());
        std::vector<QWidget*> chain;
        QWidget* widget = expected.front();
        // Qt's focus chain is a ring that also runs through widgets the template does not list,
        // such as containers and the inner parts of controls. Those are skipped, as are template
        // controls without tab focus. The walk ends when it is back at the first tab stop, and the
        // size limit gives it a second way out.
        do {
            if (std::find(controls.begin(), controls.end(), widget) != controls.end() &&
                (widget->focusPolicy() & Qt::TabFocus))
                chain.push_back(widget);
            widget = widget->nextInFocusChain();
        } while (widget != expected.front() && chain.size() <= controls.size());
        EXPECT_EQ(chain, expected);
    }
}

TEST(DialogTemplate, RadioButtonsOfOneGroupExcludeEachOther)
{
    CDialog settings(FindDialogTemplate(IDD_SETTING));
    settings.Create();
    settings.show();
    auto* keep = settings.GetDlgItem<QRadioButton>(IDC_EXIT_KEEP);
    auto* close = settings.GetDlgItem<QRadioButton>(IDC_EXIT_CLOSE);
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_TRUE(keep->isChecked());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(close->isChecked());
    EXPECT_FALSE(keep->isChecked());
    // Windows lets a program clear every button of a group.
    settings.CheckDlgButton(IDC_EXIT_CLOSE, false);
    // Qt refuses to uncheck the checked button of an exclusive group, so this passes only if
    // CheckDlgButton lifts that rule for the change.
    EXPECT_FALSE(close->isChecked());
    EXPECT_FALSE(keep->isChecked());
    // The arguments are the first and last button of the range and the one to check. It has to
    // work from the cleared state left above.
    settings.CheckRadioButton(IDC_EXIT_KEEP, IDC_EXIT_CLOSE, IDC_EXIT_KEEP);
    EXPECT_TRUE(keep->isChecked());
}

TEST(DialogTemplate, MenuBarCommandsAreFoundByIdWithTheirTexts)
{
    struct Row
    {
        int id;
        const char* text;
    };
    const Row rows[] = {
        {IDOK, "終了(&X)"},
        {IDM_WWW_OPEN, "WWWの公開(&O)"},
        {IDM_WWW_CLOSE, "WWWの非公開(&E)"},
        {IDM_IP_UPDATE, "IPアドレスの手動更新(&U)"},
        {IDM_COPY, "コピー(&C)"},
        {IDM_SETTING, "設定(&S)"},
        {IDM_HELP_ONLINE, "オンラインヘルプ(&L)"},
        {IDM_ABOUT, "バージョン情報(&A)"},
        {IDM_DEV_STATUS, "開発状況"},
    };
    CDialog main(FindDialogTemplate(IDD_PELIO_DIALOG));
    main.Create();
    ASSERT_NE(main.GetMenu(), nullptr);
    for (const Row& row : rows) {
        QAction* action = main.GetMenuCommand(row.id);
        ASSERT_NE(action, nullptr) << row.id;
        // The ampersand that marks the access key is part of the action's text, so the expected
        // strings contain it.
        EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
        // The action carries its command id as its data.
        EXPECT_EQ(action->data().toInt(), row.id);
    }
    // Top level: 終了, 実行 (popup), コピー, 設定, ヘルプ (popup).
    const QList<QAction*> top = main.GetMenu()->actions();
    // The fixed indexes below depend on this size.
    ASSERT_EQ(top.size(), 5);
    EXPECT_EQ(top[1]->text(), "実行(&R)");
    ASSERT_NE(top[1]->menu(), nullptr);
    EXPECT_TRUE(top[1]->menu()->actions()[2]->isSeparator());
    EXPECT_EQ(top[4]->text(), "ヘルプ(&H)");
    EXPECT_TRUE(top[4]->menu()->actions()[2]->isSeparator());
    // An id that is not in the menu gives null, not some default action.
    EXPECT_EQ(main.GetMenuCommand(12345), nullptr);

    // The result tells whether the command was found, not its earlier state: true here, false for
    // the unknown id below. The neighbouring command must stay enabled.
    EXPECT_TRUE(main.EnableMenuItem(IDM_WWW_OPEN, false));
    EXPECT_FALSE(main.GetMenuCommand(IDM_WWW_OPEN)->isEnabled());
    EXPECT_TRUE(main.GetMenuCommand(IDM_WWW_CLOSE)->isEnabled());
    EXPECT_FALSE(main.EnableMenuItem(12345, false));
}

TEST(DialogTemplate, PopupMenusHoldTheirCommandsInOrder)
{
    struct Row
    {
        const MenuTemplate* menu;
        std::vector<int> ids; // 0 for a separator
    };
    const Row rows[] = {
        {&TrayMenuTemplate(), {IDM_VIEW, 0, IDM_EXIT}},
        {&LogMenuTemplate(), {IDM_WRITELOG, 0, IDM_CANSEL}},
        {&FileMenuTemplate(),
         {IDC_UP_DIR, IDM_SUB_DIR, IDC_NEW_DIR, 0, IDM_FILE_UPLOAD, IDM_FILE_DOWNLOAD, 0, IDM_FILE_DELETE,
          IDM_FILE_RENAME}},
    };
    // Serves only as the owner of the popup menus, so it needs neither a template nor a window.
    CDialog owner(nullptr);
    for (const Row& row : rows) {
        QMenu* menu = owner.CreatePopupMenu(*row.menu);
        const QList<QAction*> actions = menu->actions();
        // Separators are actions too and count here: the tray menu has two commands and one
        // separator, so three entries.
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(row.ids.size()));
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const int id = row.ids[static_cast<std::size_t>(i)];
            EXPECT_EQ(actions[i]->isSeparator(), id == 0);
            if (id != 0) {
                // Compares pointers, so the lookup must return this very action and not merely one
                // with an equal text.
                EXPECT_EQ(FindMenuCommand(menu, id), actions[i]);
            }
        }
    }
    EXPECT_EQ(FindMenuCommand(owner.CreatePopupMenu(TrayMenuTemplate()), IDM_VIEW)->text(), "表示(&V)");
    EXPECT_EQ(FindMenuCommand(owner.CreatePopupMenu(LogMenuTemplate()), IDM_CANSEL)->text(), "キャンセル");
}

TEST(DialogTemplate, IconsHaveBothSizes)
{
    for (int id : {IDR_MAINFRAME, IDI_FOLDER, IDI_FOLDER_UP, IDI_NEW_FOLDER, IDI_VIEW_LIST, IDI_VIEW_DETAILS}) {
        const QIcon icon = LoadIcon(id);
        ASSERT_FALSE(icon.isNull()) << id;
        // availableSizes() lists the sizes the icon really holds, so a 32 pixel image that Qt
        // would scale down to 16 does not pass.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16))) << id;
        EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32))) << id;
    }
    CDialog about(FindDialogTemplate(IDD_ABOUTBOX));
    about.Create();
    const std::vector<QWidget*> controls = Controls(about);
    // The about box's icon is the last control of its template, hence back(). It is looked up by
    // position instead of by id.
    auto* iconLabel = qobject_cast<QLabel*>(controls.back());
    ASSERT_NE(iconLabel, nullptr);
    EXPECT_FALSE(iconLabel->pixmap().isNull());
}

TEST(DialogTemplate, MulDivRoundsToNearest)
{
    EXPECT_EQ(MulDiv(5, 7, 4), 9);    // 8.75
    EXPECT_EQ(MulDiv(3, 7, 4), 5);    // 5.25
    EXPECT_EQ(MulDiv(25, 13, 8), 41); // 40.625
    // A zero divisor gives -1 instead of a division fault.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    const DialogUnits units(7, 14);
    // The left edge is 3 * 7 / 4 = 5.25 -> 5 and the right edge 23 * 7 / 4 = 40.25 -> 40, so the
    // width is 35. Vertically 8 * 14 / 8 = 14 and 16 * 14 / 8 = 28, so the height is 14.
    EXPECT_EQ(units.MapDialogRect(3, 8, 20, 8), QRect(5, 14, 35, 14));
}
