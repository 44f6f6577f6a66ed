// One directory entry as a server reports it, over FTP (MLSD or LIST lines) or SFTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelio {

struct FtpEntry
{
    std::string name;          // as listed; "." and ".." for the current and the parent directory
    std::uint64_t size = 0;    // bytes; what the server reports for a directory, 0 when it reports none
    std::int64_t modified = 0; // last-write time, seconds since 1970-01-01 00:00 UTC; 0 when unknown
    bool isDirectory = false;
    bool isLink = false; // a symbolic link, to a folder or a file: only a change of folder tells
    // `modified` is a moment in UTC (MLSD's modify fact, RFC 3659); otherwise it is the server's
    // own clock reading from a LIST line, whose zone the line does not tell, stored as if UTC.
    bool modifiedUtc = false;
    // The access bits (07777) where the server tells them: a Unix LIST line's columns, MLSD's
    // UNIX.mode fact, SFTP's permissions.
    std::optional<std::uint32_t> mode = std::nullopt;

    bool IsDots() const { return isDirectory && (name == "." || name == ".."); }
    bool operator==(const FtpEntry&) const = default;
};

} // namespace pelio
