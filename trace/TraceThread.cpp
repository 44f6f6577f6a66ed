#include "TraceThread.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/net/HostConnect.h"
#include "platform/net/LanAddress.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"
#include "trace/HttpsTraceRules.h"
#include "trace/SmtpReplyReader.h"
#include "trace/TraceRules.h"

namespace pelio {
namespace {

// The cycle's log lines, with a gloss of each.
const std::string kNoServer = "Err: メールサーバーが指定されていません。";   // no mail server specified
const std::string kTraceTooLong = "Err: メールサーバーの指定が長すぎます。"; // the mail server setting is too long
const std::string kTraceBadHost =
    "Err: メールサーバー名に使用できない文字(改行など)が含まれています。"; // unusable characters such as line breaks
const std::string kLanFail = "Err: LANのホスト名を収得するのに失敗しました。";
const std::string kLanOk = "Msg: LANのIPアドレスを収得しました。";
const std::string kWanResolving = "Msg: WANのホスト名を収得中。";
const std::string kWanResolveFail = "Err: WANのホスト名を収得するのに失敗しました。";
const std::string kWanSocket = "Msg: WANのソケットを作成中。";
const std::string kWanSocketFail = "Err: WANのソケットが作成できませんでした。";
const std::string kWanConnecting = "Msg: WANのメールサーバに接続中。";
const std::string kWanConnectFail = "Err: WANのメールサーバに接続ができませんでした。";
const std::string kHttpsBadTrace =
    "Err: HTTPSサーバーの指定が正しくありません。"; // the HTTPS server setting is malformed
const std::string kWanOk = "Msg: WANのIPアドレスを収得しました。";
const std::string kWanNoAddress = "Err: WANのメールサーバがIPアドレスを返してくれませんでした。";
// "The WAN address is a private one: it may not be reachable from the Internet."
const std::string kWanPrivate =
    "Msg: WANのIPアドレスはプライベートアドレスです。インターネットからは届かないことがあります。";

// The mail server answered HELO without the client's address (postfix and courier never echo it).
const std::string kWanHttpsHint = "Msg: このメールサーバは接続元のIPアドレスを返しません。"
                                  "メールサーバ名 (SMTP) に https://ホスト名/パス の形で、"
                                  "IPアドレスを返すHTTPSサービスを指定できます。";

constexpr std::size_t kMaxReceive = 512;    // one receive of the exchange
constexpr std::size_t kMaxQuitReply = 4096; // what is read after QUIT at most

LPARAM PointerTo(const std::string& text)
{
    return reinterpret_cast<LPARAM>(&text);
}

// A reply of the mail server as far as it came, and whether it came whole.
struct SmtpReply
{
    std::string text;
    bool whole = false;
};

// One reply read through the bounded reader by `deadline`; a close, a failed receive, a reply
// out of form or over its bounds end it as it stands.
SmtpReply ReadReply(int socket, socket_io::Clock::time_point deadline)
{
    SmtpReplyReader reader;
    char buffer[kMaxReceive];
    std::string reason;
    while (reader.GetState() == SmtpReplyReader::State::More) {
        const ssize_t got = socket_io::ReceiveSome(socket, buffer, sizeof buffer, deadline, reason);
        if (got <= 0)
            break;
        std::size_t used = 0;
        reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), used);
    }
    return {reader.Text(), reader.GetState() == SmtpReplyReader::State::Done};
}

} // namespace

void CTraceThread::SetTrace(const std::string& trace)
{
    std::lock_guard lock(m_configMutex);
    m_strTrace = trace;
}

void CTraceThread::SetIPMode(const std::string& ipMode)
{
    std::lock_guard lock(m_configMutex);
    m_strIPMode = ipMode;
}

void CTraceThread::SetSleep(std::uint32_t sleepMs)
{
    std::lock_guard lock(m_configMutex);
    m_dwSleep = sleepMs;
}

