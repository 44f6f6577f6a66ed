// The server text of the settings, read into host, port and transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// The server text: "host", "host:port" or "[v6addr]:port" ("[v6addr]" or a bare IPv6 address
// alone too); port 21 when none is given. A scheme may come first, in any case: "ftp://" is the
// same as none, "ftpes://" asks for explicit TLS, "sftp://" SFTP (port 22 when none is given).
// Empty when the text is malformed (another scheme, empty host, blank or control characters, an
// "@" in an SFTP host, bad or zero port).
struct FtpServerAddress
{
    std::string host;
    std::uint16_t port = 21;
    bool tls = false;
    bool sftp = false;
};
std::optional<FtpServerAddress> ParseFtpServer(std::string_view text);

} // namespace pelio
