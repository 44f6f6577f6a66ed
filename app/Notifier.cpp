/*
 * Delivers a notice over D-Bus to the notification service and falls back to the tray icon. Show
 * and ShowAndWait differ in the wait they hand to SendToService. With 0 the call is asynchronous,
 * and a late failure reaches the tray from the reply handler; with a positive time it blocks, and
 * a failure returns false so that the caller turns to the tray. The id from a valid reply is kept
 * per kind and sent with the next notice of that kind, which thereby replaces the old one.
 */
#include "app/Notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QImage>
#include <QSystemTrayIcon>

#include <algorithm>

#include "app/NotificationBody.h"
#include "core/LogSafe.h"
#include "platform/ui/DialogTemplate.h"

namespace pelio {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kIconSize = 48;
constexpr int kTrayMessageMs = 10000;
constexpr int kCapabilitiesMs = 1000; // the longest the service's capabilities are waited for

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, RGBA bytes.
QDBusArgument ImageData(const QIcon& icon)
{
    // The conversion makes the fixed values below true: alpha, 8 bits a sample, 4 channels. The
    // size and stride come from the image because the pixmap need not be 48 by 48.
    const QImage image = icon.pixmap(kIconSize, kIconSize).toImage().convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument arg;
    arg.beginStructure();
    arg << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(image.constBits()), static_cast<qsizetype>(image.sizeInBytes()));
    arg.endStructure();
    return arg;
}

// Indexes m_lastId, so a kind's value must stay below that array's size of 3.
std::size_t Slot(NoticeKind kind)
{
    return static_cast<std::size_t>(kind);
}

} // namespace

Notifier::Notifier(bool enabled, QIcon icon, QDBusConnection bus)
    : m_enabled(enabled), m_icon(std::move(icon)), m_bus(std::move(bus))
{}

void Notifier::SetTray(QSystemTrayIcon* tray)
{
    m_tray = tray;
}

bool NotificationServiceOnBus(QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(kService).value())
        return true;
    // A service that is not running yet can still be started by the bus when it is called, so an
    // activatable name counts too.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kService);
}

bool Notifier::ServiceOnBus()
{
    return NotificationServiceOnBus(m_bus);
}

bool Notifier::ServiceReadsMarkup(int waitMs)
{
    if (!m_readsMarkup) {
        const QDBusMessage ask =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
        const QDBusReply<QStringList> capabilities = m_bus.call(ask, QDBus::Block, waitMs);
        if (!capabilities.isValid())
            return true; // untold: escaped all the same, asked again next time
        m_readsMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
    }
    return *m_readsMarkup;
}

void Notifier::Show(const Notice& notice)
{
    if (m_enabled && !SendToService(notice, 0))
        ShowInTray(notice);
}

void Notifier::ShowAndWait(const Notice& notice, int timeoutMs)
{
    if (m_enabled && !SendToService(notice, timeoutMs))
        ShowInTray(notice);
}

bool Notifier::SendToService(const Notice& notice, int waitMs)
{
    if (!ServiceOnBus())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pelio"));
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData(m_icon)));
    // The id is 0 until a first reply, which replaces nothing. The capabilities wait is capped:
    // 500 stays 500, 2000 becomes 1000, and Show's 0 becomes 1000. It comes on top of the wait for
    // Notify itself.
    call << QStringLiteral("Pelio") << m_lastId[Slot(notice.kind)] << QStringLiteral("pelio")
         << ToQString(LogSafe(notice.summary))
         << NotificationBody(notice.body,
                             ServiceReadsMarkup(waitMs > 0 ? std::min(waitMs, kCapabilitiesMs) : kCapabilitiesMs))
         << QStringList() << hints << -1;
    const NoticeKind kind = notice.kind;
    if (waitMs > 0) {
        // An answer that misses the time is invalid as well, and the notice then goes to the tray.
        const QDBusReply<quint32> reply = m_bus.call(call, QDBus::Block, waitMs);
        if (reply.isValid())
            m_lastId[Slot(kind)] = reply.value();
        return reply.isValid();
    }
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Captures the notice by value, since the caller's reference may be gone when the answer
    // arrives. With this object as context the handler does not run after its destruction.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, kind, notice](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isValid())
            m_lastId[Slot(kind)] = reply.value();
        else
            ShowInTray(notice); // the service went away or refused
        w->deleteLater();
    });
    // Means sent, not shown: the handler above deals with a refusal, so Show() must not use the
    // tray as well.
    return true;
}

void Notifier::ShowInTray(const Notice& notice)
{
    // The tray's own message replaces the one it showed before.
    if (m_tray && m_tray->isVisible())
        m_tray->showMessage(ToQString(LogSafe(notice.summary)), ToQString(LogSafe(notice.body)), m_icon,
                            kTrayMessageMs);
}

} // namespace pelio