std::string CTraceThread::GetTrace() const
{
    std::lock_guard lock(m_configMutex);
    return m_strTrace;
}

std::string CTraceThread::GetIPMode() const
{
    std::lock_guard lock(m_configMutex);
    return m_strIPMode;
}

std::uint32_t CTraceThread::GetSleep() const
{
    std::lock_guard lock(m_configMutex);
    return m_dwSleep;
}

void CTraceThread::Stop()
{
    m_evStop.Set();
    m_cancel.Cancel(); // a lookup or an exchange in progress ends at once
}

bool CTraceThread::InitInstance()
{
    const std::vector<AutoResetEvent*> waitList{&m_evStop, &m_evTrace};
    for (;;) {
        // A timed cycle keeps its distance from the last one, so a short Sleep cannot flood the
        // mail server; a cycle asked for still runs at once.
        const std::uint32_t sleep = GetSleep();
        const std::uint32_t woken =
            WaitAny(waitList, sleep == INFINITE ? INFINITE : std::max(sleep, m_cycleSpacingMs.load()));
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT)
            break; // stopped (a wait that failed would end the loop the same way)
        DoTrace();
    }
    return true;
}

void CTraceThread::Notify(WPARAM code, LPARAM lParam)
{
    NotifyOwner(WM_TRACE_NOTIFY, code, lParam);
}

void CTraceThread::SendLog(const std::string& text)
{
    m_strMessage = text;
    Notify(TRACE_MESSAGE, PointerTo(m_strMessage));
}

void CTraceThread::DoTrace()
{
    Notify(TRACE_START, 0);

    std::string trace;
    std::string ipMode;
    {
        std::lock_guard lock(m_configMutex);
        trace = m_strTrace;
        ipMode = m_strIPMode;
    }

    auto fail = [this](const std::string& line) {
        SendLog(line);
        Notify(TRACE_FAIL, 0);
    };

    if (trace.empty())
        return fail(kNoServer);
    const std::optional<HttpsTarget> https = IsHttpsTrace(trace) ? ParseHttpsTrace(trace) : std::nullopt;
    if (IsHttpsTrace(trace) && !https)
        return fail(kHttpsBadTrace);
    switch (https ? TraceRefusal::None : CheckTrace(trace)) {
    case TraceRefusal::TooLong:
    case TraceRefusal::HostTooLong:
        return fail(kTraceTooLong);
    case TraceRefusal::BadHost:
        return fail(kTraceBadHost);
    case TraceRefusal::None:
        break;
    }
    const TraceTarget target = ParseTrace(trace);

    std::optional<in_addr> lan;
    if (const std::optional<std::string> hostName = OwnHostName())
        lan = ResolveFirstIpv4(*hostName, kDefaultTimeLimit, &m_cancel);
    if (!lan) {
        m_strLanIP.clear();
        return fail(kLanFail);
    }
    m_strLanIP = ToDottedDecimal(LanAddressFor(*lan));
    if (const std::optional<ReachedAddress> reached = AddressReachOf(m_strLanIP);
        ipMode != "WAN" && (!reached || reached->reach == AddressReach::None)) {
        m_strLanIP.clear(); // published in this mode: a loopback address would reach no one
        return fail(kLanFail);
    }
    SendLog(kLanOk);
    Notify(TRACE_LAN_OK, PointerTo(m_strLanIP));

    if (ipMode == "LAN")
        return;
    if (https)
        return DoHttpsLookup(*https);

    DoMailLookup(target);
}

