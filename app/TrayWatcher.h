// TrayWatcher: whether there is a notification area for the program's icon, and word when one
// comes, without asking Qt before one is there.
//
// Qt decides once, at its first tray icon (or its first isSystemTrayAvailable()), whether icons
// go to a StatusNotifierItem host; a host that comes later is never used by that process. So the
// watcher looks for itself, on the two kinds of tray Qt draws on:
// - a StatusNotifierItem host: org.kde.StatusNotifierWatcher on the session bus saying
//   IsStatusNotifierHostRegistered, as Qt asks it; watched through the bus's name-owner changes and
//   the watcher's StatusNotifierHostRegistered signal;
// - on X11, an XEmbed tray: an owner of the screen's _NET_SYSTEM_TRAY_S<n> selection; watched
//   through the MANAGER message a new owner sends to the root window.
// No timer: the program sleeps between the messages as it does without a tray.
//
// Contract: made by the main window on the GUI thread, after the QApplication, and only where a
// tray can be (not on the offscreen platform). Available() tells what is there now; `changed`
// runs on the GUI thread whenever a tray may have come or gone (a panel started or restarted).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>

class QDBusServiceWatcher;

namespace pelio {

class TrayWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit TrayWatcher(std::function<void()> changed);
    ~TrayWatcher() override;
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    bool Available() const { return HostOnBus() || XEmbedTray(); }
    bool HostOnBus() const;
    bool XEmbedTray() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private slots:
    void OnHostRegistered(); // the bus's StatusNotifierHostRegistered, connected by name

private:
    void WatchBus();
    void WatchX11();
    void Changed();

    std::function<void()> m_changed;
    QDBusServiceWatcher* m_busWatcher = nullptr;
    void* m_x11 = nullptr;           // the xcb connection Qt's platform uses; null off X11
    std::uint32_t m_trayAtom = 0;    // _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t m_managerAtom = 0; // MANAGER
};

} // namespace pelio
