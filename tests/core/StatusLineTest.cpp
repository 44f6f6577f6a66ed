// The one-line state of `pelio status` and the service manager: a row per state, with what the
// line says and whether it counts as published.
#include "core/StatusLine.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace pelio;

namespace {

// Checks the text and the published flag that StatusOf makes from tray facts and the time of the
// next try, and the form of the times it shows. The rows start from one set of facts and vary four
// flags, so a difference between two lines comes from the state or from nextTry.
TEST(StatusLineTest, EachStateIsOneLineWithWhatTheTooltipSays)
{
    // The cause holds a line break on purpose and is set even in states that do not fail. A row
    // therefore also shows that an old cause stays out of the line unless failing is true.
    const auto facts = [](bool isWwwOpen, bool underWay, bool failing, bool landed) {
        TrayFacts f;
        f.isWwwOpen = isWwwOpen;
        f.underWay = underWay;
        f.failing = failing;
        f.landed = landed;
        f.ipMode = "WAN";
        f.address = "203.0.113.7";
        f.lastSuccess = "2026-01-04 13:00:00";
        f.lastCause = "Err: 接続できませんでした\r\n530 Login incorrect.";
        f.server = "ftp.example.net";
        f.triedAddress = "203.0.113.7";
        return f;
    };
    // Without an address and a last success the line must say 未取得 (not obtained) and なし (none)
    // rather than leave gaps.
    TrayFacts unknown = facts(true, false, false, false);
    unknown.address.clear();
    unknown.lastSuccess.clear();
    const struct
    {
        const char* name;
        TrayFacts facts;
        // Shown only while a failed try waits: the second row passes a time without failing, and
        // its line does not mention it.
        std::string nextTry;
        // True only when the page has landed and no try is under way; a republish of a landed page
        // counts as not published.
        bool published;
        std::string line;
    } rows[] = {
        {"published", facts(true, false, false, true), "", true,
         "公開中; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00"},
        {"published, a try waits for nothing", facts(true, false, false, true), "2026-01-04 13:00:15", true,
         "公開中; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00"},
        {"awaiting the first address", unknown, "", false, "更新中; WAN: 未取得; 最終公開: なし"},
        {"under way", facts(true, true, false, true), "", false,
         "更新中; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00"},
        {"failing, the next try waits", facts(true, false, true, false), "2026-01-04 13:00:15", false,
         "更新に失敗（再試行待ち）; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00; "
         "原因: Err: 接続できませんでした  530 Login incorrect.; サーバー: ftp.example.net（203.0.113.7 を公開）; "
         "次の試行: 2026-01-04 13:00:15"},
        {"the retry runs", facts(true, true, true, false), "", false,
         "更新中; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00; 原因: Err: 接続できませんでした  530 Login "
         "incorrect.; サーバー: ftp.example.net（203.0.113.7 を公開）"},
        {"not published", facts(false, false, false, true), "", false,
         "非公開; WAN: 203.0.113.7; 最終公開: 2026-01-04 13:00:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StatusReport report = StatusOf(row.facts, row.nextTry);
        EXPECT_EQ(report.published, row.published);
        EXPECT_EQ(report.line, row.line);
        // States the one-line rule apart from the expected texts, so it still holds if a row is
        // edited.
        EXPECT_EQ(report.line.find('\n'), std::string::npos);
    }
}

TEST(StatusLineTest, TimesAreLocalInTheTooltipsForm)
{
    // std::tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
    // daylight saving itself. The time goes from local to time_t and back, so the expected text
    // does not depend on the machine's time zone.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 4;
    local.tm_hour = 13;
    // One-digit minutes and seconds, to show that they are padded to 05 and 09.
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    EXPECT_EQ(LocalTimeText(std::chrono::system_clock::from_time_t(std::mktime(&local))), "2026-01-04 13:05:09");
}

} // namespace
