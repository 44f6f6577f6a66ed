/*
 * Switches a group box and its member widgets together, holding them through QPointers so that
 * members destroyed in the meantime are skipped.
 */
#include "GroupBox.h"

namespace pelio {

void CGroupBox::Attach(QWidget* box)
{
    if (box == m_box)
        return;
    // Without this, the old box's later destruction would unbind the new one and empty its list.
    if (m_box)
        disconnect(m_box, &QObject::destroyed, this, &CGroupBox::OnDestroy);
    m_box = box;
    if (m_box)
        connect(m_box, &QObject::destroyed, this, &CGroupBox::OnDestroy);
}

bool CGroupBox::AddControl(int id)
{
    // Fails until Attach has bound a box, so the exchange must run before members are registered.
    QWidget* parent = m_box ? m_box->parentWidget() : nullptr;
    if (!parent)
        return false;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && ControlId(widget) == id)
            return AddWindow(widget);
    }
    return false;
}

bool CGroupBox::AddWindow(const QPointer<QWidget>& window)
{
    if (!window)
        return false;
    m_listWnd.push_back(window);
    return true;
}

bool CGroupBox::Enable(bool enable)
{
    for (const QPointer<QWidget>& window : m_listWnd) {
        if (window)
            window->setEnabled(enable);
    }
    if (m_box)
        m_box->setEnabled(enable);
    return true;
}

void CGroupBox::OnDestroy()
{
    m_box = nullptr;
    m_listWnd.clear();
}

void DDX_Control(DataExchange* pDX, int id, CGroupBox& box)
{
    box.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
}

} // namespace pelio
