// The message log's text forms, apart from the list widget: the time-stamped line, the 200-line
// rule and the export file. Pure functions, used by CPelioDlg (AddLog, OnWriteLog).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace pelio {

// The list holds at most this many lines; adding one more to a fuller list empties it first.
inline constexpr std::size_t kLogLineLimit = 200;
// The notice put in an emptied list, without time stamp ("the messages exceeded 200 lines and
// were deleted").
inline constexpr std::string_view kLogClearedNotice = "メッセージが200行を超えましたので削除しました。";

// "%04d-%02d-%02d %02d:%02d:%02d %s" from the local time `when` and the message text.
std::string FormatLogLine(const std::tm& when, std::string_view text);
// The same with the current local time.
std::string FormatLogLine(std::string_view text);

// True when a list of `lines` lines must be emptied before the next line goes in.
inline bool LogNeedsClearing(std::size_t lines)
{
    return lines > kLogLineLimit;
}

// The most bytes of a line a row shows: a row of megabytes (a long path in a setting) would cost
// seconds and hundreds of megabytes to lay out and draw. The row's own bytes stay whole.
inline constexpr std::size_t kLogRowMaxBytes = 4096;
// What stands for the rest of a row cut at kLogRowMaxBytes.
inline constexpr std::string_view kLogRowElision = "…";

// The text a log row shows: each line break inside (CR LF, CR or LF) becomes one space, those at
// the end go, so a server reply shows on one line. Bytes are kept otherwise, up to
// kLogRowMaxBytes of the row; a longer one is cut there (never inside a UTF-8 character) and ends
// in kLogRowElision.
std::string LogRowText(std::string_view line);

// The export file: the lines in the order given (the list's, newest first), each with every CR
// and LF at its end removed and followed by exactly one CR LF. No lines give an empty file.
std::string LogExportText(const std::vector<std::string>& lines);

} // namespace pelio
