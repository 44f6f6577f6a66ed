// The items of the settings dialog's timer list 1052 and the Sleep value each one stands for.
// Pure functions, usable without a window.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pelio {

struct SleepItem
{
    const char* text;   // the list item, UTF-8
    std::int32_t sleep; // milliseconds between timed lookups; -1 = none
};

// The seven items in list order: "停止" (-1), "0 秒" (0), "6 秒" ... "60000 秒" (60000000).
std::span<const SleepItem> SleepItems();
// The index of the item whose value is `sleep`; -1 for a value not in the table.
int SleepIndexOf(std::int32_t sleep);
// The value of item `index`; -1 for no selection or an index outside the table.
std::int32_t SleepValueAt(int index);
// The text of the item of its own that a value not in the table gets, after the seven: its
// seconds, written as the others are ("300 秒" for 300000, "12.345 秒" for 12345; the value is a
// DWORD of milliseconds, so -2 is 4294967294).
std::string SleepOwnItemText(std::int32_t sleep);

} // namespace pelio
