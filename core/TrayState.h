// What the tray icon tells: the publish state and the tooltip text, from the facts the main
// window keeps. A pure function, used by CPelioDlg whenever one of the facts changes (no timer).
//
// The state, in order of precedence:
// - Publishing: a publish or unpublish is under way, or the address counts as published but no
//   page has landed yet (the first address is awaited);
// - Refused: the latest try failed as only the user can mend (the login refused, the host key
//   not trusted, a provider's fatal answer), and another one waits (or a change of the settings);
// - Failed: the latest try failed otherwise and another one waits;
// - Published: the address counts as published and its page landed;
// - NotPublished: otherwise.
// The tooltip has the state, the address that is published (WAN or LAN as IPMode says), the time
// of the last successful publish and, while tries fail, the cause of the last failure with the
// server and the address that try was for, and what to mend where the server's answer said.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/ConnectFailure.h"

namespace pelio {

enum class TrayState
{
    Published,
    Publishing,
    Failed,
    NotPublished,
    Refused
};

struct TrayFacts
{
    bool isWwwOpen = false;  // the address counts as published
    bool underWay = false;   // a publish or unpublish try runs on the worker
    bool failing = false;    // the latest request's last try failed and another one waits
    bool landed = false;     // the latest request's page is on the server
    std::string ipMode;      // Settings::IPMode; exactly "WAN" names the WAN address
    std::string address;     // the address of that kind, empty while unknown
    std::string lastSuccess; // local time of the last successful publish, empty for none
    // Of the last failed try: its cause, what stopped its connection, the server as the user
    // wrote it, and whether it published the address `triedAddress` or the offline page.
    std::string lastCause;
    ConnectFailure failure = ConnectFailure::None;
    std::string server;
    bool triedOnline = true;
    std::string triedAddress;
    std::string mend; // what the server's answer says to mend (a dyndns2 fatal answer), else empty
};

// A tooltip line is cut at this many bytes (at a character's start), so that a long server reply
// keeps the tooltip readable.
inline constexpr std::size_t kTrayCauseLimit = 160;

TrayState DecideTrayState(const TrayFacts& facts);

// The state's name in the tooltip, e.g. "公開中". Refused names a refused login; the tooltip
// names a host key not trusted itself.
std::string_view TrayStateText(TrayState state);

// The whole tooltip, its lines separated by "\n".
std::string TrayToolTip(const TrayFacts& facts);

// `line` with control characters as spaces and cut after at most `limit` bytes of UTF-8 without
// splitting a character; "…" marks a cut.
std::string TrayLine(std::string_view line, std::size_t limit = kTrayCauseLimit);

} // namespace pelio
