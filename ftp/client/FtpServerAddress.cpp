#include "ftp/client/FtpServerAddress.h"
#include "ftp/client/FtpText.h"

#include <algorithm>
#include <cctype>

namespace pelio {

std::optional<FtpServerAddress> ParseFtpServer(std::string_view text)
{
    FtpServerAddress address;
    // "ftp://" is plain FTP as without a scheme; "ftpes://" asks for explicit TLS; "sftp://" SFTP
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        std::string scheme(text.substr(0, schemeEnd));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "ftpes")
            address.tls = true;
        else if (scheme == "sftp")
            address.sftp = true, address.port = 22;
        else if (scheme != "ftp")
            return std::nullopt;
        text.remove_prefix(schemeEnd + 3);
    }
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            colon = std::string_view::npos; // two colons or more: a bare IPv6 address, no port
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty())
                return std::nullopt;
        }
    }
    if (address.host.empty() || !IsSafeFtpText(address.host) || address.host.find(' ') != std::string::npos)
        return std::nullopt;
    if (address.sftp && address.host.find('@') != std::string::npos)
        return std::nullopt; // the SSH library would take the part before it for the user
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
            if (port > 65535)
                return std::nullopt;
        }
        if (port == 0)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}

} // namespace pelio
