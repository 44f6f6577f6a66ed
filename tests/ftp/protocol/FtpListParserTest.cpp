/*
 * Checks the FTP listing parsers by feeding them literal server text and comparing the resulting
 * FtpEntry values. Single lines sit in tables of Row values, and one parameterized test sends each
 * to the MLSD or the LIST parser and compares name, size, time and kind. The later tests cover
 * what that table leaves out: whether a time is UTC, the access bits, splitting a whole listing,
 * and picking one file out of an MLST or STAT reply. The current time is passed in as an argument,
 * so expected years do not depend on the day the tests run.
 */
#include "ftp/protocol/FtpListParser.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace pelio;

namespace {

// timegm reads the fields as UTC, so expected values are the same whatever time zone the test
// machine uses; mktime would shift them. struct tm counts years from 1900 and months from 0, so
// Utc(2005, 5, 6) stores 105 and 4.
std::int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(timegm(&tm));
}

// The braces fill FtpEntry by position (name, size, modified, isDirectory, then isLink), so these
// three helpers depend on the order of its fields.
FtpEntry File(std::string name, std::uint64_t size, std::int64_t t)
{
    return FtpEntry{std::move(name), size, t, false};
}
FtpEntry Dir(std::string name, std::uint64_t size, std::int64_t t)
{
    return FtpEntry{std::move(name), size, t, true};
}
// A link is expected with isDirectory false, whatever it points to.
FtpEntry Link(std::string name, std::uint64_t size, std::int64_t t)
{
    return FtpEntry{std::move(name), size, t, false, true};
}

struct Row
{
    const char* line;
    bool mlsd;
    // Reference time for LIST dates that carry no year. MLSD rows pass 0 because their parser
    // takes no clock.
    std::int64_t now;
    // std::nullopt means the parser must refuse the line, not return a partly filled entry.
    std::optional<FtpEntry> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Row. A failing case then shows its listing line instead of a dump of the struct's bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << '"' << row.line << '"';
}

const std::int64_t kAug2005 = Utc(2005, 8, 1, 12);
// February 29 without a year, seen from here, has to resolve to 2024: 2025 has no such day, and
// its February is still ahead.
const std::int64_t kJan2025 = Utc(2025, 1, 10);

class ListingLine : public ::testing::TestWithParam<Row>
{};

TEST_P(ListingLine, ParsesAsExpected)
{
    const Row& row = GetParam();
    // The format comes from the row's flag and is not detected from the text.
    const std::optional<FtpEntry> entry = row.mlsd ? ParseMlsdLine(row.line) : ParseListLine(row.line, row.now);
    // Has to be an ASSERT: once both sides agree, a present entry guarantees that row.expected can
    // be dereferenced below. Rows that expect a refusal are finished here.
    ASSERT_EQ(entry.has_value(), row.expected.has_value());
    if (entry) {
        EXPECT_EQ(entry->name, row.expected->name);
        EXPECT_EQ(entry->size, row.expected->size);
        EXPECT_EQ(entry->modified, row.expected->modified);
        EXPECT_EQ(entry->isDirectory, row.expected->isDirectory);
        EXPECT_EQ(entry->isLink, row.expected->isLink);
    }
}

