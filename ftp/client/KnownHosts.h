// Adding a host key to the user's known_hosts as OpenSSH does: the file is written fresh under a
// temporary name beside it (mkstemp, 0600), the old lines first, then renamed over the old one;
// a known_hosts that is a link, or not a regular file, or over kMaxKnownHostsSize, is left alone.
#pragma once

#include <cstdint>
#include <string>

namespace pelio {

inline constexpr std::uint64_t kMaxKnownHostsSize = 16 * 1024 * 1024;

// Appends `entry` (one known_hosts line, without its line end) to `file`, making its folder (0700)
// when missing. False, with `reason`, when it cannot be written.
bool AddKnownHost(const std::string& file, const std::string& entry, std::string& reason);

} // namespace pelio
