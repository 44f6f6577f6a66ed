// The remote browser's pure rules: remote paths for Up, entering a directory and the chosen file,
// and the texts of a list row. They depend on nothing but their arguments (no network, no widgets;
// the local time zone only where RowDateText says) and are shared by the dialog and its tests.
// Remote paths use "/".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

// Up from `dir`: one trailing "/" is dropped, then everything from the last "/" on; a first-level
// directory goes to the root. Nothing from the root or a name without "/" ("/", "", "pub").
//   "/pub/docs" -> "/pub", "/pub/docs/" -> "/pub", "/pub" -> "/"
std::optional<std::string> UpDirectory(std::string_view dir);

// `dir`, then "/" unless `dir` already ends with one, then `name`.
//   ("/", "docs") -> "/docs", ("/pub", "docs") -> "/pub/docs", ("", "docs") -> "/docs"
std::string JoinRemotePath(std::string_view dir, std::string_view name);

// The pattern whose type and icon a row shows: "*" and the name's last "." with what follows it,
// or "*" alone when the name has no ".".   index.html -> "*.html", .profile -> "*.profile"
std::string ExtensionPattern(std::string_view name);

// Size text with the unit factor 1024: "%dB" below 1024 bytes, else "%dKB", "%dMB" or "%dGB",
// the largest unit whose truncated count is at least 1.   1023 -> "1023B", 1536 -> "1KB"
std::string SizeText(std::uint64_t bytes);

// "YYYY/MM/DD hh:mm" of `utc` broken down as UTC, whatever the local time zone; empty when the
// time cannot be broken down.
std::string DateText(std::time_t utc);

// The date text of a row's last-write time: a moment in UTC (`isUtc`, an MLSD listing's) in the
// local time zone (TZ), so that every row reads in the user's time; a server's clock reading (a
// LIST line's, stored as if UTC) as the server gave it, DateText().
std::string RowDateText(std::time_t modified, bool isUtc);

// The name that the Save As dialog proposes for a remote name: only its last path component,
// and nothing for "." or "..". A server's name is outside input and must not steer where a
// download lands.   "a/b/c.txt" -> "c.txt", "../../.bashrc" -> ".bashrc", "x/.." -> ""
std::string ProposedLocalName(std::string_view remoteName);

// The file name of a local path without its folder (what an upload stores remotely).
//   "/home/u/index.html" -> "index.html"
std::string FileNameOfPath(std::string_view path);

} // namespace pelio
