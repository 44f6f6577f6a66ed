#include "app/TrayIcon.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace pelio {

bool TrayActivationRestores(QSystemTrayIcon::ActivationReason reason, bool doubleClicksReported)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        return true;
    return reason == QSystemTrayIcon::Trigger && !doubleClicksReported;
}

CTrayIcon::CTrayIcon(const QIcon& icon, QMenu* menu, std::function<void()> restore)
    : QSystemTrayIcon(icon), m_restore(std::move(restore))
{
    setToolTip(QStringLiteral("Pelio"));
    setContextMenu(menu);
    connect(this, &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
    show();
}

bool CTrayIcon::DrawsOwnWindow()
{
    // Qt's XEmbed icon is a top-level widget of its own class; a StatusNotifierItem has none.
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(),
                       [](const QWidget* w) { return w->inherits("QSystemTrayIconSys"); });
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (m_restore && TrayActivationRestores(reason, DrawsOwnWindow()))
        m_restore();
}

} // namespace pelio
