/*
 * Keeps two forms of a log line in one list item: display text for the widget, and the raw bytes
 * under a user data role, from which the line is read back.
 */
#include "app/LogRows.h"

#include <QByteArray>
#include <QListWidget>

#include "core/LogText.h"
#include "platform/ui/DialogTemplate.h"

namespace pelio {

namespace {

constexpr int kLineRole = Qt::UserRole;

} // namespace

void InsertLogRow(QListWidget& list, int row, const std::string& line)
{
    auto* item = new QListWidgetItem(ToQString(LogRowText(line)));
    item->setData(kLineRole, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    // The list takes ownership of the item.
    list.insertItem(row, item);
}

std::string LogRowLine(const QListWidgetItem& item)
{
    const QByteArray bytes = item.data(kLineRole).toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace pelio
