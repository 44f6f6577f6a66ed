// CGroupBox: a group box control that enables and disables a list of member windows together.
//
// The owning dialog binds it to its group box control while the window exists (DDX_Control below,
// from DoDataExchange), registers the members with AddControl() or AddWindow() and calls Enable().
// When the bound group box widget is destroyed with its dialog window, the member list is emptied,
// so every showing of the dialog starts with an empty list and registers its members anew.
// GUI thread only.
#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/ui/Dialog.h"

namespace pelio {

class CGroupBox : public QObject
{
    Q_OBJECT

public:
    CGroupBox() = default;
    ~CGroupBox() override = default;
    CGroupBox(const CGroupBox&) = delete;
    CGroupBox& operator=(const CGroupBox&) = delete;

    // Binds to the group box widget `box` (nullptr unbinds); binding again to the same one is a no-op.
    void Attach(QWidget* box);
    // The bound group box, nullptr while there is none.
    QWidget* GetWindow() const { return m_box; }

    // Finds the control `id` among the group box's siblings (the children of its parent window,
    // the box itself included) and adds it with AddWindow(). False when there is no such control.
    bool AddControl(int id);
    // Appends `window` to the member list when it names an existing window; false otherwise.
    bool AddWindow(const QPointer<QWidget>& window);
    // Enables or disables every member in list order, then the box itself. Returns true.
    virtual bool Enable(bool enable);

    // The members in the order they were added (a member destroyed since reads as nullptr).
    const std::vector<QPointer<QWidget>>& Members() const { return m_listWnd; }

private:
    void OnDestroy();

    QPointer<QWidget> m_box;
    std::vector<QPointer<QWidget>> m_listWnd;
};

// Binds `box` to the dialog's control `id` (both directions of the exchange).
void DDX_Control(DataExchange* pDX, int id, CGroupBox& box);

} // namespace pelio
