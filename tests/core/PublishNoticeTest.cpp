// The notifications of publishing: which try ends give one, of which kind, naming what; and the
// log line of a failed try.
#include "core/PublishNotice.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pelio;

namespace {

// Checks how the facts of one finished try become a notice or a log line. Failed and Landed build
// a TryFacts, while Told and Offline alter one, so a row can nest them, as in Told(Failed(...),
// mend). NoticeTable passes a row's facts to NoticeAfterTry and compares what comes back, and the
// plain tests use the same builders for a missing cause and for FailureLine. The state before the
// try is part of the facts, in failingBefore and failureBefore, so a sequence of tries needs no
// shared object.
struct NoticeRow
{
    // Free text, made into a test name by the generator at the end of the table.
    const char* name;
    TryFacts facts;
    // nullopt means that the try must stay silent; summary and inBody are then not looked at.
    std::optional<NoticeKind> kind;
    const char* summary;             // when a notice comes
    std::vector<std::string> inBody; // each found in the body
};

// Shows a failing row by its name, since GoogleTest could print the struct only as bytes.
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
    // An ASSERT, because both optionals are dereferenced below. Once it has passed, they are
    // either both set or both empty.
    ASSERT_EQ(notice.has_value(), row.kind.has_value());
    if (!notice)
        return;
    EXPECT_EQ(notice->kind, *row.kind);
    EXPECT_EQ(notice->summary, row.summary);
    // Looks for each fragment on its own, so the wording between them and their order in the body
    // are not pinned.
    for (const std::string& part : row.inBody)
        EXPECT_NE(notice->body.find(part), std::string::npos) << part << " not in " << notice->body;
}

const std::string kCause = "Err: 接続できませんでした";
const std::string kServer = "ftp.example.net";
const std::string kKey = "ssh-ed25519 SHA256:ynUvD6Q0qmc3w6TpqFCmv8B2yZUkPuZcxvYxkGbQb9E";
// Stands for "no connection failure" in two cases: a try that landed, and a failed one whose
// upload was refused, as with the 553 rows.
constexpr auto kNone = ConnectFailure::None;
constexpr auto kNetwork = ConnectFailure::Network;
constexpr auto kRefused = ConnectFailure::LoginRefused;
constexpr auto kUnknownKey = ConnectFailure::HostKeyUnknown;
constexpr auto kChangedKey = ConnectFailure::HostKeyChanged;
constexpr auto kFatal = ConnectFailure::UpdateRefused;
constexpr auto kTrouble = ConnectFailure::ProviderTrouble;
const std::string kMend = "ユーザー名かパスワードが違います。設定のユーザー名とパスワードを確認してください。";

// A failed publish of 203.0.113.7 to kServer.
TryFacts Failed(ConnectFailure failure, const std::string& cause, bool failingBefore = false,
                ConnectFailure failureBefore = kNone)
{
    // The host key is filled in only for the two key failures, so other rows cannot pass by
    // finding a stray fingerprint. failingBefore and failureBefore belong together: a row for a
    // retry passes true and the kind of the earlier failure. The designated initializers must keep
    // the order in which TryFacts declares its fields.
    return {.online = true,
            .succeeded = false,
            .failingBefore = failingBefore,
            .address = "203.0.113.7",
            .lastLanded = "",
            .cause = cause,
            .server = kServer,
            .failure = failure,
            .failureBefore = failureBefore,
            .hostKey = failure == kUnknownKey || failure == kChangedKey ? kKey : "",
            .mend = ""};
}

// The same with what the server's answer says to mend.
TryFacts Told(TryFacts facts, const std::string& mend)
{
    // facts came in by value, so the change stays in this copy and the result can be used straight
    // in a row.
    facts.mend = mend;
    return facts;
}

TryFacts Landed(bool online, bool failingBefore, const std::string& address, const std::string& lastLanded)
{
    return {.online = online,
            .succeeded = true,
            .failingBefore = failingBefore,
            .address = address,
            .lastLanded = lastLanded,
            .cause = "",
            .server = kServer,
            .failure = kNone,
            .failureBefore = kNone,
            .hostKey = "",
            .mend = ""};
}

// Turns a publish try into an unpublish try. The address goes too, as there is none to publish,
// while the cause and the failure kind stay as they were.
TryFacts Offline(TryFacts facts)
{
    facts.online = false;
    facts.address.clear();
    return facts;
}

