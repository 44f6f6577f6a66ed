// StatusNotifierHost: a StatusNotifierItem tray host of the test's own, served on a
// PrivateSessionBus: the watcher (org.kde.StatusNotifierWatcher at /StatusNotifierWatcher) that
// says a host is there, so that Qt shows the program's tray icon as a StatusNotifierItem, and the
// reading of the registered item's tooltip and icon, as a host reads them.
//
// Thread-safe: registrations arrive on the bus's thread; the test reads on its own, with
// blocking calls on the bus (the program answers from its own event loop).
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QImage>
#include <QObject>
#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace pelio::test {

class StatusNotifierHost : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

public:
    struct Item
    {
        QString service;
        QString path;
    };

    QStringList RegisteredStatusNotifierItems() const;
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

    std::optional<Item> FirstItem() const;
    // The item's tooltip title and text, and its icon at `size` px (from IconPixmap, or the file
    // IconName names), read over `bus`; nullopt when the item does not answer.
    static std::optional<QString> ToolTip(const QDBusConnection& bus, const Item& item);
    static std::optional<QImage> Icon(const QDBusConnection& bus, const Item& item, int size);

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    mutable std::mutex m_mutex;
    std::vector<Item> m_items;
};

} // namespace pelio::test
