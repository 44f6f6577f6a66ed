/*
 * Maps positions in the timer list to intervals in milliseconds and back, and words a label for a
 * value outside the table.
 */
#include "SleepItems.h"

namespace pelio {

namespace {

constexpr SleepItem kSleepItems[] = {
    {"停止", -1}, // stop: no timed lookups
    {"0 秒", 0},  {"6 秒", 6000}, {"60 秒", 60000}, {"600 秒", 600000}, {"6000 秒", 6000000}, {"60000 秒", 60000000},
};

} // namespace

std::span<const SleepItem> SleepItems()
{
    return kSleepItems;
}

int SleepIndexOf(std::int32_t sleep)
{
    for (std::size_t i = 0; i < std::size(kSleepItems); ++i) {
        if (kSleepItems[i].sleep == sleep)
            return static_cast<int>(i);
    }
    return -1;
}

std::int32_t SleepValueAt(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kSleepItems)))
        return -1;
    return kSleepItems[index].sleep;
}

std::string SleepOwnItemText(std::int32_t sleep)
{
    // Negative values wrap: -2 becomes 4294967294 and reads "4294967.294 秒".
    const auto ms = static_cast<std::uint32_t>(sleep);
    std::string text = std::to_string(ms / 1000);
    if (const std::uint32_t rest = ms % 1000; rest != 0) {
        // Adding 1000 keeps leading zeros: 6050 leaves 50, 1050 gives "050", trimmed to "05", so
        // the text is "6.05 秒".
        std::string fraction = std::to_string(1000 + rest).substr(1); // three digits
        while (fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text + " 秒";
}

} // namespace pelio
