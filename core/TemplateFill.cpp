#include "core/TemplateFill.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <langinfo.h>

namespace pelio {

TemplateEncoding TemplateEncodingForLocale()
{
    std::string codeset = nl_langinfo(CODESET);
    std::transform(codeset.begin(), codeset.end(), codeset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    constexpr std::array<std::string_view, 5> kShiftJisNames = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932",
                                                                "WINDOWS-31J"};
    return std::find(kShiftJisNames.begin(), kShiftJisNames.end(), codeset) != kShiftJisNames.end()
               ? TemplateEncoding::ShiftJis
               : TemplateEncoding::Bytes;
}

bool IsShiftJisLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

std::string FillTemplateLine(std::string_view line, std::string_view address, TemplateEncoding encoding)
{
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.compare(i, kAddressMarker.size(), kAddressMarker) == 0) {
            out.append(address);
            i += kAddressMarker.size();
            continue;
        }
        // A lead byte and its second byte are copied together, so no match starts between them.
        const std::size_t step = encoding == TemplateEncoding::ShiftJis &&
                                         IsShiftJisLeadByte(static_cast<unsigned char>(line[i])) && i + 1 < line.size()
                                     ? 2
                                     : 1;
        out.append(line.substr(i, step));
        i += step;
    }
    return out;
}

std::string FillTemplate(std::string_view content, std::string_view address, TemplateEncoding encoding)
{
    std::string out;
    out.reserve(content.size() + 2);
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = content.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        std::size_t end = lf;
        if (end > start && content[end - 1] == '\r')
            --end;
        out += FillTemplateLine(content.substr(start, end - start), address, encoding);
        out += "\r\n";
        start = lf + 1;
    }
    // The last read: the rest of a last line without LF, then the read that meets the end of the
    // file (an empty line), or only that read when the template ended in LF.
    if (start < content.size()) {
        out += FillTemplateLine(content.substr(start), address, encoding);
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

} // namespace pelio