// The rows after an earlier failure show which changes count as news. Network to LoginRefused is
// told, and so are LoginRefused to Network and ProviderTrouble to UpdateRefused. Network to None,
// Network to ProviderTrouble and a repeat of the same kind stay silent. A try that lands after
// failing comes as kind Failure, not Address, with a summary that says it worked.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoticeTable,
    ::testing::Values(
        NoticeRow{"first address of the run",
                  Landed(true, false, "203.0.113.7", ""),
                  NoticeKind::Address,
                  "アドレスを公開しました",
                  {"203.0.113.7"}},
        NoticeRow{"changed address",
                  Landed(true, false, "203.0.113.8", "203.0.113.7"),
                  NoticeKind::Address,
                  "アドレスを公開しました",
                  {"新しいアドレス 203.0.113.8 を公開"}},
        NoticeRow{"same address again", Landed(true, false, "203.0.113.7", "203.0.113.7"), std::nullopt, "", {}},
        NoticeRow{"first failure names the server, the address and the cause",
                  Failed(kNetwork, kCause),
                  NoticeKind::Failure,
                  "公開に失敗しました",
                  {"ftp.example.net にアドレス 203.0.113.7 を公開できませんでした。", "原因: " + kCause,
                   "時間をおいて再試行します。"}},
        NoticeRow{"a retry fails too", Failed(kNetwork, kCause, true, kNetwork), std::nullopt, "", {}},
        NoticeRow{"a refused upload after a time-out tells nothing new",
                  Failed(kNone, "553 Could not create file.", true, kNetwork),
                  std::nullopt,
                  "",
                  {}},
        NoticeRow{"lands after failing",
                  Landed(true, true, "203.0.113.7", ""),
                  NoticeKind::Failure,
                  "公開できました",
                  {"203.0.113.7"}},
        NoticeRow{"unpublish lands", Landed(false, false, "", "203.0.113.7"), std::nullopt, "", {}},
        NoticeRow{"unpublish fails",
                  Offline(Failed(kNetwork, kCause)),
                  NoticeKind::Failure,
                  "非公開にできませんでした",
                  {"ftp.example.net に非公開のページを置けませんでした。", kCause}},
        NoticeRow{"unpublish lands after failing",
                  Landed(false, true, "", ""),
                  NoticeKind::Failure,
                  "非公開にしました",
                  {"非公開のページ"}},
        NoticeRow{"a refused login says to mend the user name or password",
                  Failed(kRefused, "530 Login incorrect."),
                  NoticeKind::Failure,
                  "ログインが拒否されました",
                  {"ftp.example.net にアドレス 203.0.113.7", "原因: 530 Login incorrect.",
                   "設定のユーザー名とパスワードを確かめてください。", "10分に1回"}},
        NoticeRow{"a refused login after time-outs is told",
                  Failed(kRefused, "530 Login incorrect.", true, kNetwork),
                  NoticeKind::Failure,
                  "ログインが拒否されました",
                  {"ユーザー名とパスワード"}},
        NoticeRow{"a refused login again tells nothing",
                  Failed(kRefused, "530 Login incorrect.", true, kRefused),
                  std::nullopt,
                  "",
                  {}},
        NoticeRow{"a time-out after a refused login is told",
                  Failed(kNetwork, "Connection timed out", true, kRefused),
                  NoticeKind::Failure,
                  "公開に失敗しました",
                  {"原因: Connection timed out"}},
        NoticeRow{"an unknown host key names its fingerprint",
                  Failed(kUnknownKey, "host key not known: " + kKey),
                  NoticeKind::Failure,
                  "ホスト鍵が登録されていません",
                  {"鍵 " + kKey + " がサーバーのものか", "~/.ssh/known_hosts に加えて"}},
        NoticeRow{"a changed host key says it differs",
                  Failed(kChangedKey, "host key changed: " + kKey),
                  NoticeKind::Failure,
                  "ホスト鍵が変わっています",
                  {"known_hosts の鍵と違います。", kKey}},
        NoticeRow{"a provider's fatal answer says which, what to mend and that nothing is tried",
                  Told(Failed(kFatal, "badauth"), kMend),
                  NoticeKind::Failure,
                  "更新が拒否されました",
                  {"原因: badauth", kMend, "設定を変えるまで再試行しません。"}},
        NoticeRow{"a fatal answer after a provider's trouble is told",
                  Told(Failed(kFatal, "nohost", true, kTrouble), "ホスト名を確認してください。"),
                  NoticeKind::Failure,
                  "更新が拒否されました",
                  {"原因: nohost", "ホスト名を確認してください。"}},
        NoticeRow{"a provider in trouble is tried again after ten minutes",
                  Failed(kTrouble, "911"),
                  NoticeKind::Failure,
                  "公開に失敗しました",
                  {"原因: 911", "10分おいて再試行します。"}},
        NoticeRow{"a provider in trouble after a time-out tells nothing new",
                  Failed(kTrouble, "dnserr", true, kNetwork),
                  std::nullopt,
                  "",
                  {}},
        NoticeRow{"a refused login tells what the server said to mend in place of the user name",
                  Told(Failed(kRefused, "bad TSIG (BADSIG)"), "TSIG の鍵を確かめてください。"),
                  NoticeKind::Failure,
                  "ログインが拒否されました",
                  {"原因: bad TSIG (BADSIG)", "TSIG の鍵を確かめてください。設定を変えるまで、10分に1回"}}),
    [](const auto& row) {
        // GoogleTest takes only letters, digits and underscores in a test name, so "a retry fails
        // too" becomes "a_retry_fails_too". Digits are replaced as well. Two rows whose names
        // differ only in replaced characters would clash, as names within a suite must be unique.
        std::string name = row.param.name;
        // By reference, so that the assignment changes name itself.
        for (char& c : name)
            c = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
        return name;
    });

