// What a reported LAN or WAN address does, as a table over the address mode, a change, and the
// publishing state.
#include "core/TraceReport.h"

#include <gtest/gtest.h>

using namespace pelio;

namespace {

// Facts of one reported address and the four decisions expected from it; the name doubles as the
// gtest name, so only letters are used.
struct ReportRow
{
    const char* name;
    TraceReportFacts facts;
    TraceReport expected; // clearWan, enablePublish, changed, publish
};

// Shows the row by name when a case fails, in place of a byte dump of its strings.
void PrintTo(const ReportRow& row, std::ostream* os)
{
    *os << row.name;
}

class TraceReportTable : public ::testing::TestWithParam<ReportRow>
{};

TEST_P(TraceReportTable, Decides)
{
    // The decisions are compared one by one, so a failure names the field that is wrong and the
    // others are still checked.
    const ReportRow& row = GetParam();
    const TraceReport got = DecideTraceReport(row.facts);
    EXPECT_EQ(got.clearWan, row.expected.clearWan);
    EXPECT_EQ(got.enablePublish, row.expected.enablePublish);
    EXPECT_EQ(got.changed, row.expected.changed);
    EXPECT_EQ(got.publish, row.expected.publish);
}

// Short names for the kind that opens each row's facts.
constexpr auto L = AddressKind::Lan;
constexpr auto W = AddressKind::Wan;

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceReportTable,
    ::testing::Values(
        // kind, reported, known, ipMode, isWwwOpen, isIpGetOnly
        ReportRow{
            "LanChangeInLanModePublishes", {L, "10.0.0.2", "10.0.0.1", "LAN", true, false}, {true, true, true, true}},
        ReportRow{
            "LanFirstAddressInLanModePublishes", {L, "10.0.0.2", "", "LAN", true, false}, {true, true, true, true}},
        ReportRow{"LanSameInLanModeOnlyClearsAndEnables",
                  {L, "10.0.0.1", "10.0.0.1", "LAN", true, false},
                  {true, true, false, false}},
        ReportRow{"LanChangeUnpublishedDoesNotPublish",
                  {L, "10.0.0.2", "10.0.0.1", "LAN", false, false},
                  {true, true, true, false}},
        ReportRow{"LanChangeIpGetOnlyDoesNotPublish",
                  {L, "10.0.0.2", "10.0.0.1", "LAN", true, true},
                  {true, true, true, false}},
        ReportRow{
            "LanChangeInWanModeOnlyLogs", {L, "10.0.0.2", "10.0.0.1", "WAN", true, false}, {false, false, true, false}},
        ReportRow{
            "LanModeIsComparedExactly", {L, "10.0.0.2", "10.0.0.1", "lan", true, false}, {false, false, true, false}},
        ReportRow{"WanChangeInWanModePublishes",
                  {W, "203.0.113.8", "203.0.113.7", "WAN", true, false},
                  {false, true, true, true}},
        ReportRow{
            "WanSameOnlyEnables", {W, "203.0.113.7", "203.0.113.7", "WAN", true, false}, {false, true, false, false}},
        ReportRow{"WanChangeUnpublishedDoesNotPublish",
                  {W, "203.0.113.8", "203.0.113.7", "WAN", false, false},
                  {false, true, true, false}},
        ReportRow{"WanChangeIpGetOnlyDoesNotPublish",
                  {W, "203.0.113.8", "203.0.113.7", "WAN", true, true},
                  {false, true, true, false}},
        ReportRow{"WanChangeInLanModeEnablesAndLogs",
                  {W, "203.0.113.8", "203.0.113.7", "LAN", true, false},
                  {false, true, true, false}}),
    [](const ::testing::TestParamInfo<ReportRow>& row) { return std::string(row.param.name); });

} // namespace
