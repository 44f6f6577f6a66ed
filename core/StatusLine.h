// The program's state in one line, for `pelio status` and the service manager's STATUS=: the
// tray's state and what its tooltip says (the published address, the time of the last publish
// that landed and, while tries fail, the cause of the run of failures), and when the next try
// comes. A pure function of the facts the main window keeps (core/TrayState.h).
#pragma once

#include <chrono>
#include <string>

#include "core/TrayState.h"

namespace pelio {

struct StatusReport
{
    bool published = false; // the tray's state is Published: the page is up
    std::string line;       // e.g. "公開中; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00"
};

// `nextTry` is the local time of the waiting try, empty when none waits.
StatusReport StatusOf(const TrayFacts& facts, const std::string& nextTry);

// `when` as local time, "YYYY-MM-DD HH:MM:SS", as the tooltip shows the last publish.
std::string LocalTimeText(std::chrono::system_clock::time_point when);

} // namespace pelio