TEST(PublishNotice, AFailureWithoutCauseStillSaysItFailed)
{
    // With an empty cause the body must carry 原因不明 (cause unknown) instead of a label with nothing
    // after it.
    const std::optional<Notice> notice = NoticeAfterTry(Failed(kNetwork, ""));
    // Stops the test here if there is no notice, before the dereference below.
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->body.find("原因不明"), std::string::npos);
}

// This notice is built without any TryFacts, so the table cannot cover it. Its kind must differ
// from Failure, which the table expects when an unpublish try fails.
TEST(PublishNotice, WithdrawalFailureHasItsOwnKind)
{
    EXPECT_EQ(WithdrawalFailedNotice().kind, NoticeKind::Withdrawal);
    EXPECT_EQ(WithdrawalFailedNotice().summary, "非公開設定にできませんでした。");
}

// The log line is one line, whatever the server put in its reply, and says what to mend only
// where the user must.
TEST(PublishNotice, TheFailureLineIsOneLineWithServerAddressAndCause)
{
    // A network failure ends with its cause: no advice follows, as the user has nothing to mend.
    EXPECT_EQ(FailureLine(Failed(kNetwork, "Connection refused")),
              "Err: ftp.example.net にアドレス 203.0.113.7 を公開できませんでした。原因: Connection refused");
    // CR and LF each become one space, hence the two spaces before "incorrect.". The escape
    // character becomes a space too, and its harmless rest "[0m" stays. With mend empty, the
    // standard advice on user name and password follows.
    EXPECT_EQ(FailureLine(Failed(kRefused, "530 Login\r\nincorrect.\x1b[0m")),
              "Err: ftp.example.net にアドレス 203.0.113.7 を公開できませんでした。原因: 530 Login  incorrect. [0m "
              "設定のユーザー名とパスワードを確かめてください。設定を変えるまで、10分に1回だけ再試行します。");
    // An unpublish try names the page that could not be placed instead of an address, and failure
    // None brings no advice.
    EXPECT_EQ(FailureLine(Offline(Failed(kNone, "553 Could not create file."))),
              "Err: ftp.example.net に非公開のページを置けませんでした。原因: 553 Could not create file.");
    // The provider's advice replaces the standard one. Its trailing line break must vanish without
    // leaving spaces, since the next sentence follows at once.
    EXPECT_EQ(FailureLine(Told(Failed(kFatal, "abuse"), "プロバイダーで解除してください。\r\n")),
              "Err: ftp.example.net にアドレス 203.0.113.7 を公開できませんでした。原因: abuse "
              "プロバイダーで解除してください。設定を変えるまで再試行しません。");
}

} // namespace
