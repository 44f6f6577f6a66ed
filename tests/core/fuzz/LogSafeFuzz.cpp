// Fuzz target for the text cleaner: whatever the bytes, and wherever the input's first byte puts
// the cut, the clean text is valid UTF-8 without a control character (but CR and LF where they
// are kept), a second cleaning leaves it as it is, and valid UTF-8 without controls passes whole.
#include "core/LogSafe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Decodes `text` as strict UTF-8 (RFC 3629); false at the first malformed character. Every code
// point goes to `each`.
template <class Each> bool DecodeUtf8(std::string_view text, Each each)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xe0) == 0xc0 ? 2
                             : (lead & 0xf0) == 0xe0 ? 3
                             : (lead & 0xf8) == 0xf0 ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        each(point);
        i += length;
    }
    return true;
}

bool IsControl(std::uint32_t point)
{
    return point < 0x20 || point == 0x7f || (point >= 0x80 && point <= 0x9f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t maxBytes = data[0] == 0xff ? std::string_view::npos : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const pelio::LineBreaks breaks : {pelio::LineBreaks::Keep, pelio::LineBreaks::Escape}) {
        const bool keep = breaks == pelio::LineBreaks::Keep;
        const std::string clean = pelio::LogSafe(text, breaks, maxBytes);
        Check(DecodeUtf8(clean, [&](std::uint32_t point) {
            Check(!IsControl(point) || (keep && (point == '\r' || point == '\n')));
        }));
        Check(pelio::LogSafe(clean, breaks) == clean);
        Check(clean.size() <= 6 * std::min(text.size(), maxBytes)); // "\u009b" for 2 bytes at most
        bool plain = true;
        if (DecodeUtf8(text,
                       [&](std::uint32_t point) {
                           plain = plain && (!IsControl(point) || (keep && (point == '\r' || point == '\n')));
                       }) &&
            plain && text.size() <= maxBytes)
            Check(clean == text);
    }
    return 0;
}