// With the clock at noon on 1 August 2005, "May 6" is 2005 but "Dec 31" is 2004, since the 2005
// one would be months ahead. "Aug 1 20:00" is eight hours ahead and still stays in 2005, so a
// small lead is tolerated. Only one blank separates date and name, hence the name " leading
// blank"; " -> target" is cut from a link's name. The group column may be absent. 5368709120 needs
// more than 32 bits, while a size beyond 64 bits refuses the line.
INSTANTIATE_TEST_SUITE_P(Unix, ListingLine,
                         ::testing::Values(
                             // a recent date without a year falls in the last twelve months
                             Row{"-rw-r--r--   1 owner    group        1234 May  6 23:14 report.txt", false, kAug2005,
                                 File("report.txt", 1234, Utc(2005, 5, 6, 23, 14))},
                             Row{"-rw-r--r--   1 owner    group          10 Dec 31 23:59 old.txt", false, kAug2005,
                                 File("old.txt", 10, Utc(2004, 12, 31, 23, 59))},
                             Row{"-rw-r--r--   1 owner    group          10 Aug  1 20:00 tonight.txt", false, kAug2005,
                                 File("tonight.txt", 10, Utc(2005, 8, 1, 20, 0))},
                             Row{"-rw-r--r--   1 owner    group           1 Feb 29 12:00 leap", false, kJan2025,
                                 File("leap", 1, Utc(2024, 2, 29, 12))},
                             Row{"drwxr-xr-x   2 user     group        4096 Jan  1  2020 My Documents", false, kAug2005,
                                 Dir("My Documents", 4096, Utc(2020, 1, 1))},
                             Row{"lrwxrwxrwx   1 root     root            7 Mar 15  2019 link -> target", false,
                                 kAug2005, Link("link", 7, Utc(2019, 3, 15))},
                             Row{"-rw-r--r--   1 1001     1001   5368709120 Feb  3  2021 big.iso", false, kAug2005,
                                 File("big.iso", 5368709120ull, Utc(2021, 2, 3))},
                             Row{"-rw-r--r--   1 ftp      ftp            12 Jun  9  2010  leading blank", false,
                                 kAug2005, File(" leading blank", 12, Utc(2010, 6, 9))},
                             Row{"drwxr-xr-x   3 owner    4096 Jun 30  2010 nogroup", false, kAug2005,
                                 Dir("nogroup", 4096, Utc(2010, 6, 30))},
                             Row{"-rw-r--r--+  1 user     group          10 Jan  1  2020 acl.txt", false, kAug2005,
                                 File("acl.txt", 10, Utc(2020, 1, 1))},
                             Row{"-rw-r--r--   1 user     group         100 Jan  1  2020 日本語 ファイル.txt", false,
                                 kAug2005, File("日本語 ファイル.txt", 100, Utc(2020, 1, 1))},
                             Row{"drwxr-xr-x   2 user     group        4096 Jan  1  2020 .", false, kAug2005,
                                 Dir(".", 4096, Utc(2020, 1, 1))},
                             Row{"-rw-r--r--   1 root     root            6 Dec 20 04:57 a.txt", false,
                                 Utc(2023, 12, 21), File("a.txt", 6, Utc(2023, 12, 20, 4, 57))},
                             Row{"total 12", false, kAug2005, std::nullopt}, Row{"", false, kAug2005, std::nullopt},
                             Row{"hello world", false, kAug2005, std::nullopt},
                             Row{"-rw-r--r--   1 user group notasize Jan  1  2020 x", false, kAug2005, std::nullopt},
                             Row{"-rw-r--r--   1 user group 10 Jan 32  2020 x", false, kAug2005, std::nullopt},
                             Row{"-rw-r--r--   1 user group 10 Jan  1  2020", false, kAug2005, std::nullopt},
                             Row{"-rw-r--r--   1 user group 99999999999999999999 Jan  1  2020 huge", false, kAug2005,
                                 std::nullopt}));

// Dates are month-day-year, and two-digit years land in either century: 99 gives 1999, 05 gives
// 2005. 12:00AM is hour 0 and 11:14PM is 23:14; without a suffix the hour is on the 24-hour clock,
// so 13:45 is valid but 13:00PM is not. A <DIR> entry has size 0.
INSTANTIATE_TEST_SUITE_P(
    Dos, ListingLine,
    ::testing::Values(Row{"05-06-05  11:14PM       <DIR>          Program Files", false, kAug2005,
                          Dir("Program Files", 0, Utc(2005, 5, 6, 23, 14))},
                      Row{"12-31-99  12:00AM                 1024 old.bin", false, kAug2005,
                          File("old.bin", 1024, Utc(1999, 12, 31, 0, 0))},
                      Row{"01-02-2020  03:04PM           123456 report 2020.doc", false, kAug2005,
                          File("report 2020.doc", 123456, Utc(2020, 1, 2, 15, 4))},
                      Row{"07-04-21  13:45                   42 twentyfour.txt", false, kAug2005,
                          File("twentyfour.txt", 42, Utc(2021, 7, 4, 13, 45))},
                      Row{"13-01-20  01:00PM                    1 badmonth", false, kAug2005, std::nullopt},
                      Row{"01-01-20  13:00PM                    1 badhour", false, kAug2005, std::nullopt},
                      Row{"01-01-20  01:00PM       <DIR>", false, kAug2005, std::nullopt}));

