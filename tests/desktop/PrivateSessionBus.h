// PrivateSessionBus: a D-Bus session bus of a test's own (dbus-daemon --session), with a thread
// that serves the test's D-Bus objects, so that they answer while the test itself blocks (waiting
// for a window, a process, xdotool).
//
// Contract: construct, then check Error() (empty when the daemon runs and the connection is up).
// Address() goes into the program's DBUS_SESSION_BUS_ADDRESS. Serve() makes an object on the
// serving thread and exports its slots, signals and properties at `path` under `service`; it
// lives as long as the bus. The destructor withdraws the objects, frees them on their thread,
// ends the thread, then the daemon. The test's thread meets the serving thread only through
// std::promise and std::mutex (and the objects' own locks), which ThreadSanitizer sees, never
// through Qt's hand-offs alone.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pelio::test {

class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    static bool DaemonInstalled();

    const std::string& Error() const { return m_error; }
    QString Address() const { return m_address; }
    QDBusConnection Connection() const { return QDBusConnection(m_name); }

    // The object served, or null when it could not be.
    template <class T> T* Serve(const QString& service, const QString& path)
    {
        return static_cast<T*>(Serve([] { return std::unique_ptr<QObject>(std::make_unique<T>()); }, service, path));
    }

    // Takes `service` and its object at `path` off the bus (a tray host that ends); the object
    // lives on, unserved, as long as the bus.
    void Withdraw(const QString& service, const QString& path);

private:
    QObject* Serve(const std::function<std::unique_ptr<QObject>()>& make, const QString& service, const QString& path);
    // Runs `step` on the serving thread and waits for it.
    void OnServingThread(const std::function<void()>& step);

    std::unique_ptr<ChildProcess> m_daemon; // started with posix_spawn, as every fixture's child
    QThread m_thread;
    std::unique_ptr<QObject> m_runner; // lives on the serving thread: the steps run there
    std::mutex m_handOff;              // guards the step handed over, and orders it (see Serve)
    const std::function<void()>* m_step = nullptr;
    QString m_address;
    QString m_name;
    std::string m_error;
    std::vector<std::pair<QString, QString>> m_served; // service, path
    std::vector<std::unique_ptr<QObject>> m_objects;
};

} // namespace pelio::test
