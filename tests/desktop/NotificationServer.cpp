/*
 * Keeps a growing log of the calls the bus delivers and hands the test copies of it, so a reader
 * never holds a reference into a vector that another thread may extend. One mutex covers the log,
 * the id counter and the capability list.
 */
#include "tests/desktop/NotificationServer.h"

namespace pelio::test {

std::vector<NotificationServer::Received> NotificationServer::Notifications() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

quint32 NotificationServer::Notify(const QString& appName, quint32 replacesId, const QString& appIcon,
                                   const QString& summary, const QString& body, const QStringList&,
                                   const QVariantMap& hints, int)
{
    std::lock_guard lock(m_mutex);
    // An id of 0 to replace means a new notification: calls with 0, 0 and 2 answer 1, 2 and 2, and
    // the counter stays at 3. A replacement is appended as well; the entry it replaces stays.
    Received r{appName,
               replacesId,
               appIcon,
               summary,
               body,
               hints.keys(),
               hints.value(QStringLiteral("suppress-sound")).toBool(),
               replacesId ? replacesId : m_nextId++};
    m_received.push_back(r);
    return r.id;
}

void NotificationServer::SetCapabilities(const QStringList& capabilities)
{
    std::lock_guard lock(m_mutex);
    m_capabilities = capabilities;
}

QStringList NotificationServer::GetCapabilities()
{
    std::lock_guard lock(m_mutex);
    return m_capabilities;
}

void NotificationServer::CloseNotification(quint32) {}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("pelio-test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("pelio-test-notifications");
}

} // namespace pelio::test
