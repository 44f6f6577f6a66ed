// Fuzz target for the listing parser: any bytes, read as LIST and as MLSD text, must give entries
// that keep the parser's promises, and never crash.
#include "ftp/protocol/FtpListParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::int64_t now = 1700000000; // 2023-11-14
    for (const bool mlsd : {false, true}) {
        for (const pelio::FtpEntry& entry : pelio::ParseListing(text, mlsd, now)) {
            // names come from one line: never empty, never holding a line end
            if (entry.name.empty() || entry.name.find_first_of("\r\n") != std::string::npos)
                std::abort();
            if (entry.IsDots() && !entry.isDirectory)
                std::abort();
        }
    }
    return 0;
}
