// What the main window does with an address the trace thread reports (TRACE_LAN_OK or
// TRACE_WAN_OK): a pure decision, apart from the widgets, made by CPelioDlg::OnTraceNotify.
//
// The reported address always goes into its own field. A LAN report in LAN mode also empties
// the WAN address and its field, and enables the publishing commands; a WAN report always
// enables them. The report is a change when it differs from the address last taken over (the
// window then stores it and logs the change); a change of the published kind (IPMode, compared
// exactly) publishes again while the address counts as published and not only looked up.
#pragma once

#include <string_view>

namespace pelio {

enum class AddressKind
{
    Lan,
    Wan
};

struct TraceReportFacts
{
    AddressKind kind;
    std::string_view reported; // the address in the report
    std::string_view known;    // the address of the same kind last taken over
    std::string_view ipMode;   // Settings::IPMode
    bool isWwwOpen = false;    // the address counts as published
    bool isIpGetOnly = false;  // Settings::IsIpGetOnly
};

struct TraceReport
{
    bool clearWan = false;      // empty the WAN address and its field
    bool enablePublish = false; // enable the publishing commands
    bool changed = false;       // store the reported address and log the change
    bool publish = false;       // publish again
};

TraceReport DecideTraceReport(const TraceReportFacts& facts);

} // namespace pelio
