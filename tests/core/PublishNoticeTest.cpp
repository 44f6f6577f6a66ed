// The notifications of publishing: which try ends give one, of which kind, naming what.
#include "core/PublishNotice.h"

#include <gtest/gtest.h>

using namespace pelio;

namespace {

// The facts list, in order, whether the try publishes or unpublishes, whether it succeeded,
// whether the try before had failed, the address, the address published before and the cause. An
// empty kind means that no notice may come.
struct NoticeRow
{
    const char* name;
    TryFacts facts;
    std::optional<NoticeKind> kind;
    // Compared as a whole, while inBody need only occur somewhere in the body. Rows without a
    // notice leave both empty, as the test returns before reading them.
    const char* summary; // when a notice comes
    const char* inBody;
};

// Names the row in gtest's messages; the facts hold strings and would be unreadable as raw bytes.
void PrintTo(const NoticeRow& row, std::ostream* os)
{
    *os << row.name;
}

class NoticeTable : public ::testing::TestWithParam<NoticeRow>
{};

TEST_P(NoticeTable, TellsOnceAChangeOfState)
{
    const NoticeRow& row = GetParam();
    const std::optional<Notice> notice = NoticeAfterTry(row.facts);
    // Fatal, because the lines below dereference both optionals once a notice is there.
    ASSERT_EQ(notice.has_value(), row.kind.has_value());
    if (!notice)
        return;
    EXPECT_EQ(notice->kind, *row.kind);
    EXPECT_EQ(notice->summary, row.summary);
    EXPECT_NE(notice->body.find(row.inBody), std::string::npos) << notice->body;
}

// The failure rows keep only a pointer to this text in inBody, so the string must outlive the
// tests; a local or temporary would leave that pointer dangling.
const std::string kCause = "Err: 接続できませんでした";

// A notice marks a change. Publishing the address known before gives none, and neither does a
// failure following a failure. Success after a failure is told even when unpublishing, and it
// carries the kind Failure, the same as the notice it ends. A plain unpublish that lands stays
// silent.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoticeTable,
    ::testing::Values(
        NoticeRow{"first address of the run",
                  {true, true, false, "203.0.113.7", "", ""},
                  NoticeKind::Address,
                  "アドレスを公開しました",
                  "203.0.113.7"},
        NoticeRow{"changed address",
                  {true, true, false, "203.0.113.8", "203.0.113.7", ""},
                  NoticeKind::Address,
                  "アドレスを公開しました",
                  "新しいアドレス 203.0.113.8 を公開"},
        NoticeRow{"same address again", {true, true, false, "203.0.113.7", "203.0.113.7", ""}, std::nullopt, "", ""},
        NoticeRow{"first failure",
                  {true, false, false, "203.0.113.7", "", kCause},
                  NoticeKind::Failure,
                  "公開に失敗しました",
                  kCause.c_str()},
        NoticeRow{"a retry fails too", {true, false, true, "203.0.113.7", "", kCause}, std::nullopt, "", ""},
        NoticeRow{"lands after failing",
                  {true, true, true, "203.0.113.7", "", ""},
                  NoticeKind::Failure,
                  "公開できました",
                  "203.0.113.7"},
        NoticeRow{"unpublish lands", {false, true, false, "", "203.0.113.7", ""}, std::nullopt, "", ""},
        NoticeRow{"unpublish fails",
                  {false, false, false, "", "", kCause},
                  NoticeKind::Failure,
                  "非公開にできませんでした",
                  kCause.c_str()},
        NoticeRow{"unpublish lands after failing",
                  {false, true, true, "", "", ""},
                  NoticeKind::Failure,
                  "非公開にしました",
                  "非公開のページ"}),
    [](const auto& row) {
        // gtest allows no spaces in test names, so every character but an ASCII letter becomes
        // '_': "changed address" turns into "changed_address". Row names must therefore still
        // differ after this replacement.
        std::string name = row.param.name;
        for (char& c : name)
            c = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
        return name;
    });

TEST(PublishNotice, AFailureWithoutCauseStillSaysItFailed)
{
    // Publishing fails with an empty cause, so the body must say "原因不明" (cause unknown) instead of
    // leaving a gap.
    const std::optional<Notice> notice = NoticeAfterTry({true, false, false, "203.0.113.7", "", ""});
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->body.find("原因不明"), std::string::npos);
}

// Kept apart from the table's failed unpublish, which has the kind Failure, so the two can be told
// apart by kind alone.
TEST(PublishNotice, WithdrawalFailureHasItsOwnKind)
{
    EXPECT_EQ(WithdrawalFailedNotice().kind, NoticeKind::Withdrawal);
    EXPECT_EQ(WithdrawalFailedNotice().summary, "非公開設定にできませんでした。");
}

} // namespace
