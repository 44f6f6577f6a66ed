// NotificationServer: a desktop notification service of the test's own
// (org.freedesktop.Notifications at /org/freedesktop/Notifications), served on a
// PrivateSessionBus. It records every Notify call and answers with an id: a new one, or the id it
// was asked to replace. Thread-safe: calls arrive on the bus's thread, the test reads on its own.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <vector>

namespace pelio::test {

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received
    {
        QString appName;
        quint32 replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList hintNames;
        bool suppressSound = false;
        quint32 id = 0; // the id answered
    };

    std::vector<Received> Notifications() const;
    // What GetCapabilities answers from now on; "body" alone until set.
    void SetCapabilities(const QStringList& capabilities);

public slots:
    quint32 Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
                   const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(quint32 id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    mutable std::mutex m_mutex;
    std::vector<Received> m_received;
    quint32 m_nextId = 1;
    QStringList m_capabilities{QStringLiteral("body")};
};

} // namespace pelio::test
