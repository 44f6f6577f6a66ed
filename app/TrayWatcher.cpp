#include "app/TrayWatcher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>
#include <qguiapplication_platform.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace pelio {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A watcher that does not answer its property in this time counts as no host.
constexpr int kPropertyWaitMs = 2000;

xcb_connection_t* X11(void* connection)
{
    return static_cast<xcb_connection_t*>(connection);
}

// The screen of $DISPLAY (":0.1" is screen 1), the one Qt's platform uses.
int DisplayScreen()
{
    const char* display = std::getenv("DISPLAY");
    const std::string text = display ? display : "";
    const std::size_t colon = text.rfind(':');
    const std::size_t dot = text.find('.', colon == std::string::npos ? 0 : colon);
    return dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
}

xcb_atom_t Atom(xcb_connection_t* x11, const std::string& name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(x11, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x11, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

TrayWatcher::TrayWatcher(std::function<void()> changed) : m_changed(std::move(changed))
{
    WatchBus();
    WatchX11();
}

TrayWatcher::~TrayWatcher()
{
    if (m_x11 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayWatcher::WatchBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_busWatcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_busWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayWatcher::Changed);
    // A D-Bus signal is found by its name: there is no member to point to.
    bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(OnHostRegistered()));
}

void TrayWatcher::WatchX11()
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const auto* native = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection())
        return;
    m_x11 = native->connection();
    m_trayAtom = Atom(X11(m_x11), "_NET_SYSTEM_TRAY_S" + std::to_string(DisplayScreen()));
    m_managerAtom = Atom(X11(m_x11), "MANAGER");
    if (m_trayAtom == xcb_atom_t{XCB_ATOM_NONE} || m_managerAtom == xcb_atom_t{XCB_ATOM_NONE}) {
        m_x11 = nullptr;
        return;
    }
    // Qt's platform already listens to the root window's structure, where MANAGER arrives.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool TrayWatcher::HostOnBus() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kPropertyWaitMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().at(0).value<QDBusVariant>().variant().toBool();
}

bool TrayWatcher::XEmbedTray() const
{
    if (!m_x11)
        return false;
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(X11(m_x11), m_trayAtom);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(X11(m_x11), cookie, nullptr), &std::free);
    return reply && reply->owner != xcb_window_t{XCB_WINDOW_NONE};
}

bool TrayWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // The freedesktop tray's announcement: MANAGER, its time, then the selection it now owns.
    if (client->format == 32 && client->type == m_managerAtom && client->data.data32[1] == m_trayAtom)
        Changed();
    return false; // Qt's own tray code wants to see it too
}

void TrayWatcher::OnHostRegistered()
{
    Changed();
}

void TrayWatcher::Changed()
{
    // Out of the event being handled (a native event filter, a bus message): the window may make
    // a tray icon in answer, which talks to the X server and the bus itself.
    QTimer::singleShot(0, this, [this] {
        if (m_changed)
            m_changed();
    });
}

} // namespace pelio
