// Crash hygiene: the program holds the FTP password in clear, so no core dump of it may ever be
// written. main() calls DisableCoreDumps() first thing, before any setting is read.
#pragma once

namespace pelio {

// Sets the core file limit to 0 (soft and hard) and marks the process not dumpable, which also
// keeps other processes of the same user from reading its memory. Failures are passed over.
void DisableCoreDumps();

} // namespace pelio
