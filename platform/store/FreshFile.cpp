/*
 * Picks a random hidden name beside the target and lets open() itself decide whether it is free,
 * so there is no gap between checking a name and taking it.
 */
#include "platform/store/FreshFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>

namespace pelio {

std::optional<FreshFile> CreateFreshFile(const std::string& target, std::string_view tag, int access, mode_t mode)
{
    constexpr int kTries = 16;
    // With 200 bytes of stem, the two dots, 8 digits and third dot bring the name to 211 bytes
    // before the tag.
    constexpr std::size_t kMaxStem = 200;
    try {
        const std::filesystem::path path(target);
        // A bare "a.txt" has no parent path, so its file becomes "./.a.txt.0012ab34.tag".
        const std::string folder = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
        const std::string stem = path.filename().string().substr(0, kMaxStem);
        std::random_device random;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            char number[16];
            std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(random()));
            std::string name = folder + "/." + stem + "." + number + "." + std::string(tag);
            UniqueFd fd(::open(name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.IsOpen())
                return FreshFile{std::move(fd), std::move(name)};
            // Only a taken name is worth another draw.
            if (errno != EEXIST)
                return std::nullopt;
        }
        return std::nullopt; // errno is EEXIST
    } catch (const std::exception&) {
        errno = EIO; // no random source, or no memory for a name
        return std::nullopt;
    }
}

} // namespace pelio
