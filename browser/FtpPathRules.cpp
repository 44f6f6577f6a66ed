/*
 * Cuts and joins remote paths and turns sizes and times into text, keeping no state between calls.
 * Both date functions end in FormatDate and differ only in the time zone used to break the time
 * down. ProposedLocalName takes its result from FileNameOfPath and then refuses the dot names.
 */
#include "browser/FtpPathRules.h"

#include <array>
#include <cstdio>

namespace pelio {

std::optional<std::string> UpDirectory(std::string_view dir)
{
    if (!dir.empty() && dir.back() == '/')
        dir.remove_suffix(1);
    const std::size_t slash = dir.rfind('/');
    // "/" is already cut to an empty string above, so no slash is found; the comparison catches
    // "//", which is cut to "/".
    if (slash == std::string_view::npos || dir == "/")
        return std::nullopt;
    // A slash at 0 would leave an empty substring, so the root is written out.
    return slash == 0 ? std::string("/") : std::string(dir.substr(0, slash));
}

std::string JoinRemotePath(std::string_view dir, std::string_view name)
{
    std::string path(dir);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string ExtensionPattern(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    std::string pattern = "*";
    if (dot != std::string_view::npos)
        pattern += name.substr(dot);
    return pattern;
}

std::string SizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kFactor = 1024;
    struct Unit
    {
        std::uint64_t size;
        const char* suffix;
    };
    constexpr std::array<Unit, 4> kUnits{{
        {kFactor * kFactor * kFactor, "GB"},
        {kFactor * kFactor, "MB"},
        {kFactor, "KB"},
        {1, "B"},
    }};
    for (const Unit& unit : kUnits) {
        // The size 1 test lets 0 bytes match the last unit, giving "0B".
        if (bytes >= unit.size || unit.size == 1)
            return std::to_string(bytes / unit.size) + unit.suffix;
    }
    return {};
}

namespace {

std::string FormatDate(const std::tm& parts)
{
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min);
    return text;
}

} // namespace

std::string DateText(std::time_t utc)
{
    std::tm parts{};
    if (!::gmtime_r(&utc, &parts))
        return {};
    return FormatDate(parts);
}

std::string RowDateText(std::time_t modified, bool isUtc)
{
    if (!isUtc)
        return DateText(modified);
    std::tm parts{};
    if (!::localtime_r(&modified, &parts))
        return {};
    return FormatDate(parts);
}

std::string ProposedLocalName(std::string_view remoteName)
{
    std::string name = FileNameOfPath(remoteName);
    if (name == "." || name == "..")
        return {};
    return name;
}

std::string FileNameOfPath(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // A trailing "/" gives an empty name: in "docs/" the slash is at 4 and substr(5) is empty.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace pelio
