// Trying a failed publish again: the waits between tries as a table, and which results of the
// worker's steps make a failed try.
#include "core/PublishRetry.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace pelio;
using namespace std::chrono_literals;

namespace {

// Base and cap are part of the row, so the same rule is tried with the real delays and with the
// short ones that tests use.
struct DelayRow
{
    int failedTries;
    std::chrono::milliseconds base;
    std::chrono::milliseconds cap;
    std::chrono::milliseconds expected;
};

// Gives the input that tells rows apart, since these rows have no name.
void PrintTo(const DelayRow& row, std::ostream* os)
{
    *os << row.failedTries << " tries, base " << row.base.count() << " ms";
}

class RetryDelayTable : public ::testing::TestWithParam<DelayRow>
{};

// Expects base * 2^(failedTries - 1), held at the cap. With 15 s, the third failure waits 15 * 4 =
// 60 s; with 40 ms, the seventh would wait 40 * 64 = 2560 ms and gets 1600 ms.
TEST_P(RetryDelayTable, DoublesUpToTheCap)
{
    const DelayRow& row = GetParam();
    EXPECT_EQ(RetryDelay(row.failedTries, row.base, row.cap), row.expected);
}

// INT_MAX is there for overflow: the doubling has to stop at the cap instead of being carried out
// that many times. Counts of zero and below must act like the first failure, and a base of 20 min
// is cut to the cap even without any doubling.
INSTANTIATE_TEST_SUITE_P(Rows, RetryDelayTable,
                         ::testing::Values(DelayRow{1, kRetryBaseDelay, kRetryMaxDelay, 15s},
                                           DelayRow{2, kRetryBaseDelay, kRetryMaxDelay, 30s},
                                           DelayRow{3, kRetryBaseDelay, kRetryMaxDelay, 60s},
                                           DelayRow{4, kRetryBaseDelay, kRetryMaxDelay, 120s},
                                           DelayRow{5, kRetryBaseDelay, kRetryMaxDelay, 240s},
                                           DelayRow{6, kRetryBaseDelay, kRetryMaxDelay, 480s},
                                           DelayRow{7, kRetryBaseDelay, kRetryMaxDelay, 600s}, // 960 s capped
                                           DelayRow{8, kRetryBaseDelay, kRetryMaxDelay, 600s},
                                           DelayRow{INT_MAX, kRetryBaseDelay, kRetryMaxDelay, 600s},
                                           DelayRow{0, kRetryBaseDelay, kRetryMaxDelay, 15s},  // no try yet
                                           DelayRow{-3, kRetryBaseDelay, kRetryMaxDelay, 15s}, // nonsense
                                           DelayRow{1, 40ms, 1600ms, 40ms},                    // a test's base
                                           DelayRow{3, 40ms, 1600ms, 160ms}, DelayRow{7, 40ms, 1600ms, 1600ms},
                                           DelayRow{1, 20min, kRetryMaxDelay, 600s})); // base above the cap

// A sequence of step results with the verdict expected after each, so a row also checks that no
// verdict comes too early.
struct TryRow
{
    const char* name;
    std::vector<std::pair<PublishStep, bool>> results; // in the order the worker sends them
    std::vector<TryEnd> expected;                      // one per result
};

void PrintTo(const TryRow& row, std::ostream* os)
{
    *os << row.name;
}

class PublishTryTable : public ::testing::TestWithParam<TryRow>
{};

TEST_P(PublishTryTable, Follows)
{
    const TryRow& row = GetParam();
    // One state is carried through the whole row, across several tries where there are any; that
    // is how a failure leaking into the next try would be noticed.
    PublishTry current;
    std::vector<TryEnd> ends;
    for (const auto& [step, ok] : row.results)
        ends.push_back(FollowPublishStep(current, step, ok));
    // Compares length and order too, so each result must have its own entry in the row.
    EXPECT_EQ(ends, row.expected);
}

// One-letter names keep each sequence of the table on a line or two.
constexpr auto C = PublishStep::Connect;
constexpr auto D = PublishStep::Delete;
constexpr auto U = PublishStep::Upload;
constexpr auto X = PublishStep::Disconnect;
constexpr auto N = TryEnd::None;
constexpr auto S = TryEnd::Succeeded;
constexpr auto F = TryEnd::Failed;

// A try starts with Connect, even a failed one, and its verdict comes with the next Disconnect.
// Upload decides it: a refused Delete is harmless, as there may be no file to delete, and so is a
// refused Disconnect. In LeftOverCloseBelongsToNoTry the first X ends the try with F, the second X
// finds no try open and gives N, and the following C starts afresh, so its Disconnect gives S.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublishTryTable,
    ::testing::Values(
        TryRow{"AllSucceed", {{C, true}, {D, true}, {U, true}, {X, true}}, {N, N, N, S}},
        TryRow{"NoRemoteFileYetStillSucceeds", {{C, true}, {D, false}, {U, true}, {X, true}}, {N, N, N, S}},
        TryRow{"RefusedUploadFails", {{C, true}, {D, true}, {U, false}, {X, true}}, {N, N, N, F}},
        TryRow{"NoConnectionFails", {{C, false}, {D, false}, {U, false}, {X, false}}, {N, N, N, F}},
        // A connection lost after the upload: the page is up, the close is refused.
        TryRow{"ClosingRefusedAfterTheUploadSucceeds", {{C, true}, {D, true}, {U, true}, {X, false}}, {N, N, N, S}},
        // After a failed try the worker closes its left-over session first, refused: no try yet.
        TryRow{"LeftOverCloseBelongsToNoTry",
               {{C, false}, {D, false}, {U, false}, {X, false}, {X, false}, {C, true}, {D, true}, {U, true}, {X, true}},
               {N, N, N, F, N, N, N, N, S}},
        TryRow{"AFailureIsNotCarriedIntoTheNextTry",
               {{C, true}, {D, true}, {U, false}, {X, true}, {C, true}, {D, true}, {U, true}, {X, true}},
               {N, N, N, F, N, N, N, S}},
        TryRow{"ResultsBeforeAnyConnectionBelongToNoTry", {{D, false}, {U, false}, {X, false}}, {N, N, N}}));

} // namespace
