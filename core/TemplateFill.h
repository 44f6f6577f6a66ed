// Filling the online template: every "#####" of a line is replaced by the published address.
//
// Pure functions on byte strings, used by CPelioDlg::OnWwwOpen. A line is searched from left to
// right; after a replacement the search goes on behind the replaced marker, so the inserted text
// is never searched again and markers never overlap ("######" gives the address and one "#").
// In a Shift_JIS (CP932) text a match never starts on the second byte of a double-byte
// character; in UTF-8 or single-byte texts a plain byte search is already safe.
#pragma once

#include <string>
#include <string_view>

namespace pelio {

inline constexpr std::string_view kAddressMarker = "#####";

enum class TemplateEncoding
{
    Bytes,    // UTF-8 or a single-byte code page: no byte of a character can start a false match
    ShiftJis, // CP932: lead bytes 0x81-0x9F and 0xE0-0xFC take the next byte with them
};

// The encoding of the current C locale's code page (LC_CTYPE): ShiftJis for SHIFT_JIS, SJIS,
// CP932 and WINDOWS-31J, Bytes otherwise.
TemplateEncoding TemplateEncodingForLocale();

// True for a Shift_JIS lead byte.
bool IsShiftJisLeadByte(unsigned char byte);

// One line without its line end, every marker replaced by `address`.
std::string FillTemplateLine(std::string_view line, std::string_view address,
                             TemplateEncoding encoding = TemplateEncoding::Bytes);

// The whole temporary file made from the template's bytes: the template read line by line (a line
// ends at LF; a CR directly before it goes with it), each line filled and written with CR LF, and
// one more CR LF for the read that meets the end of the file. So "A\nB\n" and "A\nB" both give
// "A\r\nB\r\n\r\n", and an empty template gives "\r\n".
std::string FillTemplate(std::string_view content, std::string_view address,
                         TemplateEncoding encoding = TemplateEncoding::Bytes);

} // namespace pelio
