// The FTP client's bounds: the default time-out and the limits on what a server may send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelio {

constexpr std::chrono::milliseconds kFtpDefaultTimeout{30000};
constexpr int kFtpMaxPreliminary = 8;                    // 1xx replies taken before a command's final one
constexpr std::size_t kFtpMaxListLine = 64 * 1024;       // one LIST or MLSD line
constexpr std::size_t kFtpMaxListEntries = 1000000;      // entries of one listing
constexpr std::uint64_t kFtpMaxListBytes = 256ull << 20; // bytes of one listing

} // namespace pelio
