/*
 * Turns the tray tooltip's text into a single status line, and formats a time point as local time.
 */
#include "core/StatusLine.h"

#include <ctime>

namespace pelio {

namespace {

constexpr std::string_view kToolTipHead = "Pelio: ";

} // namespace

StatusReport StatusOf(const TrayFacts& facts, const std::string& nextTry)
{
    const TrayState state = DecideTrayState(facts);
    // The tooltip's lines after the program's name, on one line.
    std::string tip = TrayToolTip(facts);
    if (tip.starts_with(kToolTipHead))
        tip.erase(0, kToolTipHead.size());
    StatusReport report{.published = state == TrayState::Published, .line = {}};
    // Each newline becomes "; ", so "A\nB" gives "A; B".
    for (const char c : tip) {
        if (c == '\n')
            report.line += "; ";
        else
            report.line += c;
    }
    if (facts.failing && !nextTry.empty())
        report.line += "; 次の試行: " + TrayLine(nextTry); // the next try
    return report;
}

std::string LocalTimeText(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so the buffer is read only after a nonzero result.
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) ? text : "";
}

} // namespace pelio
