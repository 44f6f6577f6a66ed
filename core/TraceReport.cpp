/*
 * Turns a reported address into flags for what follows; publish needs the address's kind to match
 * ipMode, so an ipMode other than exactly "LAN" or "WAN" never publishes.
 */
#include "core/TraceReport.h"

namespace pelio {

TraceReport DecideTraceReport(const TraceReportFacts& facts)
{
    const std::string_view ownMode = facts.kind == AddressKind::Lan ? "LAN" : "WAN";
    const bool published = facts.ipMode == ownMode;
    TraceReport report;
    report.clearWan = facts.kind == AddressKind::Lan && published;
    report.enablePublish = facts.kind == AddressKind::Wan || published;
    report.changed = facts.reported != facts.known;
    report.publish = report.changed && published && facts.isWwwOpen && !facts.isIpGetOnly;
    return report;
}

} // namespace pelio
