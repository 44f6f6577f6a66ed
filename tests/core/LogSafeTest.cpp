// The one cleaner of outside text: a table of what peers send and what a person then reads.
#include "core/LogSafe.h"

#include <gtest/gtest.h>

using namespace pelio;
using namespace std::string_literals;

namespace {

// Runs a table of raw peer text through LogSafe, once keeping line breaks and once escaping them,
// and checks that cleaning the result again changes nothing. The rows cover terminal sequences, C1
// controls, malformed UTF-8 and ordinary text that must come through unchanged. A separate test
// covers the byte limit, which the table leaves at its default.
struct SafeCase
{
    const char* name;
    std::string text;
    std::string kept;    // LineBreaks::Keep
    std::string escaped; // LineBreaks::Escape
};

// GoogleTest finds this overload by argument lookup, so a failing row is shown by its name and not
// as a dump of its bytes.
void PrintTo(const SafeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogSafeTable : public ::testing::TestWithParam<SafeCase>
{};

TEST_P(LogSafeTable, ControlsBecomeVisibleAndUtf8PassesUnchanged)
{
    const SafeCase& c = GetParam();
    // No mode is passed, so this also pins LineBreaks::Keep as the default. With another default,
    // the LineBreaks row would fail here.
    EXPECT_EQ(LogSafe(c.text), c.kept);
    EXPECT_EQ(LogSafe(c.text, LineBreaks::Escape), c.escaped);
    // clean text stays as it is: a second cleaning, anywhere further on, changes nothing
    EXPECT_EQ(LogSafe(c.kept), c.kept);
    EXPECT_EQ(LogSafe(c.escaped, LineBreaks::Escape), c.escaped);
}

// Some literals are split because a \x escape takes every hex digit after it: "\x9B2J" would read
// the 2 as part of the escape. The s suffix keeps the text after the embedded NUL. The row names
// become test names unchanged, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, LogSafeTable,
    ::testing::Values(
        SafeCase{"PlainAscii", "220 mail.example ESMTP", "220 mail.example ESMTP", "220 mail.example ESMTP"},
        SafeCase{"Japanese", "Err: 接続できませんでした。", "Err: 接続できませんでした。",
                 "Err: 接続できませんでした。"},
        SafeCase{"FourByteCharacter", "ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
        SafeCase{"NoBreakSpaceIsNoControl",
                 "a\xC2\xA0"
                 "b",
                 "a\xC2\xA0"
                 "b",
                 "a\xC2\xA0"
                 "b"},
        SafeCase{"TitleSequence", "220 \x1B]2;owned\x07 ok", "220 \\x1b]2;owned\\x07 ok", "220 \\x1b]2;owned\\x07 ok"},
        SafeCase{"ClearScreen", "250 \x1B[2J\x1B[H", "250 \\x1b[2J\\x1b[H", "250 \\x1b[2J\\x1b[H"},
        SafeCase{"TabNulAndDelete", "a\tb\0c\x7F"s, "a\\x09b\\x00c\\x7f", "a\\x09b\\x00c\\x7f"},
        SafeCase{"LineBreaks", "550 one\r\n550 two\n\r", "550 one\r\n550 two\n\r",
                 "550 one\\x0d\\x0a550 two\\x0a\\x0d"},
        SafeCase{"C1ControlOnItsOwn",
                 "a\x9B"
                 "2J",
                 "a\\x9b2J", "a\\x9b2J"},
        SafeCase{"C1ControlInUtf8",
                 "a\xC2\x9B"
                 "2J \xC2\x85 \xC2\x80",
                 "a\\u009b2J \\u0085 \\u0080", "a\\u009b2J \\u0085 \\u0080"},
        SafeCase{"ShiftJisBytes", "\x83\x8D\x83O", "\\x83\\x8d\\x83O", "\\x83\\x8d\\x83O"},
        SafeCase{"OverlongEscape", "\xC0\x9B", "\\xc0\\x9b", "\\xc0\\x9b"},
        SafeCase{"Surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        SafeCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        SafeCase{"CharacterCutShort", "\xE3\x81", "\\xe3\\x81", "\\xe3\\x81"},
        SafeCase{"BackslashStays", "C:\\x1b\\u009b", "C:\\x1b\\u009b", "C:\\x1b\\u009b"},
        SafeCase{"Empty", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The limit counts bytes of input, not of output: with a limit of 1, the escape byte is read alone
// and still gives the four characters \x1b.
TEST(LogSafeTest, AtMostMaxBytesAreReadCutAtACharactersStart)
{
    EXPECT_EQ(LogSafe("abcdef", LineBreaks::Keep, 3), "abc");
    EXPECT_EQ(LogSafe("あい", LineBreaks::Keep, 4), "あ"); // the second character would need 6
    EXPECT_EQ(LogSafe("\x1B[2J", LineBreaks::Escape, 1), "\\x1b");
    EXPECT_EQ(LogSafe("302 Found\r\nX: y", LineBreaks::Escape, 100), "302 Found\\x0d\\x0aX: y");
    EXPECT_EQ(LogSafe("abc", LineBreaks::Keep, 0), "");
}

} // namespace
