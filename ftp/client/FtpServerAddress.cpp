#include "ftp/client/FtpServerAddress.h"

#include "core/HostPort.h"

namespace pelio {

std::optional<FtpServerAddress> ParseFtpServer(std::string_view text)
{
    FtpServerAddress address;
    const SchemeSplit split = SplitScheme(text);
    // "ftp://" is plain FTP as without a scheme; "ftpes://" asks for explicit TLS; no other scheme
    if (split.scheme == "ftpes")
        address.tls = true;
    else if (split.scheme && *split.scheme != "ftp")
        return std::nullopt;
    const std::optional<HostPort> read = ParseHostPort(split.rest, kFtpServerRules);
    if (!read)
        return std::nullopt;
    address.host = read->host;
    address.port = read->port;
    return address;
}

} // namespace pelio
