// The program's version as it is shown and sent: the version dialog, --version, and the HTTPS
// source's User-Agent.
#pragma once

#include <string>

namespace pelio {

// The version text, "%d.%d%d" from the major version, the low 8 bits of the minor version and
// the patch version: 1.3.0 gives "1.30".
std::string VersionText(int major, int minor, int patch);

} // namespace pelio
