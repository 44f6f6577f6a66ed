// Adding a host key to the user's known_hosts as OpenSSH does: the line is appended (O_APPEND, in
// one write), never the file rewritten, so lines that ssh or ssh-keyscan append meanwhile stay; a
// file made here is 0600, one that is there keeps its mode. A known_hosts that is a link, or not a
// regular file, is left alone.
#pragma once

#include <string>

namespace pelio {

// Appends `entry` (one known_hosts line, without its line end) to `file`, making its folder (0700)
// when missing. False, with `reason`, when it cannot be written.
bool AddKnownHost(const std::string& file, const std::string& entry, std::string& reason);

} // namespace pelio
