/*
 * Builds the text forms of log lines: stamped, shown in a row, and exported. Rows and export share
 * WithoutLineEnds, but only rows are flattened and cut; an exported line keeps its full length and
 * its inner line breaks.
 */
#include "core/LogText.h"

#include <algorithm>
#include <cstdio>

namespace pelio {

namespace {

// `line` without the CRs and LFs at its end.
std::string_view WithoutLineEnds(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// Drops a UTF-8 character cut short at the end of `text`: its lead byte and the continuation
// bytes (10xxxxxx) after it, when fewer than the lead byte announces.
void DropIncompleteCharacter(std::string& text)
{
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xc0) == 0x80)
            continue;
        // A three-byte character cut after two bytes is met at back 2 with length 3, so both bytes
        // go; a complete one has back equal to length and stays.
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (back < length)
            text.resize(text.size() - back);
        return;
    }
}

} // namespace

std::string FormatLogLine(const std::tm& when, std::string_view text)
{
    char stamp[96];
    // Six ints of up to 11 characters, six separators and the NUL need 73 bytes, so the buffer
    // holds even odd values.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    std::string line = stamp;
    line.append(text);
    return line;
}

std::string FormatLogLine(std::string_view text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatLogLine(local, text);
}

std::string LogRowText(std::string_view line)
{
    line = WithoutLineEnds(line);
    std::string row;
    row.reserve(std::min(line.size(), kLogRowMaxBytes + kLogRowElision.size()));
    std::size_t i = 0;
    for (; i < line.size() && row.size() < kLogRowMaxBytes; ++i) {
        // Skips to the LF, so that the pair gives one space, not two.
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            ++i;
        row += line[i] == '\r' || line[i] == '\n' ? ' ' : line[i];
    }
    if (i == line.size())
        return row;
    DropIncompleteCharacter(row);
    row.append(kLogRowElision);
    return row;
}

std::string LogExportText(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out.append(WithoutLineEnds(line));
        out += "\r\n";
    }
    return out;
}

} // namespace pelio
