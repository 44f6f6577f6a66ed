// Notifier: desktop notifications of the main window, in Japanese, with the program's icon and
// no sound.
//
// Contract:
// - GUI thread only. Show() asks the bus daemon whether the service is there, then calls it
//   without waiting for its answer; ShowAndWait(), for the program's last moments, waits for the
//   answer a bounded time, so that the notification is out before the program ends.
// - Where the session bus has org.freedesktop.Notifications (running or activatable), a
//   notification goes there, replacing the previous one of its kind (replaces_id), with the hint
//   "suppress-sound" and the icon's pixels ("image-data"); else the tray icon, when there is one,
//   shows it as its own message (SetTray). With neither nothing is shown.
// - Disabled (headless: the offscreen platform) it tries nothing at all, not even the bus.
// - A service that reads markup in bodies gets the body with its markup characters escaped; the
//   service is asked once, a bounded time, and one that does not answer is taken to read it.
#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPointer>

#include <array>
#include <optional>

#include "core/PublishNotice.h"

class QSystemTrayIcon;

namespace pelio {

// Whether `bus` has the notification service, running or activatable.
bool NotificationServiceOnBus(QDBusConnection& bus);

class Notifier : public QObject
{
    Q_OBJECT

public:
    // `bus`: the session bus; another for a test's own.
    Notifier(bool enabled, QIcon icon, QDBusConnection bus = QDBusConnection::sessionBus());

    void SetTray(QSystemTrayIcon* tray);
    void Show(const Notice& notice);
    void ShowAndWait(const Notice& notice, int timeoutMs = 2000);

private:
    bool ServiceOnBus();
    bool ServiceReadsMarkup(int waitMs);
    // True when it went to the service; false when it must go elsewhere.
    bool SendToService(const Notice& notice, int waitMs);
    void ShowInTray(const Notice& notice);

    bool m_enabled;
    QIcon m_icon;
    QDBusConnection m_bus;
    std::optional<bool> m_readsMarkup; // what the service said, once it answered
    QPointer<QSystemTrayIcon> m_tray;
    std::array<quint32, 3> m_lastId{}; // per NoticeKind: the server's id of its last notification
};

} // namespace pelio
