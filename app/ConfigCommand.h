// `pelio config`: the settings read and written without a window, through the store module and
// its busy wait, as the program's own load and save.
//
// show prints the fourteen settings as "Name=value" lines, get one value, set stores one value
// after checking it (app/SettingValueText.h) and asks a running copy to take it over. The
// password is never printed and never taken from the command line: set Password reads one line
// of standard input (without echo on a terminal) and stores it encrypted, as the settings dialog
// does. Status 0 when done; 2 for a bad name or value (nothing changed); 1 when the store could
// not be read or written.
#pragma once

#include <cstdio>

#include "app/CommandLine.h"

namespace pelio {

int RunConfigCommand(const CommandLine& line, int inFd, std::FILE* out, std::FILE* err);

} // namespace pelio
