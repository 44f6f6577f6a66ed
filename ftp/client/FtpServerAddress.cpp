#include "ftp/client/FtpServerAddress.h"

#include "core/HostPort.h"

namespace pelio {

std::optional<FtpServerAddress> ParseFtpServer(std::string_view text)
{
    FtpServerAddress address;
    const SchemeSplit split = SplitScheme(text);
    // "ftp://" is plain FTP as without a scheme; "ftpes://" asks for explicit TLS; "sftp://" SFTP
    if (split.scheme == "ftpes")
        address.tls = true;
    else if (split.scheme == "sftp")
        address.sftp = true;
    else if (split.scheme && *split.scheme != "ftp")
        return std::nullopt;
    const std::optional<HostPort> read = ParseHostPort(split.rest, kFtpServerRules);
    if (!read)
        return std::nullopt;
    if (address.sftp && read->host.find('@') != std::string::npos)
        return std::nullopt; // the SSH library would take the part before it for the user
    address.host = read->host;
    address.port = address.sftp && !read->portGiven ? std::uint16_t{22} : read->port;
    return address;
}

} // namespace pelio
