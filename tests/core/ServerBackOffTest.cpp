// The server's back-off as sequences of events: failed tries (with what stopped them), news that
// asks to bring the waiting try forward, the timer's tries, and the end of a run.
#include "core/ServerBackOff.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pelio;
using namespace std::chrono_literals;

namespace {

struct Step
{
    enum Kind
    {
        Fail,  // a try failed with `failure`; the next waits `wait`
        News,  // news came while a try waits; it may go now when `forward`
        Timed, // the timer's try begins
        End    // a try landed, or the settings changed
    } kind;
    ConnectFailure failure = ConnectFailure::None;
    std::chrono::milliseconds wait{0};
    bool forward = false;
};

Step Failed(ConnectFailure failure, std::chrono::milliseconds wait)
{
    return {.kind = Step::Fail, .failure = failure, .wait = wait, .forward = false};
}
Step News(bool forward)
{
    return {.kind = Step::News, .failure = ConnectFailure::None, .wait = {}, .forward = forward};
}
const Step kTimed{.kind = Step::Timed, .failure = ConnectFailure::None, .wait = {}, .forward = false};
const Step kEnd{.kind = Step::End, .failure = ConnectFailure::None, .wait = {}, .forward = false};
constexpr auto kNetwork = ConnectFailure::Network;
constexpr auto kUpload = ConnectFailure::None; // the connection worked; the upload failed

struct SequenceRow
{
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SequenceRow& row, std::ostream* os)
{
    *os << row.name;
}

class BackOffSequence : public ::testing::TestWithParam<SequenceRow>
{};

TEST_P(BackOffSequence, Follows)
{
    ServerBackOff backOff;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(index++);
        switch (step.kind) {
        case Step::Fail:
            EXPECT_EQ(backOff.Failed(step.failure), step.wait);
            EXPECT_TRUE(backOff.Failing());
            EXPECT_EQ(backOff.LastFailure(), step.failure);
            break;
        case Step::News:
            EXPECT_EQ(backOff.TakeBringForward(), step.forward);
            break;
        case Step::Timed:
            backOff.TimedTry();
            break;
        case Step::End:
            backOff.EndRun();
            EXPECT_FALSE(backOff.Failing());
            EXPECT_EQ(backOff.LastFailure(), ConnectFailure::None);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BackOffSequence,
    ::testing::Values(
        // A new address at every lookup: one try brought forward per step, and the steps double on.
        SequenceRow{"news never resets the run",
                    {Failed(kNetwork, 15s), News(true), News(false), News(false), Failed(kNetwork, 30s), News(false),
                     kTimed, News(true), Failed(kUpload, 60s), kTimed, Failed(kUpload, 120s), kTimed,
                     Failed(kNetwork, 240s), kTimed, Failed(kNetwork, 480s), kTimed, Failed(kNetwork, 600s), kTimed,
                     Failed(kNetwork, 600s)}},
        SequenceRow{"a refused login waits the longest step and news never brings it forward",
                    {Failed(ConnectFailure::LoginRefused, 600s), News(false), kTimed, News(false),
                     Failed(ConnectFailure::LoginRefused, 600s), kTimed, News(false)}},
        SequenceRow{"a host key not trusted waits as a refused login",
                    {Failed(kNetwork, 15s), Failed(ConnectFailure::HostKeyUnknown, 600s), kTimed, News(false),
                     Failed(ConnectFailure::HostKeyChanged, 600s)}},
        // The server answers again, but the upload is refused: the run goes on from its count.
        SequenceRow{"after a refused login, another failure doubles on",
                    {Failed(ConnectFailure::LoginRefused, 600s), kTimed, Failed(kNetwork, 30s), News(true),
                     Failed(kNetwork, 60s)}},
        SequenceRow{"a try that lands ends the run",
                    {Failed(kNetwork, 15s), Failed(kNetwork, 30s), News(true), kEnd, News(true), News(false),
                     Failed(kNetwork, 15s)}},
        SequenceRow{"a change of the settings lets a refused login go",
                    {Failed(ConnectFailure::LoginRefused, 600s), kEnd, Failed(ConnectFailure::LoginRefused, 600s)}},
        // dnserr or 911: the provider's own trouble, not mended by a new address.
        SequenceRow{"a provider in trouble waits the longest step and news never brings it forward",
                    {Failed(kNetwork, 15s), Failed(ConnectFailure::ProviderTrouble, 600s), News(false), kTimed,
                     News(false), Failed(kNetwork, 60s), News(true)}},
        SequenceRow{"a provider's fatal answer takes no news",
                    {Failed(ConnectFailure::UpdateRefused, 600s), News(false), kTimed, News(false), kEnd,
                     Failed(kNetwork, 15s)}}),
    [](const auto& row) {
        std::string name = row.param.name;
        for (char& c : name)
            c = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : '_';
        return name;
    });

// Whatever the count, the wait stays within its bounds and follows the base a test gives.
TEST(ServerBackOff, AScaledClockKeepsTheSameSteps)
{
    ServerBackOff backOff;
    EXPECT_EQ(backOff.Failed(kNetwork, 100ms, 4000ms), 100ms);
    EXPECT_EQ(backOff.Failed(kNetwork, 100ms, 4000ms), 200ms);
    EXPECT_EQ(backOff.Failed(ConnectFailure::LoginRefused, 100ms, 4000ms), 4000ms);
    for (int i = 0; i < 100; ++i)
        backOff.Failed(kNetwork, 100ms, 4000ms);
    EXPECT_EQ(backOff.Failed(kNetwork, 100ms, 4000ms), 4000ms);
    EXPECT_EQ(backOff.FailedTries(), 104);
}

} // namespace
