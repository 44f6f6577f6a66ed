// The server text of the settings, read into host, port and transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// The server text: "host", "host:port" or "[v6addr]:port" ("[v6addr]" or a bare IPv6 address
// alone too); port 21 when none is given (ParseHostPort's FTP server rules). A scheme may come
// first, in any case: "ftp://" is the same as none, "ftpes://" asks for explicit TLS, "sftp://"
// SFTP (port 22 when none is given). Empty when the text is malformed: another scheme, an empty
// host, a host holding CR, LF, NUL or a space (or, over SFTP, an "@"), brackets that hold no IPv6
// address, a port that is not 1 to 65535.
struct FtpServerAddress
{
    std::string host;
    std::uint16_t port = 21;
    bool tls = false;
    bool sftp = false;
};
std::optional<FtpServerAddress> ParseFtpServer(std::string_view text);

} // namespace pelio
