// Every text of every dialog template fits its control in the font the control really uses:
// statics, push buttons, check boxes, radio buttons and group boxes, every item of every combo
// box, and the remote browser's column headings and the texts its columns show.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeView>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "browser/FtpFileDlg.h"
#include "browser/FtpPathRules.h"
#include "browser/ListCtrl.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ShellFileInfo.h"
#include "res/Templates.h"
#include "setting/SettingDlg.h"

namespace pelio {
namespace {

// One text that is wider than its place, both widths in pixels. Check makes one only when needed
// is greater than has, so each Misfit is a finding to report.
struct Misfit
{
    int dialog;
    int control;
    std::string text;
    int needed;
    int has;
};

// Sits in the same namespace as Misfit, so that streaming one into ADD_FAILURE() finds it through
// its argument.
std::ostream& operator<<(std::ostream& os, const Misfit& m)
{
    return os << "dialog " << m.dialog << " control " << m.control << " \"" << m.text << "\" needs " << m.needed
              << " px, has " << m.has;
}

class TextFitTest : public ::testing::Test
{
protected:
    // Records a misfit instead of failing at once, so one run can list them together at the end of
    // the test. An exact fit passes: 80 needed in 80 is fine, 81 in 80 is recorded.
    void Check(int dialog, int control, const QString& text, int needed, int has)
    {
        if (needed <= has)
            return;
        const Misfit misfit{dialog, control, text.toStdString(), needed, has};
        // The same text in the same control is kept once, with the widths of its first finding.
        // The browser test needs this, as its one date is measured again in every row.
        for (const Misfit& m : misfits) {
            if (m.dialog == dialog && m.control == control && m.text == misfit.text)
                return;
        }
        misfits.push_back(misfit);
    }

    // The controls of a built dialog whose texts come from its template.
    void CheckControls(int dialogId, const CDialog& dlg)
    {
        // A failed ASSERT here leaves only this helper; the calling test goes on to its next
        // dialog.
        const DialogTemplate* tmpl = FindDialogTemplate(dialogId);
        ASSERT_NE(tmpl, nullptr);
        for (const ControlTemplate& row : tmpl->controls) {
            SCOPED_TRACE(row.id);
            const QWidget* widget = nullptr;
            // The id alone would not tell apart controls that share one, so the place must match
            // too. Only the top left corner is compared, which lets a widget differ in size from
            // its template row. The dialog must have been created before, or there are no children
            // to find.
            for (QWidget* candidate : dlg.findChildren<QWidget*>()) {
                if (ControlId(candidate) == row.id &&
                    candidate->geometry().topLeft() == dlg.MapDialogRect(row.x, row.y, row.cx, row.cy).topLeft())
                    widget = candidate;
            }
            ASSERT_NE(widget, nullptr) << "control " << row.id;
            CheckWidget(dialogId, row.id, widget);
        }
    }

    // Works out the width a text needs by the kind of widget. Kinds without a branch, such as line
    // edits, pass unmeasured.
    void CheckWidget(int dialog, int id, const QWidget* widget)
    {
        const QFontMetrics fm(widget->font());
        if (auto* label = qobject_cast<const QLabel*>(widget)) {
            // The text is measured as a single line. contentsRect() does not take off the label's
            // margin, so both sides of it are added to the need.
            if (!label->text().isEmpty())
                Check(dialog, id, label->text(), fm.horizontalAdvance(label->text()) + 2 * label->margin(),
                      label->contentsRect().width());
        } else if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
            Check(dialog, id, group->title(), group->minimumSizeHint().width(), group->width());
        } else if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget)) {
            // The size hint covers the indicator and its gap as well as the text.
            Check(dialog, id, static_cast<const QAbstractButton*>(widget)->text(), widget->sizeHint().width(),
                  widget->width());
        } else if (auto* button = qobject_cast<const QPushButton*>(widget)) {
            if (!button->text().isEmpty()) {
                const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
                Check(dialog, id, button->text(), fm.horizontalAdvance(button->text()) + margin, button->width());
            }
        } else if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
            // initFrom() sets only what all widgets have in common. The style also needs editable
            // and frame to place the edit field, which leaves out the arrow's part of the box.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            option.frame = combo->hasFrame();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            // Every item is measured, not just the current one, since a longer one may be chosen
            // later.
            for (int i = 0; i < combo->count(); ++i)
                Check(dialog, id, combo->itemText(i), fm.horizontalAdvance(combo->itemText(i)) + 2, field.width());
        }
    }

    // Starts empty in each test, because GoogleTest builds a new fixture object for every one.
    std::vector<Misfit> misfits;
};

