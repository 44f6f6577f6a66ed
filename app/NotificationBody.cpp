/*
 * Cleans the text first, then escapes it, so the entities themselves never pass through LogSafe.
 */
#include "app/NotificationBody.h"

#include "core/LogSafe.h"
#include "platform/ui/DialogTemplate.h"

namespace pelio {

QString NotificationBody(std::string_view body, bool serviceReadsMarkup)
{
    const QString text = ToQString(LogSafe(body));
    return serviceReadsMarkup ? text.toHtmlEscaped() : text;
}

} // namespace pelio
