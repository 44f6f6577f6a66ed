#include "core/LogSafe.h"

namespace pelio {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// "\x1b" for a byte, "\u009b" for a C1 control that UTF-8 encodes.
void AppendEscape(std::string& out, const char* prefix, unsigned char byte)
{
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

// The length of the valid UTF-8 character at the start of `text` (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF); 0 when there is none.
std::size_t Utf8Length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else
        return 0;
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

std::string LogSafe(std::string_view text, LineBreaks breaks, std::size_t maxBytes)
{
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text.substr(i));
        const std::size_t taken = length == 0 ? 1 : length;
        if (i >= maxBytes || taken > maxBytes - i)
            break;
        if (length == 0) {
            AppendEscape(out, "\\x", c); // not UTF-8: a C1 control on its own, or another charset
        } else if (length == 1) {
            const bool lineBreak = c == '\r' || c == '\n';
            if ((c < 0x20 || c == 0x7f) && !(lineBreak && breaks == LineBreaks::Keep))
                AppendEscape(out, "\\x", c);
            else
                out += static_cast<char>(c);
        } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            AppendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1])); // U+0080 to U+009F
        } else {
            out.append(text.substr(i, length));
        }
        i += taken;
    }
    return out;
}

} // namespace pelio
