/*
 * Starts a dbus-daemon, reads its address from standard output and opens a named connection to it,
 * then starts a thread whose event loop serves the objects. Work for that thread goes through
 * OnServingThread: it puts a pointer to the step in m_step, posts an event to the StepRunner and
 * blocks until the step has run. Serve creates and registers objects this way, and the destructor
 * frees them the same way, so it needs the thread still running at that point.
 */
#include "tests/desktop/PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QStandardPaths>

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <future>
#include <utility>

namespace pelio::test {

namespace {

constexpr int kStartLimitMs = 30000;
const auto kRunStep = static_cast<QEvent::Type>(QEvent::User + 1);

// Runs the step handed over, on the thread it lives on, for each kRunStep event. An event, not a
// queued functor: a functor made on the test's thread would be read here through Qt's queue
// alone, which ThreadSanitizer cannot see; the event is only looked at once the hand-off's lock
// is held.
class StepRunner : public QObject
{
public:
    StepRunner(std::mutex& handOff, const std::function<void()>*& step) : m_handOff(handOff), m_step(step) {}

    bool event(QEvent* event) override
    {
        const std::function<void()>* step = nullptr;
        {
            // Taken before the event's type is read, to pair with the lock under which the event
            // was made. The block ends before the step runs, so a step does not hold the lock.
            const std::lock_guard handOff(m_handOff);
            if (event->type() != kRunStep)
                return QObject::event(event);
            step = std::exchange(m_step, nullptr);
        }
        if (step)
            (*step)();
        return true;
    }

private:
    std::mutex& m_handOff;
    const std::function<void()>*& m_step;
};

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
    // The address may come in pieces, so output is gathered until its line ends. A daemon that
    // exits ends the wait early.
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
    m_runner = std::make_unique<StepRunner>(m_handOff, m_step);
    // Moved before the thread starts, so that events posted to the runner are handled by that
    // thread's loop.
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The thread runs only if the constructor got to its end; after an earlier failure there is
    // nothing served to take down.
    if (m_thread.isRunning()) {
        QDBusConnection bus = Connection();
        for (const auto& [service, path] : m_served) {
            bus.unregisterObject(path);
            bus.unregisterService(service);
        }
        OnServingThread([this] { m_objects.clear(); }); // freed where they were made and served
        m_thread.quit();
        m_thread.wait();
    }
    // Only after the thread has ended may the runner be deleted from this one.
    m_runner.reset();
    if (!m_name.isEmpty())
        QDBusConnection::disconnectFromBus(m_name);
    if (m_daemon && m_daemon->IsRunning()) {
        m_daemon->Terminate();
        if (!m_daemon->WaitForFinished(10000)) {
            m_daemon->Kill();
            m_daemon->WaitForFinished(10000);
        }
    }
}

// Call it from another thread than the serving one, which would otherwise wait for its own event
// loop. There is one slot for a step, so calls must not overlap. The step may capture the caller's
// locals by reference, since the caller stays blocked until it has run.
void PrivateSessionBus::OnServingThread(const std::function<void()>& step)
{
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    const std::function<void()> whole = [&] {
        step();
        done.set_value(); // what the step did comes before what this thread does next
    };
    QEvent* run = nullptr;
    {
        const std::lock_guard handOff(m_handOff); // what this thread did before comes first, the event too
        m_step = &whole;
        run = new QEvent(kRunStep);
    }
    QCoreApplication::postEvent(m_runner.get(), run);
    ended.wait();
}

QObject* PrivateSessionBus::Serve(const std::function<std::unique_ptr<QObject>()>& make, const QString& service,
                                  const QString& path)
{
    if (!m_thread.isRunning())
        return nullptr;
    QObject* object = nullptr;
    bool served = false;
    OnServingThread([&] {
        // Made here, the object belongs to the serving thread, so its slots are called there even
        // while the test blocks.
        std::unique_ptr<QObject> owned = make();
        object = owned.get();
        m_objects.push_back(std::move(owned));
        QDBusConnection bus = Connection();
        // The object goes up before the name, so a client that sees the service appear finds the
        // path answering.
        served = bus.registerObject(path, object,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                        QDBusConnection::ExportAllProperties) &&
                 bus.registerService(service);
    });
    m_served.emplace_back(service, path);
    return served ? object : nullptr;
}

void PrivateSessionBus::Withdraw(const QString& service, const QString& path)
{
    QDBusConnection bus = Connection();
    bus.unregisterService(service);
    bus.unregisterObject(path);
    // Forgotten here, the pair is not unregistered again by the destructor, and the same service
    // and path can be served anew.
    std::erase(m_served, std::make_pair(service, path));
}

} // namespace pelio::test
