/*
 * Translates between a row of the timer list and its Sleep value through one constant table, whose
 * order is the list's order: 6000 gives index 2, and index 2 gives 6000 back.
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
    return 0;
}

std::int32_t SleepValueAt(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kSleepItems)))
        return -1;
    return kSleepItems[index].sleep;
}

} // namespace pelio
