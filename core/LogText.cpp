#include "core/LogText.h"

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

} // namespace

std::string FormatLogLine(const std::tm& when, std::string_view text)
{
    char stamp[96];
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
    row.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            ++i;
        row += line[i] == '\r' || line[i] == '\n' ? ' ' : line[i];
    }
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
