// Helpers for driving real dialogs offscreen: clicks on controls by id, waiting with the event loop
// running, and scripted modal runs.
#pragma once

#include <functional>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "platform/ui/Dialog.h"
#include "setting/SettingDlg.h"

namespace pelio::test {

// Clicks control `id` of `dlg` with the mouse: on a check box or radio button its indicator, on
// any other control its centre.
inline void Click(const CDialog& dlg, int id)
{
    QWidget* widget = dlg.GetDlgItem(id);
    ASSERT_NE(widget, nullptr) << "no control " << id;
    const bool indicator = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget);
    const QPoint at = indicator ? QPoint(6, widget->height() / 2) : widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

inline bool Enabled(const CDialog& dlg, int id)
{
    QWidget* widget = dlg.GetDlgItem(id);
    return widget && widget->isEnabled();
}

inline bool Checked(const CDialog& dlg, int id)
{
    return dlg.IsDlgButtonChecked(id);
}

inline QLineEdit* Edit(const CDialog& dlg, int id)
{
    return dlg.GetDlgItem<QLineEdit>(id);
}

inline QComboBox* Combo(const CDialog& dlg, int id)
{
    return dlg.GetDlgItem<QComboBox>(id);
}

// Replaces the text of edit `id` by typing `text` into it.
inline void Type(const CDialog& dlg, int id, const std::string& text)
{
    QLineEdit* edit = Edit(dlg, id);
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// Fills `dlg` from `settings`, then builds and shows its window as DoModal() would, without the
// modal run.
inline void OpenWithSettings(CSettingDlg& dlg, const Settings& settings)
{
    dlg.FromSettings(settings);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
}

// Runs the event loop until `done` holds or about `timeoutMs` have passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    for (int waited = 0; !done() && waited < timeoutMs; waited += 10)
        QTest::qWait(10);
    return done();
}

// Runs `dlg` modally; `script` runs inside the modal loop. A script that leaves the dialog open
// (a failed assertion) ends it with -2, so a test never hangs.
inline int RunModal(CDialog& dlg, const std::function<void()>& script)
{
    QTimer::singleShot(0, &dlg, [&dlg, &script] {
        script();
        if (dlg.isVisible())
            dlg.EndDialog(-2);
    });
    return dlg.DoModal();
}

} // namespace pelio::test
