// Fuzz target for the reply reader and the reply parsers: any bytes, fed in pieces whose sizes the
// input's first byte chooses, must give replies that keep the reader's limits, and parsers that
// never crash and keep their promises.
#include "ftp/protocol/FtpReply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void Parse(std::string_view text)
{
    Check(pelio::ParsePasvPort(text).value_or(1) != 0);
    Check(pelio::ParseEpsvPort(text).value_or(1) != 0);
    if (const auto path = pelio::ParsePwdPath(text))
        Check(path->size() < text.size());
    pelio::ParseFeatures(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 16;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    Parse(rest);
    pelio::FtpReplyReader reader;
    while (!rest.empty()) {
        std::size_t used = 0;
        const std::string_view input = rest.substr(0, piece);
        const auto state = reader.Feed(input, used);
        Check(used <= input.size());
        rest.remove_prefix(used);
        if (state == pelio::FtpReplyReader::State::Fault)
            break;
        if (state == pelio::FtpReplyReader::State::Complete) {
            const pelio::FtpReply& reply = reader.Reply();
            Check(reply.code >= 100 && reply.code <= 599);
            Check(reply.text.size() <= pelio::kFtpMaxReply);
            Check(pelio::FtpLineCode(reply.LastLine()) == reply.code);
            Parse(reply.text);
            reader.Reset();
        } else {
            Check(used == input.size());
        }
    }
    return 0;
}
