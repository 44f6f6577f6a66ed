// Fuzz target for the SFTP reply readers: any bytes, framed and parsed as every reply kind, must
// never be read past their end, and what is read must fit in what was given.
#include "ftp/protocol/SftpPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto length = pelio::SftpFrameLength(bytes))
        Check(*length <= bytes.size() && (*length == 0 || *length >= 5));
    if (const auto reply = pelio::ParseSftpReply(bytes))
        Check(reply->body.size() + 5 == bytes.size());
    if (const auto status = pelio::ParseSftpStatus(bytes))
        Check(status->message.size() <= bytes.size());
    if (const auto names = pelio::ParseSftpNames(bytes)) {
        Check(names->size() * 12 <= bytes.size());
        for (const pelio::SftpName& name : *names)
            Check(pelio::SftpEntry(name).name.size() <= bytes.size());
    }
    if (const auto extensions = pelio::ParseSftpVersion(bytes))
        Check(extensions->size() * 8 <= bytes.size());
    pelio::ParseSftpLimits(bytes);
    return 0;
}
