// Directory listings of an FTP server turned into entries: MLSD lines (RFC 3659) and LIST lines in
// the Unix ("ls -l") and the DOS/IIS forms.
//
// Pure functions: no sockets, no clock (the caller passes the current time, which decides the year
// of recent Unix dates that carry none). A line that cannot be read is skipped, never fatal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelio {

// One directory entry as the server reported it.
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

    bool IsDots() const { return isDirectory && (name == "." || name == ".."); }
    bool operator==(const FtpEntry&) const = default;
};

// One MLSD line ("type=file;size=12;modify=20050506231459; name"). The current and the parent
// directory (type cdir, pdir) come back named "." and "..". A modify fact is UTC (`modifiedUtc`).
std::optional<FtpEntry> ParseMlsdLine(std::string_view line);

// One LIST line, Unix or DOS form. `nowUtc` (seconds since 1970 UTC) gives a Unix date without a
// year the year that puts it within the twelve months before now. The date and time are the
// server's clock reading, kept as they stand (taken as UTC, `modifiedUtc` false).
std::optional<FtpEntry> ParseListLine(std::string_view line, std::int64_t nowUtc);

// Where the listing line that starts at `from` ends: its first CR or LF, npos when neither follows.
// LF is searched first and CR only before it, one memchr each (find_first_of() would search its
// set once per character, and a search for CR alone would run to the end of an LF-only listing).
std::size_t FtpLineEnd(std::string_view text, std::size_t from = 0);

// A whole listing: lines end in LF, CR LF or a lone CR, so no name holds a line end; unreadable
// lines (such as "total 12") are skipped.
std::vector<FtpEntry> ParseListing(std::string_view text, bool mlsd, std::int64_t nowUtc);

} // namespace pelio
