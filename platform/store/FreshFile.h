// The one way a temporary file is made: a new file beside its target under a name of its own, so
// that nothing already there, file or link, is ever opened or written through.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/UniqueFd.h"

namespace pelio {

struct FreshFile
{
    UniqueFd fd;
    std::string path;
};

// A new file in the folder of `target` named "." + the target's name (its first 200 bytes, so
// that the name stays within a file name's limit) + "." + 8 random hex digits + "." + `tag`,
// opened with O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, `access` (O_WRONLY or O_RDWR) and
// `mode`. A name that exists is replaced by another, 16 times at most. Nothing on failure, with
// errno saying why (EEXIST after 16 names taken, EIO without a random source).
std::optional<FreshFile> CreateFreshFile(const std::string& target, std::string_view tag, int access, mode_t mode);

} // namespace pelio
