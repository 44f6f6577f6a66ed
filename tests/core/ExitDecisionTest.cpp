// The exit decision as a table: what is published, the settings that answer for the user,
// whether a question may be shown, and each answer.
#include "core/ExitDecision.h"

#include <gtest/gtest.h>

using namespace pelio;

namespace {

// One case of the table. The name also becomes the test's name suffix, so it must be unique and
// hold only characters gtest allows there.
struct ExitRow
{
    const char* name;
    ExitFacts facts;
    ExitAnswer answer;
    ExitStep expected;
};

// Found by gtest through the argument's namespace, so a failure shows the row's name instead of
// its raw bytes.
void PrintTo(const ExitRow& row, std::ostream* os)
{
    *os << row.name;
}

class ExitDecisionTable : public ::testing::TestWithParam<ExitRow>
{};

TEST_P(ExitDecisionTable, Decides)
{
    const ExitRow& row = GetParam();
    EXPECT_EQ(DecideExit(row.facts, row.answer), row.expected);
}

// decided, isWwwOpen, isIpGetOnly, exitAuto, exitOpen, canAsk
constexpr ExitFacts kAsking{false, true, false, false, false, true};
// Differs from kAsking in exitOpen alone, so pairs of rows show where that setting matters and
// where it doesn't.
constexpr ExitFacts kAskingExitOpen{false, true, false, false, true, true};

// Takes the facts by value, so the shared base stays as it is, and the member pointer picks the
// one field to replace. With(kAsking, &ExitFacts::isWwwOpen, false) gives {false, false, false,
// false, false, true}.
constexpr ExitFacts With(ExitFacts facts, bool ExitFacts::*member, bool value)
{
    facts.*member = value;
    return facts;
}

// The rows fix an order of precedence. Nothing published, isIpGetOnly or an exit already decided
// closes at once. Next exitAuto settles it, even over an answer: Keep with exitOpen, else
// Withdraw. With canAsk false the same choice is made from exitOpen. Only then does the answer
// count: None leads to Ask, Yes to Withdraw and No to Keep, whereas Cancel stays and Failed closes
// so that a box that can't be shown doesn't block the exit.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExitDecisionTable,
    ::testing::Values(
        ExitRow{"UnpublishedCloses", With(kAsking, &ExitFacts::isWwwOpen, false), ExitAnswer::None, ExitStep::Close},
        ExitRow{"UnpublishedAutoCloses", {false, false, false, true, false, true}, ExitAnswer::None, ExitStep::Close},
        ExitRow{"IpGetOnlyCloses", With(kAsking, &ExitFacts::isIpGetOnly, true), ExitAnswer::None, ExitStep::Close},
        ExitRow{"IpGetOnlyAutoCloses", {false, true, true, true, false, true}, ExitAnswer::None, ExitStep::Close},
        ExitRow{"DecidedCloses", With(kAsking, &ExitFacts::decided, true), ExitAnswer::None, ExitStep::Close},
        ExitRow{"DecidedIgnoresAnAnswer", With(kAsking, &ExitFacts::decided, true), ExitAnswer::Cancel,
                ExitStep::Close},
        ExitRow{"AutoWithdraws", With(kAsking, &ExitFacts::exitAuto, true), ExitAnswer::None, ExitStep::Withdraw},
        ExitRow{"AutoKeeps", With(kAskingExitOpen, &ExitFacts::exitAuto, true), ExitAnswer::None, ExitStep::Keep},
        ExitRow{"AutoOverridesAnAnswer", With(kAskingExitOpen, &ExitFacts::exitAuto, true), ExitAnswer::Yes,
                ExitStep::Keep},
        ExitRow{"NoOneToAskWithdraws", With(kAsking, &ExitFacts::canAsk, false), ExitAnswer::None, ExitStep::Withdraw},
        ExitRow{"NoOneToAskKeeps", With(kAskingExitOpen, &ExitFacts::canAsk, false), ExitAnswer::None, ExitStep::Keep},
        ExitRow{"AsksFirst", kAsking, ExitAnswer::None, ExitStep::Ask},
        ExitRow{"AsksWhateverExitOpenSays", kAskingExitOpen, ExitAnswer::None, ExitStep::Ask},
        ExitRow{"YesWithdraws", kAsking, ExitAnswer::Yes, ExitStep::Withdraw},
        ExitRow{"YesWithdrawsWhateverExitOpenSays", kAskingExitOpen, ExitAnswer::Yes, ExitStep::Withdraw},
        ExitRow{"NoKeeps", kAsking, ExitAnswer::No, ExitStep::Keep},
        ExitRow{"CancelStays", kAsking, ExitAnswer::Cancel, ExitStep::Cancel},
        ExitRow{"AFailedBoxCloses", kAsking, ExitAnswer::Failed, ExitStep::Close}),
    [](const ::testing::TestParamInfo<ExitRow>& row) { return std::string(row.param.name); });

} // namespace