// The first blank ends the facts and the rest is the name, so "semi;colon name" survives whole.
// Fact names match in any case, and sizd serves as a directory's size. cdir and pdir become "."
// and ".." whatever path they carry. Fractions of a second are dropped. A missing size or modify
// gives 0, but a malformed one refuses the whole line, as does a missing type.
INSTANTIATE_TEST_SUITE_P(
    Mlsd, ListingLine,
    ::testing::Values(Row{"type=file;size=1234;modify=20050506231459; report.txt", true, 0,
                          File("report.txt", 1234, Utc(2005, 5, 6, 23, 14, 59))},
                      Row{"type=dir;sizd=4096;modify=20050506231459.123;perm=el; docs", true, 0,
                          Dir("docs", 4096, Utc(2005, 5, 6, 23, 14, 59))},
                      Row{"type=cdir;modify=20050506231459; /home/user", true, 0,
                          Dir(".", 0, Utc(2005, 5, 6, 23, 14, 59))},
                      Row{"type=pdir;modify=20050506231459; /home", true, 0, Dir("..", 0, Utc(2005, 5, 6, 23, 14, 59))},
                      Row{"Type=File;Size=5;Modify=20200101000000; with space.txt", true, 0,
                          File("with space.txt", 5, Utc(2020, 1, 1))},
                      Row{"type=file;size=1; semi;colon name", true, 0, File("semi;colon name", 1, 0)},
                      Row{"type=file;size=6;perm=radfw;modify=20231220045700; a.txt", true, 0,
                          File("a.txt", 6, Utc(2023, 12, 20, 4, 57))},
                      Row{"type=OS.unix=slink:/target;size=7; link", true, 0, Link("link", 7, 0)},
                      Row{"type=OS.unix=symlink;size=3; www", true, 0, Link("www", 3, 0)},
                      Row{"type=OS.unix=chr-13/29; tty", true, 0, File("tty", 0, 0)},
                      Row{"type=file;size=18446744073709551615; max", true, 0, File("max", 18446744073709551615ull, 0)},
                      Row{"size=1; notype", true, 0, std::nullopt}, Row{"type=file;size=x; bad", true, 0, std::nullopt},
                      Row{"type=file;modify=2005; bad", true, 0, std::nullopt},
                      Row{"type=file;modify=20051306231459; bad", true, 0, std::nullopt},
                      Row{"type=file;size=1;", true, 0, std::nullopt}, Row{"nospace", true, 0, std::nullopt}));

// Only an MLSD modify fact is a moment in UTC; a LIST line's date and time are the server's clock
// reading, whose zone it does not tell.
TEST(Listing, OnlyAnMlsdModifyFactIsUtc)
{
    const struct
    {
        const char* line;
        bool mlsd;
        // Follows the fact, not the format: an MLSD line without modify expects false as well.
        bool utc;
    } cases[] = {
        {"type=file;size=1;modify=20050506231459; a.txt", true, true},
        {"type=dir;modify=20050506231459.5; docs", true, true},
        {"type=file;size=1; no-time.txt", true, false},
        {"-rw-r--r--   1 owner    group        1234 May  6 23:14 report.txt", false, false},
        {"drwxr-xr-x   2 user     group        4096 Jan  1  2020 My Documents", false, false},
        {"05-06-2005  23:14              1234 dos.txt", false, false},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so without this trace a failure would not tell
        // which line caused it.
        SCOPED_TRACE(c.line);
        const std::optional<FtpEntry> entry = c.mlsd ? ParseMlsdLine(c.line) : ParseListLine(c.line, kAug2005);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->modifiedUtc, c.utc);
    }
}

TEST(Listing, SkipsUnreadableLinesAndAcceptsEveryLineEnd)
{
    // Mixes CRLF, LF, a lone CR and a last line with no ending. Of the six lines, "total 3" and
    // "garbage" yield nothing, which leaves four entries in their original order.
    const std::string text = "total 3\r\n"
                             "-rw-r--r--   1 u g 1 Jan  1  2020 one\r\n"
                             "garbage\n"
                             "drwxr-xr-x   2 u g 2 Jan  1  2020 two\n"
                             "-rw-r--r--   1 u g 3 Jan  1  2020 three\r"
                             "-rw-r--r--   1 u g 4 Jan  1  2020 four";
    const std::vector<FtpEntry> entries = ParseListing(text, false, kAug2005);
    // An ASSERT, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].name, "four"); // a lone CR ends a line too
    EXPECT_EQ(entries[0].name, "one");
    EXPECT_EQ(entries[1].name, "two");
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(entries[2].name, "three");
    EXPECT_EQ(entries[2].size, 3u);
}

