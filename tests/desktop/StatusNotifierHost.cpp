/*
 * Items are kept in order of arrival under m_mutex, and none is removed, so FirstItem keeps giving
 * the earliest. ToolTip and Icon use no member and take no lock: they ask the item itself through
 * Property and unpack the D-Bus reply by hand, field by field in wire order.
 */
#include "tests/desktop/StatusNotifierHost.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>

namespace pelio::test {

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
constexpr int kCallLimitMs = 10000;

// Get answers with a variant inside a variant, and the last line takes off the outer one. An error
// reply, a timeout or an empty reply gives nullopt.
std::optional<QVariant> Property(const QDBusConnection& bus, const StatusNotifierHost::Item& item, const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

// One a(iiay) entry: width, height and ARGB32 pixels in network byte order.
struct Pixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

std::vector<Pixmap> ReadPixmaps(const QDBusArgument& arg)
{
    std::vector<Pixmap> pixmaps;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.bytes;
        arg.endStructure();
        pixmaps.push_back(p);
    }
    arg.endArray();
    return pixmaps;
}

QImage ToImage(const Pixmap& p)
{
    QImage image(p.width, p.height, QImage::Format_ARGB32);
    // A 22 x 22 picture needs 1936 bytes; with fewer the result is a null image, and the loop
    // below never reads past the end.
    if (p.bytes.size() < static_cast<qsizetype>(p.width) * p.height * 4)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*>(p.bytes.constData());
    // Alpha comes first on the wire but last in qRgba: bytes FF 10 20 30 become the pixel
    // 0xFF102030 on a host of either byte order.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x, b += 4)
            image.setPixel(x, y, qRgba(b[1], b[2], b[3], b[0]));
    return image;
}

} // namespace

QStringList StatusNotifierHost::RegisteredStatusNotifierItems() const
{
    std::lock_guard lock(m_mutex);
    QStringList names;
    for (const Item& item : m_items)
        names << item.service + item.path;
    return names;
}

std::optional<StatusNotifierHost::Item> StatusNotifierHost::FirstItem() const
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty())
        return std::nullopt;
    return m_items.front();
}

// The path form depends on message(), so it needs a real D-Bus call: "/Tray" from ":1.7" is stored
// as ":1.7" and "/Tray".
void StatusNotifierHost::RegisterStatusNotifierItem(const QString& service)
{
    // Either a bus name (the item at /StatusNotifierItem) or an object path of the caller.
    Item item = service.startsWith(QLatin1Char('/')) ? Item{message().service(), service}
                                                     : Item{service, QStringLiteral("/StatusNotifierItem")};
    {
        // The lock ends with this block, before the signal: a directly connected slot that reads
        // the items would otherwise block on the same mutex.
        std::lock_guard lock(m_mutex);
        m_items.push_back(item);
    }
    emit StatusNotifierItemRegistered(item.service);
}

void StatusNotifierHost::RegisterStatusNotifierHost(const QString&) {}

std::optional<QString> StatusNotifierHost::ToolTip(const QDBusConnection& bus, const Item& item)
{
    const std::optional<QVariant> value = Property(bus, item, "ToolTip");
    if (!value || !value->canConvert<QDBusArgument>())
        return std::nullopt;
    // It has to be const: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes.
    const QDBusArgument arg = value->value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    // The pictures are dropped, but reading them moves arg on to the title.
    ReadPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
}

std::optional<QImage> StatusNotifierHost::Icon(const QDBusConnection& bus, const Item& item, int size)
{
    if (const std::optional<QVariant> value = Property(bus, item, "IconPixmap");
        value && value->canConvert<QDBusArgument>()) {
        // Only an exact size counts: asked for 22, a 24 x 24 entry is passed over, and with no
        // match the file is tried.
        for (const Pixmap& p : ReadPixmaps(value->value<QDBusArgument>())) {
            if (p.width == size && p.height == size)
                return ToImage(p);
        }
    }
    // Some hosts get the icon as a file the item wrote.
    if (const std::optional<QVariant> name = Property(bus, item, "IconName"); name && QFile::exists(name->toString())) {
        QImage image(name->toString());
        // The same format as ToImage gives, whichever way the icon came.
        if (!image.isNull())
            return image.scaled(size, size).convertToFormat(QImage::Format_ARGB32);
    }
    return std::nullopt;
}

} // namespace pelio::test
