// The template filling as a table of cases: line ends, markers, overlap and double-byte text.
#include "core/TemplateFill.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace pelio;

namespace {

// One template with the text to insert and the complete output expected, line ends included.
struct FillCase
{
    const char* name;
    std::string content;
    std::string address;
    TemplateEncoding encoding;
    std::string expected;
};

// Prints the name alone, because some contents are Shift_JIS bytes that would garble a UTF-8
// terminal.
void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

class FillTemplateTest : public ::testing::TestWithParam<FillCase>
{};

TEST_P(FillTemplateTest, GivesTheTemporaryFile)
{
    const FillCase& c = GetParam();
    EXPECT_EQ(FillTemplate(c.content, c.address, c.encoding), c.expected);
}

// B searches byte by byte; S walks over double-byte characters as a whole.
const auto B = TemplateEncoding::Bytes;
const auto S = TemplateEncoding::ShiftJis;

// Every line ends in CR LF and one more CR LF closes the output, so an empty template gives just
// "\r\n". Markers of five signs are taken from the left without overlap: six signs leave one, ten
// make two. In "\x81######" under S the lead byte takes the first sign with it, so the marker is
// the five after it. One Shift_JIS text is split into two literals before "192", since a hex
// escape takes in all hex digits that follow and would swallow the address.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillTemplateTest,
    ::testing::Values(
        FillCase{"TwoLinesWithMarkers", "IP=#####\n#####\n", "192.0.2.7", B, "IP=192.0.2.7\r\n192.0.2.7\r\n\r\n"},
        FillCase{"LastLineWithoutLf", "A\nB", "x", B, "A\r\nB\r\n\r\n"},
        FillCase{"LastLineWithLf", "A\nB\n", "x", B, "A\r\nB\r\n\r\n"}, FillCase{"EmptyTemplate", "", "x", B, "\r\n"},
        FillCase{"CrLfBecomesOneLineEnd", "A\r\nB\r\n", "x", B, "A\r\nB\r\n\r\n"},
        FillCase{"LoneCrStays", "A\rB\n", "x", B, "A\rB\r\n\r\n"},
        FillCase{"CrCrLfKeepsOneCr", "A\r\r\n", "x", B, "A\r\r\n\r\n"},
        FillCase{"SixSignsLeaveOne", "######", "1.2.3.4", B, "1.2.3.4#\r\n\r\n"},
        FillCase{"TenSignsAreTwoMarkers", "##########", "ip", B, "ipip\r\n\r\n"},
        FillCase{"FourSignsStay", "####", "ip", B, "####\r\n\r\n"},
        FillCase{"InsertedTextNotSearchedAgain", "#####", "#####", B, "#####\r\n\r\n"},
        FillCase{"AddressEndingInSignsNotJoined", "#####", "a###", B, "a###\r\n\r\n"},
        FillCase{"MarkerBrokenByLineEnd", "###\n##\n", "ip", B, "###\r\n##\r\n\r\n"},
        FillCase{"EmptyAddressRemovesMarkers", "<#####>", "", B, "<>\r\n\r\n"},
        FillCase{"JapaneseUtf8AroundMarker", "現在のIPは#####です", "192.0.2.7", B, "現在のIPは192.0.2.7です\r\n\r\n"},
        FillCase{"ShiftJisTextAroundMarker", "\x8c\xbb\x8d\xdd#####\x82\xc5\x82\xb7", "192.0.2.7", S,
                 "\x8c\xbb\x8d\xdd"
                 "192.0.2.7\x82\xc5\x82\xb7\r\n\r\n"},
        // A lead byte takes the next byte with it, so no match starts on a second byte.
        FillCase{"ShiftJisNoMatchOnSecondByte", "\x81######", "ip", S, "\x81#ip\r\n\r\n"},
        FillCase{"BytesMatchRightAfterHighByte", "\x81#####", "ip", B, "\x81ip\r\n\r\n"},
        FillCase{"ShiftJisLeadByteAtLineEnd", "#####\x81", "ip", S, "ip\x81\r\n\r\n"}),
    [](const ::testing::TestParamInfo<FillCase>& row) { return std::string(row.param.name); });

// Tests both edges of the two ranges, 0x81 to 0x9F and 0xE0 to 0xFC. A byte wrongly taken as a
// lead byte would hide the sign after it from the marker search; one missed would let a match
// start inside a character.
TEST(TemplateFillTest, ShiftJisLeadBytesAreThoseOfCp932)
{
    EXPECT_FALSE(IsShiftJisLeadByte(0x80));
    EXPECT_TRUE(IsShiftJisLeadByte(0x81));
    EXPECT_TRUE(IsShiftJisLeadByte(0x9F));
    EXPECT_FALSE(IsShiftJisLeadByte(0xA0)); // half-width katakana are single bytes
    EXPECT_FALSE(IsShiftJisLeadByte(0xDF));
    EXPECT_TRUE(IsShiftJisLeadByte(0xE0));
    EXPECT_TRUE(IsShiftJisLeadByte(0xFC));
    EXPECT_FALSE(IsShiftJisLeadByte(0xFD));
    EXPECT_FALSE(IsShiftJisLeadByte('#'));
}

TEST(TemplateFillTest, UnicodeAndPlainLocalesSearchBytes)
{
    // setlocale returns null where this locale is not installed; the check is then left out, not
    // failed.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        EXPECT_EQ(TemplateEncodingForLocale(), TemplateEncoding::Bytes);
    }
    // Serves as the second case and also leaves the process in the "C" locale, as the setting is
    // global and would otherwise carry over into later tests.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(TemplateEncodingForLocale(), TemplateEncoding::Bytes);
}

} // namespace
