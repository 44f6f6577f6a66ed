// CTraceThread: the worker that finds the machine's LAN and WAN addresses.
//
// Contract:
// - The main window creates it with std::make_shared<CTraceThread>(), sets the three values with
//   SetTrace(), SetIPMode() and SetSleep() and `m_pMainWnd`, then calls CreateThread() and
//   TraceNow(). After the settings dialog it calls SetTrace() and SetIPMode() again and, when
//   GetSleep() differs from the new Sleep, SetSleep() followed by TraceNow(). At its end it calls
//   Stop() and, once its window is gone, WaitForExit() with a bounded time.
// - TraceNow(), Stop() and the setters may be called from any thread and never block on a cycle:
//   the three values are guarded by a mutex that is held only for copying, and a cycle works on
//   the copies it took at its start (the wait takes its own copy of the Sleep value).
// - The thread waits on `m_evStop` and `m_evTrace` (stop first: it wins a tie) for the Sleep
//   value in milliseconds, but at least kMinCycleSpacingMs (INFINITE: no timed cycles), and runs
//   one cycle, DoTrace(), when a cycle is asked for or the time runs out. Signals are auto-reset:
//   any number of TraceNow() calls during a cycle give exactly one more cycle.
// - Stop() also ends the cycle in progress promptly: from the stopping thread it abandons a name
//   lookup in flight, shuts the mail server's socket down and cuts short an HTTPS lookup, and every
//   later step of that cycle fails at once; the cycle still sends its failure line and TRACE_FAIL
//   (while the window exists).
// - Every report is WM_TRACE_NOTIFY, sent synchronously (SendMessage) to `m_pMainWnd` while that
//   window exists and dropped once it is gone: wParam is a TRACE_ code, lParam 0 or a
//   `const std::string*` to m_strLanIP (TRACE_LAN_OK), m_strWanIP (TRACE_WAN_OK) or m_strMessage
//   (TRACE_MESSAGE), valid only while the message is handled. Every cycle begins with TRACE_START
//   and ends with TRACE_WAN_OK, TRACE_FAIL, or TRACE_LAN_OK in LAN mode.
// - The mail server's name lookup and connect together (ConnectHost), the greeting, and the HELO
//   exchange are each bounded by a time limit of 30 s, and so is an HTTPS lookup as a whole; a
//   test may shorten the limit with SetTimeLimit() before the thread starts. The LAN lookup has
//   30 s of its own.
// - The greeting is read whole (to its last line, through SmtpReplyReader and its bounds) before
//   HELO goes out, and so is the reply to HELO, however their bytes are split; without a whole
//   greeting no HELO is sent, without a whole reply no QUIT.
// - A Trace "https://host[:port]/path" takes the WAN address from an HTTPS echo service
//   (HttpsAddressSource, whose whole exchange the same limit bounds); any other is the mail server.
// - The mail server (a name, an IPv4 address or an IPv6 literal in brackets) is tried at each of
//   its addresses, IPv4 and IPv6, in the resolver's order, all within one connect limit. Once the
//   HELO reply is in, the session ends politely: QUIT, and its reply read for at most kQuitLimit.
//   A reply without an address adds one line that points to the https:// form of Trace.
// - The WAN address is published only when the text between the reply's brackets (or the echo
//   service's first line) is an IPv4 or IPv6 address (WanAddress) that others can reach
//   (AddressReachOf: no unspecified, loopback, broadcast, multicast or link-local address); any
//   other text fails the cycle as a reply without an address does. A mapped IPv6 address is
//   reported in its IPv4 form; a private or shared one is reported with one line that says so.
//   In LAN mode a LAN address that others cannot reach fails the cycle as a failed LAN lookup.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/net/Resolver.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageWindow.h"
#include "platform/thread/WinThread.h"
#include "trace/HttpsAddressSource.h"
#include "trace/TraceRules.h"

namespace pelio {

constexpr UINT WM_TRACE_NOTIFY = WM_APP + 5;

// wParam of WM_TRACE_NOTIFY.
constexpr WPARAM TRACE_LAN_OK = 0;  // lParam: const std::string* to the LAN address
constexpr WPARAM TRACE_WAN_OK = 1;  // lParam: const std::string* to the WAN address
constexpr WPARAM TRACE_START = 2;   // lParam: 0
constexpr WPARAM TRACE_MESSAGE = 3; // lParam: const std::string* to one log line
constexpr WPARAM TRACE_FAIL = 4;    // lParam: 0

class CTraceThread : public CWinThread
{
public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{30000};
    // The shortest wait between the end of a cycle and the start of a timed one.
    static constexpr std::uint32_t kMinCycleSpacingMs = 1000;
    // The longest wait for the reply to QUIT (a server that never answers it costs no more).
    static constexpr std::chrono::milliseconds kQuitLimit{2000};

    CTraceThread() = default;
    ~CTraceThread() override = default;

    void TraceNow() { m_evTrace.Set(); }
    void Stop(); // also cuts short a lookup that is running

    // The hand-over of the Trace, IPMode and Sleep settings; any thread.
    void SetTrace(const std::string& trace);
    void SetIPMode(const std::string& ipMode);
    void SetSleep(std::uint32_t sleepMs);
    std::string GetTrace() const;
    std::string GetIPMode() const;
    std::uint32_t GetSleep() const;

    // Test hook: the limit of each step of the exchange (see above). Call before CreateThread().
    void SetTimeLimit(std::chrono::milliseconds limit) { m_exchangeLimit = limit; }
    // Test hook: the shortest wait between cycles (kMinCycleSpacingMs otherwise), so that a test
    // runs the cycles on the same faster clock as the publisher's back-off; any thread.
    void SetCycleSpacingForTesting(std::chrono::milliseconds spacing)
    {
        m_cycleSpacingMs = static_cast<std::uint32_t>(spacing.count());
    }

protected:
    bool InitInstance() override;

    // One lookup cycle, run on the thread.
    void DoTrace();
    void DoMailLookup(const TraceTarget& target);  // the WAN part of a cycle for a mail server
    void DoHttpsLookup(const HttpsTarget& target); // the WAN part of a cycle for an https:// Trace
    void Quit(int socket);                         // QUIT, and its reply read within kQuitLimit
    void ReportWan(const std::string& address);    // the cycle's good end in WAN mode
    void Notify(WPARAM code, LPARAM lParam);
    void SendLog(const std::string& text);

private:
    // Guards m_strTrace, m_dwSleep and m_strIPMode; held only while copying them.
    mutable std::mutex m_configMutex;

    std::string m_strTrace;
    std::uint32_t m_dwSleep = INFINITE;
    std::string m_strLanIP;
    std::string m_strWanIP;
    std::string m_strIPMode;
    std::string m_strMessage;
    AutoResetEvent m_evStop;
    AutoResetEvent m_evTrace;
    NetCancel m_cancel; // cancelled by Stop(); never reset, since the loop ends with it

    std::chrono::milliseconds m_exchangeLimit = kDefaultTimeLimit;
    std::atomic<std::uint32_t> m_cycleSpacingMs{kMinCycleSpacingMs};
    HttpsAddressSource m_httpsSource;
};

} // namespace pelio
