// PrivateSessionBus: a D-Bus session bus of a test's own (dbus-daemon --session), with a thread
// that serves the test's D-Bus objects, so that they answer while the test itself blocks (waiting
// for a window, a process, xdotool).
//
// Contract: construct, then check Error() (empty when the daemon runs and the connection is up).
// Address() goes into the program's DBUS_SESSION_BUS_ADDRESS. Serve() takes an object, exports
// its slots, signals and properties at `path` under `service` and moves it to the serving thread;
// it lives as long as the bus. The destructor ends the thread, withdraws and frees the objects,
// then ends the daemon.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>

#include <memory>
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
        auto object = std::make_unique<T>();
        T* served = object.get();
        return Serve(std::move(object), service, path) ? served : nullptr;
    }

    // Takes `service` and its object at `path` off the bus (a tray host that ends); the object
    // lives on, unserved, as long as the bus.
    void Withdraw(const QString& service, const QString& path);

private:
    bool Serve(std::unique_ptr<QObject> object, const QString& service, const QString& path);

    std::unique_ptr<ChildProcess> m_daemon; // started with posix_spawn, as every fixture's child
    QThread m_thread;
    QString m_address;
    QString m_name;
    std::string m_error;
    std::vector<std::pair<QString, QString>> m_served; // service, path
    std::vector<std::unique_ptr<QObject>> m_objects;
};

} // namespace pelio::test
