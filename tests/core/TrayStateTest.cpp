// The tray's state and tooltip: which facts give which state, as a table, and what the tooltip
// says in each state.
#include "core/TrayState.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace pelio;

namespace {

// Checks the tray from facts to text: DecideTrayState picks a state from the publish flags and the
// last failure, TrayToolTip builds the lines for that state, and TrayLine cleans and shortens a
// piece of text to fit one line. The states are tested as a table. The tooltip tests start from
// Landed() and change single facts step by step on the same object, so the order of the
// assignments within a test matters.
struct StateRow
{
    const char* name;
    // The rows fill these by position, and all four are bool, so a changed order would compile and
    // silently alter the meaning of every row.
    bool isWwwOpen, underWay, failing, landed;
    TrayState expected;
    // Has a default and stands last, so rows in which the kind of failure plays no part can leave
    // it out.
    ConnectFailure failure = ConnectFailure::None; // of the last failed try
};

// Puts the row's name into GoogleTest's failure message in place of raw bytes.
void PrintTo(const StateRow& row, std::ostream* os)
{
    *os << row.name;
}

class TrayStateTable : public ::testing::TestWithParam<StateRow>
{};

TEST_P(TrayStateTable, FollowsThePublishFacts)
{
    const StateRow& row = GetParam();
    // Fields not set below keep their defaults; the expected state rests on these five alone.
    TrayFacts facts;
    facts.isWwwOpen = row.isWwwOpen;
    facts.underWay = row.underWay;
    facts.failing = row.failing;
    facts.landed = row.landed;
    facts.failure = row.failure;
    EXPECT_EQ(DecideTrayState(facts), row.expected);
}

// The rows fix an order of precedence. A try under way gives Publishing, even during the retry of
// a refused login. Next, failing gives Refused for a refused login, either host key failure or a
// refused update, and Failed for the rest. Only then do isWwwOpen and landed decide: open and
// landed is Published, open without landing is still Publishing, and not open is NotPublished. The
// last row keeps LoginRefused with failing false, so an old failure must not count.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrayStateTable,
    ::testing::Values(
        StateRow{"published and landed", true, false, false, true, TrayState::Published},
        StateRow{"publish under way", true, true, false, false, TrayState::Publishing},
        StateRow{"republish of a landed page", true, true, false, true, TrayState::Publishing},
        StateRow{"published, awaiting the address", true, false, false, false, TrayState::Publishing},
        StateRow{"publish failed, retry waits", true, false, true, false, TrayState::Failed},
        StateRow{"the retry runs", true, true, true, false, TrayState::Publishing},
        StateRow{"unpublish failed, retry waits", false, false, true, false, TrayState::Failed},
        StateRow{"unpublish under way", false, true, false, false, TrayState::Publishing},
        StateRow{"offline page landed", false, false, false, true, TrayState::NotPublished},
        StateRow{"never published", false, false, false, false, TrayState::NotPublished},
        StateRow{"login refused, a retry waits", true, false, true, false, TrayState::Refused,
                 ConnectFailure::LoginRefused},
        StateRow{"host key not known", true, false, true, false, TrayState::Refused, ConnectFailure::HostKeyUnknown},
        StateRow{"host key changed, unpublishing", false, false, true, false, TrayState::Refused,
                 ConnectFailure::HostKeyChanged},
        StateRow{"the retry of a refused login runs", true, true, true, false, TrayState::Publishing,
                 ConnectFailure::LoginRefused},
        StateRow{"no answer is no refusal", true, false, true, false, TrayState::Failed, ConnectFailure::Network},
        StateRow{"a provider's fatal answer waits for the settings", true, false, true, false, TrayState::Refused,
                 ConnectFailure::UpdateRefused},
        StateRow{"a provider in trouble waits for its retry", true, false, true, false, TrayState::Failed,
                 ConnectFailure::ProviderTrouble},
        StateRow{"a refused login that landed since", true, false, false, true, TrayState::Published,
                 ConnectFailure::LoginRefused}),
    [](const auto& row) {
        // Test names may hold only letters, digits and underscores, so the spaces and commas of a
        // row's name have to go.
        std::string name = row.param.name;
        // The cast matters: std::isalnum is undefined for a negative value other than EOF, which a
        // plain char can hold.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A fresh object for each call, so one test's changes never reach another.
TrayFacts Landed()
{
    TrayFacts facts;
    facts.isWwwOpen = true;
    facts.landed = true;
    facts.ipMode = "WAN";
    facts.address = "203.0.113.7";
    facts.lastSuccess = "2026-12-21 01:23:45";
    return facts;
}

TEST(TrayToolTip, PublishedNamesStateAddressAndTime)
{
    // Compares the whole text, which also shows that there is no line break at the end and no line
    // for a cause or a server.
    EXPECT_EQ(TrayToolTip(Landed()), "Pelio: 公開中\nWAN: 203.0.113.7\n最終公開: 2026-12-21 01:23:45");
}

TEST(TrayToolTip, LanModeNamesTheLanAddressAndAnUnknownOneSaysSo)
{
    TrayFacts facts = Landed();
    facts.ipMode = "lan"; // anything but exactly "WAN" publishes the LAN address
    // An empty address and an empty last success are each replaced by a word, so the tooltip keeps
    // its three lines.
    facts.address.clear();
    facts.isWwwOpen = false;
    facts.lastSuccess.clear();
    EXPECT_EQ(TrayToolTip(facts), "Pelio: 非公開\nLAN: 未取得\n最終公開: なし");
}

TEST(TrayToolTip, AFailureAddsItsCauseUntilATryLands)
{
    TrayFacts facts = Landed();
    facts.landed = false;
    facts.failing = true;
    // The reply's own line break must be dropped, or an empty line would stand between the cause
    // and the server.
    facts.lastCause = "553 Could not create file.\r\n";
    facts.server = "ftp.example.net";
    facts.triedAddress = "203.0.113.8"; // the try's, which may differ from the one known now
    const std::string failed = TrayToolTip(facts);
    EXPECT_EQ(failed, "Pelio: 更新に失敗（再試行待ち）\nWAN: 203.0.113.7\n最終公開: 2026-12-21 01:23:45\n"
                      "原因: 553 Could not create file.\nサーバー: ftp.example.net（203.0.113.8 を公開）");
    // failing stays true as well. The state line changes to the running try, but the cause line
    // depends on failing, not on the state.
    facts.underWay = true; // the retry runs: the cause stays until it has landed
    EXPECT_NE(TrayToolTip(facts).find("\n原因: 553"), std::string::npos);
    facts.underWay = false;
    // lastCause is left filled on purpose: clearing failing alone must be enough to hide it.
    facts.failing = false;
    facts.landed = true;
    EXPECT_EQ(TrayToolTip(facts).find("原因"), std::string::npos);
}

// A refused login or a host key not trusted says so in the state line; the cause and the server
// follow as for any failure.
TEST(TrayToolTip, ARefusalSaysWhatWasRefused)
{
    TrayFacts facts = Landed();
    facts.landed = false;
    facts.failing = true;
    // This picks the state line. With the default failure, the same facts would give the general
    // text about a waiting retry, as in the test above.
    facts.failure = ConnectFailure::LoginRefused;
    facts.lastCause = "530 Login incorrect.";
    facts.server = "ftpes://ftp.example.net";
    facts.triedAddress = "203.0.113.7";
    EXPECT_EQ(TrayToolTip(facts), "Pelio: ログインが拒否されました（設定の変更待ち）\nWAN: 203.0.113.7\n"
                                  "最終公開: 2026-12-21 01:23:45\n原因: 530 Login incorrect.\n"
                                  "サーバー: ftpes://ftp.example.net（203.0.113.7 を公開）");
    facts.failure = ConnectFailure::HostKeyChanged;
    // The failed try was an unpublish, so the server line must name the non-public page in place
    // of an address. The earlier tests leave triedOnline at its default and expect the address.
    facts.triedOnline = false;
    facts.triedAddress.clear();
    facts.lastCause = "host key changed: ssh-ed25519 SHA256:abc is not the key known_hosts holds";
    facts.server = "sftp://www.example.net";
    const std::string tip = TrayToolTip(facts);
    // rfind with position 0 can match only at the very start, so this means "begins with". The
    // rest is checked in parts because the cause is long.
    EXPECT_EQ(tip.rfind("Pelio: ホスト鍵を確認できません（設定の変更待ち）\n", 0), 0u) << tip;
    EXPECT_NE(tip.find("\n原因: host key changed: ssh-ed25519 SHA256:abc"), std::string::npos) << tip;
    EXPECT_NE(tip.find("\nサーバー: sftp://www.example.net（非公開のページ）"), std::string::npos) << tip;
}

// A provider's fatal answer names itself, the answer, and what to mend as the provider means it.
TEST(TrayToolTip, AFatalAnswerSaysWhichAndWhatToMend)
{
    TrayFacts facts = Landed();
    facts.landed = false;
    facts.failing = true;
    facts.failure = ConnectFailure::UpdateRefused;
    facts.lastCause = "nohost";
    facts.server = "dyndns2://members.example.net/home.example.org";
    facts.triedAddress = "203.0.113.7";
    // Ends in a line break, which must not reach the tooltip: the advice is its last line and the
    // expected text stops right after it.
    facts.mend = "このホスト名はアカウントにありません。\n";
    EXPECT_EQ(TrayToolTip(facts), "Pelio: 更新が拒否されました（設定の変更待ち）\nWAN: 203.0.113.7\n"
                                  "最終公開: 2026-12-21 01:23:45\n原因: nohost\n"
                                  "サーバー: dyndns2://members.example.net/home.example.org（203.0.113.7 を公開）\n"
                                  "対処: このホスト名はアカウントにありません。");
    // mend and lastCause still hold their text, so this shows that the advice line follows failing
    // and not whether mend is empty.
    facts.failing = false; // landed since: nothing of it is left
    facts.landed = true;
    EXPECT_EQ(TrayToolTip(facts).find("対処"), std::string::npos);
}

TEST(TrayLine, ControlCharactersBecomeSpacesAndALongLineIsCutAtACharacter)
{
    // The tab and the escape character become one space each, while the line break at the end is
    // removed and leaves no space.
    EXPECT_EQ(TrayLine("a\tb\x1b[0m\r\n"), "a b [0m");
    const std::string kana = "あいうえお"; // three bytes each
    // Six bytes end exactly after the second character, so the cut falls there and the ellipsis
    // follows.
    EXPECT_EQ(TrayLine(kana, 6), "あい…");
    // The third character starts at byte 6, before the limit of 7, so it is kept and the kana take
    // 9 bytes. LogSafe does the opposite and drops a character that does not fit.
    EXPECT_EQ(TrayLine(kana, 7), "あいう…"); // the character begun before the limit stays whole
    // Exactly as long as the limit, so nothing is cut and no ellipsis is added.
    EXPECT_EQ(TrayLine(kana, 15), kana);
    // Uses the default limit, which must lie below 1000 for this to cut. The ellipsis comes on top
    // of the limit, so the result may be longer than kTrayCauseLimit by its bytes.
    EXPECT_EQ(TrayLine(std::string(1000, 'x')).size(), kTrayCauseLimit + std::string("…").size());
}

} // namespace
