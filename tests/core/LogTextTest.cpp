// The log's text forms: the time stamp and the export file.
#include "core/LogText.h"

#include <gtest/gtest.h>

using namespace pelio;

namespace {

TEST(LogTextTest, LineCarriesZeroPaddedLocalTimeAndTheText)
{
    // tm_year counts from 1900 and tm_mon from 0, so month 4 must come out as "05". The braces
    // zero the fields not set here.
    std::tm when{};
    when.tm_year = 2005 - 1900;
    when.tm_mon = 4;
    when.tm_mday = 6;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    EXPECT_EQ(FormatLogLine(when, "Msg: テスト"), "2005-05-06 09:05:03 Msg: テスト");
    // A two-digit hour gets no padding, and an empty text still leaves the space after the time.
    when.tm_hour = 23;
    EXPECT_EQ(FormatLogLine(when, ""), "2005-05-06 23:05:03 ");
}

TEST(LogTextTest, ExportEndsEveryLineInExactlyOneCrLf)
{
    // No lines give an empty file, whereas one empty line, as in the last check, gives a CR LF of
    // its own.
    EXPECT_EQ(LogExportText({}), "");
    EXPECT_EQ(LogExportText({"new", "reply\r\n", "old\n\r\n", "bare\r"}), "new\r\nreply\r\nold\r\nbare\r\n");
    EXPECT_EQ(LogExportText({"", "in\r\nside"}), "\r\nin\r\nside\r\n"); // only line ends at the end go
}

TEST(LogTextTest, RowShowsLineBreaksAsSpacesAndDropsThoseAtTheEnd)
{
    // CR LF together becomes one space, a lone CR or LF one each. Breaks at the end vanish first,
    // so "\r\n" gives an empty row rather than a space.
    const std::pair<std::string, std::string> rows[] = {
        {"Msg: 250 ok\r\n", "Msg: 250 ok"},
        {"Err: 530-first\r\n530 second\r\n", "Err: 530-first 530 second"},
        {"a\rb\nc\n\rd", "a b c  d"}, // LF CR is two breaks
        {"\r\n", ""},
        {"plain", "plain"},
        {"sjis \x83\x65\x83\x58\x83\x67\r\n", "sjis \x83\x65\x83\x58\x83\x67"}, // bytes kept
    };
    for (const auto& [line, row] : rows)
        EXPECT_EQ(LogRowText(line), row) << line;
}

// The limit counts bytes of the shown text, and the elision is added on top of it. With limit - 2
// letters a three-byte kana would end at limit + 1, so it is dropped whole; with limit - 3 it ends
// exactly at the limit and stays. The row may then end before the limit, but it does not end in
// half a character.
TEST(LogTextTest, LongRowIsCutWithAnElisionNeverInsideACharacter)
{
    const std::size_t limit = kLogRowMaxBytes;
    const std::string e(kLogRowElision);
    const std::string kana = "あ"; // three bytes in UTF-8
    const std::pair<std::string, std::string> rows[] = {
        {std::string(limit, 'a'), std::string(limit, 'a')},
        {std::string(limit, 'a') + "\r\n", std::string(limit, 'a')}, // the line end is not shown anyway
        {std::string(limit + 1, 'a'), std::string(limit, 'a') + e},
        {std::string(10 << 20, 'a'), std::string(limit, 'a') + e},
        {std::string(limit - 2, 'a') + "\r\nb", std::string(limit - 2, 'a') + " b"}, // CR LF shows as one byte
        {std::string(limit - 1, 'a') + kana, std::string(limit - 1, 'a') + e},
        {std::string(limit - 2, 'a') + kana + "b", std::string(limit - 2, 'a') + e},
        {std::string(limit - 3, 'a') + kana + "b", std::string(limit - 3, 'a') + kana + e},
        {std::string(limit - 1, 'a') + "\xc3\xa9", std::string(limit - 1, 'a') + e},
        {std::string(limit - 2, 'a') + "\xf0\x9f\x98\x80", std::string(limit - 2, 'a') + e},
    };
    for (const auto& [line, row] : rows) {
        // The size identifies the row, as one of the texts is 10 MiB long.
        SCOPED_TRACE(line.size());
        const std::string got = LogRowText(line);
        // Compared first so that a wrong cut shows as two numbers beside the long texts.
        EXPECT_EQ(got.size(), row.size());
        EXPECT_EQ(got, row);
    }
}

// The limit itself is still allowed: 200 lines stay, the 201st calls for clearing.
TEST(LogTextTest, ListIsClearedOnlyPastTwoHundredLines)
{
    EXPECT_FALSE(LogNeedsClearing(0));
    EXPECT_FALSE(LogNeedsClearing(200));
    EXPECT_TRUE(LogNeedsClearing(201));
}

} // namespace