TEST_F(TextFitTest, EveryTemplateTextFitsItsControl)
{
    for (int id : {IDD_PELIO_DIALOG, IDD_ABOUTBOX}) {
        CDialog dlg(FindDialogTemplate(id));
        ASSERT_TRUE(dlg.Create());
        CheckControls(id, dlg);
    }
    CSettingDlg settings;
    ASSERT_TRUE(settings.Create()); // fills its lists
    CheckControls(IDD_SETTING, settings);
    CFtpFileDlg browser;
    ASSERT_TRUE(browser.Create());
    CheckControls(IDD_FTPFILE, browser);
    for (const Misfit& m : misfits)
        ADD_FAILURE() << m;
}

TEST_F(TextFitTest, BrowserColumnsShowTheirHeadingsAndWholeTexts)
{
    CFtpFileDlg browser;
    ASSERT_TRUE(browser.Create());
    auto* list = browser.GetDlgItem<ListCtrl>(IDC_FILE_LIST);
    ASSERT_NE(list, nullptr);
    // The widest texts each column shows: sizes below each unit's next step, the folder type and
    // common file types, and a date with two-digit fields everywhere.
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so these fields say 28 December 2026, 23:58.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 28;
    when.tm_hour = 23;
    when.tm_min = 58;
    const std::string date = DateText(timegm(&when));
    const std::uint64_t k = 1024;
    // The 64-bit k keeps the products from overflowing: the last is about 1.1 * 10^12, far beyond
    // 32 bits.
    const std::uint64_t sizes[] = {1023, 1023 * k, 1023 * k * k, 1023 * k * k * k};
    std::vector<std::string> types = {"フォルダ"};
    for (const char* pattern : {"*.html", "*.htm", "*.png", "*.jpg", "*.gif"}) {
        ShellFileInfo info;
        ASSERT_TRUE(GetShellFileInfo(pattern, info));
        types.push_back(info.typeName);
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
        const int row = list->InsertItem(0, "index.html", -1);
        // Six types share four sizes, so the index wraps: rows 4 and 5 take the first two sizes
        // again, and each size is shown at least once.
        list->SetItemText(row, 1, SizeText(sizes[i % std::size(sizes)]));
        list->SetItemText(row, 2, types[i]);
        list->SetItemText(row, 3, date);
    }
    auto* view = qobject_cast<QTreeView*>(list->View());
    ASSERT_NE(view, nullptr);
    view->resize(list->size());
    // A cell's text has the item view's focus-frame margin on either side.
    const QFontMetrics fm(view->font());
    // With a metric of 2, for example, this gives 2 * (2 + 1) = 6 pixels.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    // Starts at 1: column 0 holds only the sample name, and its width is not checked.
    for (int c = 1; c < list->GetColumnCount(); ++c) {
        const QString heading = QString::fromStdString(list->GetColumnHeading(c));
        const int headerMargin = 2 * view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view->header());
        // The header is a widget with a font of its own, so the heading is not measured with the
        // cells' metrics.
        Check(IDD_FTPFILE, IDC_FILE_LIST, heading,
              QFontMetrics(view->header()->font()).horizontalAdvance(heading) + headerMargin, view->columnWidth(c));
        for (int r = 0; r < list->GetItemCount(); ++r) {
            const QString text = QString::fromStdString(list->GetItemText(r, c));
            Check(IDD_FTPFILE, IDC_FILE_LIST, text, fm.horizontalAdvance(text) + margin, view->columnWidth(c));
        }
    }
    for (const Misfit& m : misfits)
        ADD_FAILURE() << m;
}

} // namespace
} // namespace pelio
