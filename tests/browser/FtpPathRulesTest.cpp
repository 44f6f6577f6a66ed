// The remote browser's pure rules: paths for Up, entering a directory and the chosen file, the
// extension pattern, the size and date texts, and the local names a server's name may propose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "browser/FtpPathRules.h"

using namespace pelio;

namespace {

struct UpCase
{
    const char* dir;
    std::optional<std::string> up;
};
const UpCase kUpCases[] = {
    {"/pub/docs", "/pub"}, {"/pub/docs/", "/pub"}, {"/a/b/c", "/a/b"},    {"/pub", "/"},       {"/pub/", "/"},
    {"/", std::nullopt},   {"", std::nullopt},     {"pub", std::nullopt}, {"pub/docs", "pub"}, {"//", std::nullopt},
};

TEST(FtpPathRulesTest, UpDropsTheLastComponentAndStopsAtTheRoot)
{
    for (const UpCase& c : kUpCases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(UpDirectory(c.dir), c.up);
    }
}

struct JoinCase
{
    const char* dir;
    const char* name;
    const char* path;
};
// Entering a directory and the result path of OK follow the same rule.
const JoinCase kJoinCases[] = {
    {"/", "docs", "/docs"},
    {"/pub", "docs", "/pub/docs"},
    {"/pub/", "docs", "/pub/docs"},
    {"/", "index.html", "/index.html"},
    {"/pub", "index.html", "/pub/index.html"},
    {"", "index.html", "/index.html"}, // never connected: the worker's directory is empty
    {"/pub", "", "/pub/"},             // empty file-name field
    {"", "", "/"},
};

TEST(FtpPathRulesTest, JoinAddsOneSlashBetweenDirectoryAndName)
{
    for (const JoinCase& c : kJoinCases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        EXPECT_EQ(JoinRemotePath(c.dir, c.name), c.path);
    }
}

TEST(FtpPathRulesTest, ExtensionPatternTakesTheLastDot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "*.html"},  {".profile", "*.profile"}, {"README", "*"},
        {"a.tar.gz", "*.gz"},      {"trailing.", "*."},       {"", "*"},
        {"フォルダ.txt", "*.txt"},
    };
    for (const auto& [name, pattern] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ExtensionPattern(name), pattern);
    }
}

TEST(FtpPathRulesTest, SizeTextChoosesTheLargestUnitWithFactor1024)
{
    constexpr std::uint64_t K = 1024;
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0B"},
        {1, "1B"},
        {1023, "1023B"},
        {K, "1KB"},
        {K + K / 2, "1KB"}, // truncated, not rounded
        {K * K - 1, "1023KB"},
        {K * K, "1MB"},
        {K * K * K - 1, "1023MB"},
        {K * K * K, "1GB"},
        {5 * K * K * K + 1, "5GB"},
        {K * K * K * K * 3, "3072GB"}, // no unit above GB
        {UINT64_MAX, "17179869183GB"}, // the full 64-bit count, no overflow
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(SizeText(bytes), text);
    }
}

TEST(FtpPathRulesTest, DateTextIsUtcWhateverTheTimeZone)
{
    // 2005-05-06 23:14:59 UTC; in Tokyo and in New York it falls on other days.
    constexpr std::time_t kWritten = 1115421299;
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York", "JST-9"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(DateText(kWritten), "2005/05/06 23:14");
    }
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(DateText(0), "1970/01/01 00:00");
    EXPECT_EQ(DateText(253402300799), "9999/12/31 23:59");
}

// A moment in UTC (an MLSD time) reads in the local time zone; a server's clock reading (a LIST
// time) as the server gave it, whatever the zone.
TEST(FtpPathRulesTest, RowDateTextShowsUtcTimesInLocalTimeAndServerTimesAsGiven)
{
    constexpr std::time_t kWritten = 1115421299; // 2005-05-06 23:14:59 UTC
    const struct
    {
        const char* zone;
        const char* mlsd;
    } cases[] = {
        {"UTC0", "2005/05/06 23:14"},
        {"JST-9", "2005/05/07 08:14"},
        {"EST5", "2005/05/06 18:14"},
        {"IST-5:30", "2005/05/07 04:44"},
    };
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(RowDateText(kWritten, true), c.mlsd);
        EXPECT_EQ(RowDateText(kWritten, false), "2005/05/06 23:14");
    }
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(FtpPathRulesTest, ProposedLocalNameKeepsOnlyTheLastComponent)
{
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "index.html"},
        {"a/b/c.txt", "c.txt"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"x/..", ""},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"..hidden", "..hidden"},
    };
    for (const auto& [remote, local] : cases) {
        SCOPED_TRACE(remote);
        EXPECT_EQ(ProposedLocalName(remote), local);
    }
}

TEST(FtpPathRulesTest, FileNameOfPathDropsTheFolder)
{
    EXPECT_EQ(FileNameOfPath("/home/u/index.html"), "index.html");
    EXPECT_EQ(FileNameOfPath("index.html"), "index.html");
    EXPECT_EQ(FileNameOfPath("/tmp/dir/"), "");
}

} // namespace
