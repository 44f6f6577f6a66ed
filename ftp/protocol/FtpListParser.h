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

#include "ftp/protocol/FtpEntry.h"

namespace pelio {

// One MLSD line ("type=file;size=12;modify=20050506231459; name"). The current and the parent
// directory (type cdir, pdir) come back named "." and "..". A modify fact is UTC (`modifiedUtc`).
std::optional<FtpEntry> ParseMlsdLine(std::string_view line);

// One LIST line, Unix or DOS form. `nowUtc` (seconds since 1970 UTC) gives a Unix date without a
// year the year that puts it within the twelve months before now. The date and time are the
// server's clock reading, kept as they stand (taken as UTC, `modifiedUtc` false).
std::optional<FtpEntry> ParseListLine(std::string_view line, std::int64_t nowUtc);

// The entry of an MLST reply's text (RFC 3659 7.2: a first line, one line of " facts; name", a
// last line); nothing when no such line is there.
std::optional<FtpEntry> ParseMlstReply(std::string_view text);

// The entry that a STAT reply's text (a first line, "ls -l" lines, a last line) lists for `name`:
// the line whose name is `name` or its last component, else the only line there is. Nothing when
// no line describes it (servers answer a name that does not exist with an empty listing).
std::optional<FtpEntry> ParseStatReply(std::string_view text, std::string_view name, std::int64_t nowUtc);

// Where the listing line that starts at `from` ends: its first CR or LF, npos when neither follows.
// LF is searched first and CR only before it, one memchr each (find_first_of() would search its
// set once per character, and a search for CR alone would run to the end of an LF-only listing).
std::size_t FtpLineEnd(std::string_view text, std::size_t from = 0);

// A whole listing: lines end in LF, CR LF or a lone CR, so no name holds a line end; unreadable
// lines (such as "total 12") are skipped.
std::vector<FtpEntry> ParseListing(std::string_view text, bool mlsd, std::int64_t nowUtc);

} // namespace pelio
