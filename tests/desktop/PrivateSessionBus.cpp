#include "tests/desktop/PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QStandardPaths>

#include <chrono>

namespace pelio::test {

namespace {

constexpr int kStartLimitMs = 30000;

} // namespace

bool PrivateSessionBus::DaemonInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

PrivateSessionBus::PrivateSessionBus()
{
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).toStdString(),
                                 "--session", "--nofork", "--print-address=1"},
        ChildProcess::CurrentEnvironment());
    if (!m_daemon->Start()) {
        m_error = "dbus-daemon did not start";
        return;
    }
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until && m_daemon->IsRunning()) {
        m_daemon->WaitForFinished(20); // reads what came meanwhile
        out += m_daemon->ReadAvailableOutput();
    }
    m_address = QString::fromStdString(out).trimmed();
    if (m_address.isEmpty()) {
        m_error = "dbus-daemon gave no address";
        return;
    }
    m_name = QStringLiteral("pelio-test-bus");
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_name);
    if (!bus.isConnected()) {
        m_error = "no connection to the private bus: " + bus.lastError().message().toStdString();
        return;
    }
    m_thread.start();
}

PrivateSessionBus::~PrivateSessionBus()
{
    m_thread.quit();
    m_thread.wait();
    if (!m_name.isEmpty()) {
        QDBusConnection bus = Connection();
        for (const auto& [service, path] : m_served) {
            bus.unregisterObject(path);
            bus.unregisterService(service);
        }
        m_objects.clear(); // their thread has ended
        QDBusConnection::disconnectFromBus(m_name);
    }
    if (m_daemon && m_daemon->IsRunning()) {
        m_daemon->Terminate();
        if (!m_daemon->WaitForFinished(10000)) {
            m_daemon->Kill();
            m_daemon->WaitForFinished(10000);
        }
    }
}

bool PrivateSessionBus::Serve(std::unique_ptr<QObject> owned, const QString& service, const QString& path)
{
    QObject* object = owned.get();
    m_objects.push_back(std::move(owned));
    // Registered first: the registration may give the object children, which move with it.
    QDBusConnection bus = Connection();
    const bool served = bus.registerObject(path, object,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                               QDBusConnection::ExportAllProperties) &&
                        bus.registerService(service);
    m_served.emplace_back(service, path);
    object->moveToThread(&m_thread);
    return served;
}

void PrivateSessionBus::Withdraw(const QString& service, const QString& path)
{
    QDBusConnection bus = Connection();
    bus.unregisterService(service);
    bus.unregisterObject(path);
    std::erase(m_served, std::make_pair(service, path));
}

} // namespace pelio::test
