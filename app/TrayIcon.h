// TrayIcon: the notification-area icon of the main window, with the tray menu, on both kinds of
// Linux tray; its picture and tooltip tell the publish state (core/TrayState.h).
//
// Contract:
// - Created by the main window (GUI thread) only where QSystemTrayIcon::isSystemTrayAvailable().
//   The menu stays owned by the caller and must outlive the icon.
// - The tray opens the menu at the pointer on a right click: on XEmbed trays Qt's own icon window
//   does it, on StatusNotifierItem (D-Bus) trays the host shows the menu handed over in advance.
// - ShowState() is called by the window whenever the state's facts change; the icon has no timer.
// - `restore` is called where the user asks for the window: a double click on XEmbed trays, the
//   activation (Trigger) on StatusNotifierItem trays, which report no double clicks.
#pragma once

#include <functional>

#include <QSystemTrayIcon>

#include <string>

#include "core/TrayState.h"

class QMenu;

namespace pelio {

// Whether an activation of the icon asks for the window. `doubleClicksReported` tells the tray
// kinds apart: only the XEmbed icon, a window of the program's own, sees double clicks.
bool TrayActivationRestores(QSystemTrayIcon::ActivationReason reason, bool doubleClicksReported);

// The tray's picture of `state`, at every size drawn (res/icons/tray).
QIcon TrayStateIcon(TrayState state);

class TrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    TrayIcon(const QIcon& icon, QMenu* menu, std::function<void()> restore);

    // True when Qt draws the icon as its own XEmbed window (no StatusNotifierItem host).
    static bool DrawsOwnWindow();

    // The picture of `state` and the tooltip `tip` (UTF-8); each set only when it changes.
    void ShowState(TrayState state, const std::string& tip);
    TrayState State() const { return m_state; }

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    std::function<void()> m_restore;
    TrayState m_state = TrayState::NotPublished;
    bool m_stateShown = false;
};

} // namespace pelio