// The access bits a page keeps when it is replaced: from a LIST line's columns and MLSD's UNIX.mode.
TEST(Listing, AccessBitsFromListColumnsAndTheUnixModeFact)
{
    const struct
    {
        const char* line;
        bool mlsd;
        // Octal bits including setuid, setgid and sticky. Lowercase s or t also means execute,
        // uppercase means the special bit alone: "rwxr-s--T" is 0750 plus 02000 and 01000, giving
        // 03750, and "rwSr--r--" is 0644 plus 04000.
        std::optional<std::uint32_t> mode;
    } cases[] = {
        {"-rw-r--r--   1 u g 1 Jan  1  2020 page", false, 0644},
        {"-rw-------   1 u g 1 Jan  1  2020 page", false, 0600},
        {"drwxr-s--T   2 u g 1 Jan  1  2020 shared", false, 03750},
        {"-rwsr-xr-t   1 u g 1 Jan  1  2020 tool", false, 05755},
        {"-rwSr--r--   1 u g 1 Jan  1  2020 odd", false, 04644},
        {"-rw-r--r--+  1 u g 1 Jan  1  2020 acl", false, 0644},
        {"-rwlr--r--   1 u g 1 Jan  1  2020 lock", false, std::nullopt}, // not a mode letter there
        {"05-06-2005  23:14              1234 dos.txt", false, std::nullopt},
        {"type=file;size=1;UNIX.mode=0644; page", true, 0644},
        {"type=file;size=1;unix.mode=600; page", true, 0600},
        {"type=file;size=1;UNIX.mode=0999; page", true, std::nullopt},
        {"type=file;size=1;UNIX.mode=; page", true, std::nullopt},
        {"type=file;size=1; page", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<FtpEntry> entry = c.mlsd ? ParseMlsdLine(c.line) : ParseListLine(c.line, kAug2005);
        // Holds for every row: unreadable or absent access bits leave only mode empty, unlike a
        // bad size, which refuses the line.
        ASSERT_TRUE(entry);
        // Compares two optionals, so an unknown mode matches only std::nullopt and never a mode of
        // 0.
        EXPECT_EQ(entry->mode, c.mode);
    }
}

// MLST answers with one facts line inside its reply; STAT lists the file as LIST would, or
// nothing for a file that is not there.
TEST(Listing, TheFileOfAnMlstOrStatReply)
{
    // The facts line is recognized by its leading blank. The same facts without that blank, or a
    // reply of a single line, give no entry.
    const auto mlst =
        ParseMlstReply("250-Listing /www/ip.html\n type=file;size=8;UNIX.mode=0644; /www/ip.html\n250 End");
    ASSERT_TRUE(mlst);
    EXPECT_EQ(mlst->size, 8u);
    EXPECT_EQ(mlst->mode, 0644u);
    EXPECT_FALSE(ParseMlstReply("250 Listing /www/ip.html"));
    EXPECT_FALSE(ParseMlstReply("250-Listing\ntype=file;size=8; no blank before\n250 End"));

    // The listing line may stand bare or behind a "211-" prefix, and may name the file by full
    // path or by last component. In the "/www" case the entry called "other" has to be passed
    // over, so the size is 10 and not 3.
    const struct
    {
        const char* text;
        std::optional<std::uint64_t> size;
    } stats[] = {
        {"213-Status follows:\n-rw-r--r--    1 1000     1000            8 Jan 01  2020 ip.html\n213 End of status", 8},
        {"211-Status of /www/ip.html:\n211- -rw-r--r--   1 u g 9 Jan  1  2020 /www/ip.html\n211 End of status", 9},
        {"213-Status of \"/www\":\n-rw-r--r--   1 u g 3 Jan  1  2020 other\n-rw-r--r--   1 u g 10 Jan  1  2020 "
         "ip.html\n213 End",
         10},
        {"213-Status follows:\n213 End of status", std::nullopt},
    };
    for (const auto& c : stats) {
        SCOPED_TRACE(c.text);
        const std::optional<FtpEntry> entry = ParseStatReply(c.text, "/www/ip.html", kAug2005);
        ASSERT_EQ(entry.has_value(), c.size.has_value());
        if (entry) {
            EXPECT_EQ(entry->size, *c.size);
            // Every listing line in the table that should match has rw-r--r--, so one constant
            // serves all cases.
            EXPECT_EQ(entry->mode, 0644u);
        }
    }
}

// The parsers return "." and ".." as ordinary entries, so IsDots is what sets them apart. It needs
// both the exact name and the directory flag: ".config" fails the first, a plain file called ".."
// the second.
TEST(Listing, DotsAreOnlyDirectoriesNamedDotOrDotDot)
{
    EXPECT_TRUE(Dir(".", 0, 0).IsDots());
    EXPECT_TRUE(Dir("..", 0, 0).IsDots());
    EXPECT_FALSE(Dir(".config", 0, 0).IsDots());
    EXPECT_FALSE(File("..", 0, 0).IsDots());
}

} // namespace