void CTraceThread::DoMailLookup(const TraceTarget& target)
{
    auto failWan = [&](const std::string& line) {
        m_strWanIP.clear();
        SendLog(line);
        Notify(TRACE_FAIL, 0);
    };

    // The server's addresses in the resolver's order (IPv4 and IPv6 alike), the lookup and every
    // connect within one limit; each step's line as it begins.
    const std::uint16_t port = ntohs(ChoosePortNet(target.port, ServicePortNet("mail")));
    HostConnection server =
        ConnectHost(target.host, port, socket_io::Clock::now() + m_exchangeLimit, &m_cancel, [this](ConnectStep step) {
            SendLog(step == ConnectStep::Resolve  ? kWanResolving
                    : step == ConnectStep::Socket ? kWanSocket
                                                  : kWanConnecting);
        });
    if (!server.fd.IsOpen()) {
        return failWan(server.failedAt == ConnectStep::Resolve  ? kWanResolveFail
                       : server.failedAt == ConnectStep::Socket ? kWanSocketFail
                                                                : kWanConnectFail);
    }
    const UniqueFd socket = std::move(server.fd);
    NetCancel::Watch armed(&m_cancel, socket.Get()); // a stop ends the exchange at once
    std::string reason;

    // The greeting is read to its last line before HELO goes out (a server that tests for
    // clients that speak early turns them away), and the HELO reply to its last line; each within
    // a deadline of its own, however the bytes come. Without a whole greeting no HELO is sent.
    const SmtpReply greeting = ReadReply(socket.Get(), socket_io::Clock::now() + m_exchangeLimit);
    SendLog("Msg: " + TextUpToNul(greeting.text));
    SmtpReply helo;
    if (greeting.whole) {
        const auto heloBy = socket_io::Clock::now() + m_exchangeLimit;
        if (socket_io::SendAll(socket.Get(), HeloLine(target.heloHost), heloBy, reason))
            helo = ReadReply(socket.Get(), heloBy);
    }
    const std::string reply = TextUpToNul(helo.text);
    SendLog("Msg: " + reply);
    if (helo.whole)
        Quit(socket.Get());
    armed.Release(); // before the socket it watches closes

    const std::optional<std::string> bracketed = BracketedAddress(reply);
    const std::optional<std::string> text = bracketed ? WanAddress(*bracketed) : std::nullopt;
    // An address no visitor could reach (loopback, link-local, ...) is no answer either.
    const std::optional<ReachedAddress> wan = text ? AddressReachOf(*text) : std::nullopt;
    if (!wan || wan->reach == AddressReach::None) {
        m_strWanIP.clear();
        SendLog(kWanNoAddress);
        if (!text && !helo.text.empty())
            SendLog(kWanHttpsHint); // the server answered, but does not echo the address
        return Notify(TRACE_FAIL, 0);
    }
    ReportWan(wan->address);
}

void CTraceThread::ReportWan(const std::string& address)
{
    m_strWanIP = address;
    SendLog(kWanOk);
    if (const std::optional<ReachedAddress> reached = AddressReachOf(address);
        reached && reached->reach == AddressReach::Private)
        SendLog(kWanPrivate);
    Notify(TRACE_WAN_OK, PointerTo(m_strWanIP));
}

void CTraceThread::Quit(int socket)
{
    // A server that does not answer costs at most kQuitLimit; its reply is read, not logged.
    const auto deadline = socket_io::Clock::now() + std::min<std::chrono::milliseconds>(m_exchangeLimit, kQuitLimit);
    std::string reason;
    if (!socket_io::SendAll(socket, kQuitLine, deadline, reason))
        return;
    std::string received;
    char buffer[kMaxReceive];
    while (received.size() < kMaxQuitReply && !HoldsQuitReply(received)) {
        const ssize_t got = socket_io::ReceiveSome(socket, buffer, sizeof buffer, deadline, reason);
        if (got <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

void CTraceThread::DoHttpsLookup(const HttpsTarget& target)
{
    const std::optional<std::string> wan = m_httpsSource.Lookup(
        target, m_exchangeLimit, [this](const std::string& line) { SendLog(line); }, &m_cancel);
    if (!wan) {
        m_strWanIP.clear();
        return Notify(TRACE_FAIL, 0);
    }
    ReportWan(*wan);
}

} // namespace pelio
