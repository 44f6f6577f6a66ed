// The body of a desktop notification as the notification service is to read it.
#pragma once

#include <QString>

#include <string_view>

namespace pelio {

// `body` cleaned as every text from outside is (LogSafe), and, for a service that reads markup in
// bodies (the "body-markup" capability), with "&", "<" and ">" written as entities: a server's
// reply quoted in a cause then shows as the text it is, never as a link or an image.
QString NotificationBody(std::string_view body, bool serviceReadsMarkup);

} // namespace pelio
