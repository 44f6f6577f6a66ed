/*
 * Puts the publish state into a tray icon and turns clicks on it into a call that restores the
 * window. ShowState() remembers the last state so that repeated calls leave the picture alone,
 * while OnActivated() checks at each click which kind of tray is drawing the icon before it calls
 * back.
 */
#include "app/TrayIcon.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "core/LogSafe.h"
#include "platform/ui/DialogTemplate.h"

namespace pelio {

bool TrayActivationRestores(QSystemTrayIcon::ActivationReason reason, bool doubleClicksReported)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        return true;
    // A Trigger with double clicks reported gives false, so a single click does nothing there;
    // with none reported it gives true.
    return reason == QSystemTrayIcon::Trigger && !doubleClicksReported;
}

QIcon TrayStateIcon(TrayState state)
{
    // Kept for NotPublished and for a value outside the enumeration.
    const char* name = "unpublished";
    switch (state) {
    case TrayState::Published:
        name = "published";
        break;
    case TrayState::Publishing:
        name = "publishing";
        break;
    case TrayState::Failed:
        name = "failed";
        break;
    case TrayState::Refused:
        name = "refused";
        break;
    case TrayState::NotPublished:
        break;
    }
    QIcon icon;
    // Failed at size 22 loads ":/pelio/icons/tray/failed_22.png".
    for (int size : {16, 22, 24, 32, 48})
        icon.addFile(QStringLiteral(":/pelio/icons/tray/%1_%2.png").arg(QLatin1String(name)).arg(size),
                     QSize(size, size));
    return icon;
}

TrayIcon::TrayIcon(const QIcon& icon, QMenu* menu, std::function<void()> restore)
    : QSystemTrayIcon(icon), m_restore(std::move(restore))
{
    setToolTip(QStringLiteral("Pelio"));
    setContextMenu(menu);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    show();
}

void TrayIcon::ShowState(TrayState state, const std::string& tip)
{
    // m_state starts as NotPublished while the constructor's icon is showing, so without the flag
    // a first NotPublished would never get its picture.
    if (!m_stateShown || state != m_state)
        setIcon(TrayStateIcon(state));
    m_state = state;
    m_stateShown = true;
    const QString text = ToQString(LogSafe(tip));
    // Compares the cleaned text, the form that was set before.
    if (toolTip() != text)
        setToolTip(text);
}

bool TrayIcon::DrawsOwnWindow()
{
    // Qt's XEmbed icon is a top-level widget of its own class; a StatusNotifierItem has none.
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(),
                       [](const QWidget* w) { return w->inherits("QSystemTrayIconSys"); });
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Calling an empty std::function would throw.
    if (m_restore && TrayActivationRestores(reason, DrawsOwnWindow()))
        m_restore();
}

} // namespace pelio
