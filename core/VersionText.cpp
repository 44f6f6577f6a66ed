/*
 * Builds the version text in a fixed stack buffer and returns a copy.
 */
#include "core/VersionText.h"

#include <cstdio>

namespace pelio {

std::string VersionText(int major, int minor, int patch)
{
    // The longest result takes 27 bytes: 11 + 1 + 3 + 11 characters and the NUL.
    char text[40];
    std::snprintf(text, sizeof text, "%d.%d%d", major, minor & 0xFF, patch);
    return text;
}

} // namespace pelio
