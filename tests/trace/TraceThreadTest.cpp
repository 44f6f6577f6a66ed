// The trace thread against a real SMTP peer on loopback, its notifications received by a real
// message window on the test's main thread.
#include "trace/TraceThread.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/HttpsEchoServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ResolverGate.h"
#include "tests/support/SmtpPeer.h"

using namespace pelio;
using pelio::test::PumpUntil;
using pelio::test::ResolverGate;
using pelio::test::SmtpPeer;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The notice texts are compared byte for byte, so a change of wording in the thread has to be made
// here as well.
const std::string kLanOk = "Msg: LANのIPアドレスを収得しました。";
const std::string kWanResolving = "Msg: WANのホスト名を収得中。";
const std::string kWanResolveFail = "Err: WANのホスト名を収得するのに失敗しました。";
const std::string kWanSocket = "Msg: WANのソケットを作成中。";
const std::string kWanConnecting = "Msg: WANのメールサーバに接続中。";
const std::string kWanConnectFail = "Err: WANのメールサーバに接続ができませんでした。";
const std::string kWanOk = "Msg: WANのIPアドレスを収得しました。";
const std::string kWanNoAddress = "Err: WANのメールサーバがIPアドレスを返してくれませんでした。";
const std::string kNoServer = "Err: メールサーバーが指定されていません。";
const std::string kTooLong = "Err: メールサーバーの指定が長すぎます。";
const std::string kBadHost = "Err: メールサーバー名に使用できない文字(改行など)が含まれています。";
// Expected right after kWanNoAddress when the server did answer but its reply held no address.
const std::string kHttpsHint = "Msg: このメールサーバは接続元のIPアドレスを返しません。"
                               "メールサーバ名 (SMTP) に https://ホスト名/パス の形で、"
                               "IPアドレスを返すHTTPSサービスを指定できます。";

// One WM_TRACE_NOTIFY as the window saw it; `text` is the string lParam pointed to.
struct Notice
{
    WPARAM code;
    std::string text;
    // Lets whole lists of notices be compared in one EXPECT_EQ, which also catches missing, extra
    // or reordered ones.
    bool operator==(const Notice&) const = default;
};

// Shows the code by name in failure output.
void PrintTo(const Notice& n, std::ostream* os)
{
    // Indexed by the notification code, so the order must follow the values of the TRACE_
    // constants; a code of 5 or more prints as "?".
    static const char* names[] = {"LAN_OK", "WAN_OK", "START", "MESSAGE", "FAIL"};
    *os << (n.code < 5 ? names[n.code] : "?") << " \"" << n.text << '"';
}

// Builds the expected notice for one log line.
Notice Msg(const std::string& text)
{
    return {TRACE_MESSAGE, text};
}

// A window on the test thread and a trace thread reporting to it.
class TraceHarness
{
public:
    // `thread` is declared before `m_window` and so is ready when the window's handler, which uses
    // it, is made. The window is set on the thread here, before CreateThread can be called.
    TraceHarness()
        : thread(std::make_shared<CTraceThread>()),
          m_window([this](UINT msg, WPARAM w, LPARAM l) { return Handle(msg, w, l); })
    {
        thread->m_pMainWnd = m_window.Ref();
    }

    // The order matters. Stop keeps a further cycle from starting, and destroying the window then
    // frees the thread from sending to a window that nobody pumps any more. Only after that can
    // this thread block in WaitForExit without the two waiting for each other.
    ~TraceHarness()
    {
        thread->Stop();
        m_window.Destroy();
        thread->WaitForExit(60s);
    }

    // With the default INFINITE sleep no cycle starts by time, so a test gets just the cycles it
    // asks for through TraceNow.
    void Configure(const std::string& trace, const std::string& ipMode, std::uint32_t sleep = INFINITE)
    {
        thread->SetTrace(trace);
        thread->SetIPMode(ipMode);
        thread->SetSleep(sleep);
    }

    // `cycles` is the total since the harness was made, not a number of further cycles: after one
    // ended cycle, waiting for the next takes 2.
    bool PumpUntilEnded(int cycles)
    {
        return PumpUntil([&] { return m_ended >= cycles; });
    }

    // Polls with a zero wait while pumping. Blocking here instead would leave a message from the
    // thread unanswered, and the thread could not reach its exit.
    bool PumpUntilExit()
    {
        return PumpUntil([&] { return thread->WaitForExit(0ms); });
    }

    // Starts the thread, asks for one cycle and returns its notices.
    std::vector<Notice> RunOneCycle()
    {
        EXPECT_TRUE(thread->CreateThread());
        thread->TraceNow();
        EXPECT_TRUE(PumpUntilEnded(1));
        return notices;
    }

    void DestroyWindow() { m_window.Destroy(); }

    // Counts cycles begun, by their TRACE_START, whereas `m_ended` counts those finished; the two
    // differ by one while a cycle runs.
    int Cycles() const
    {
        return static_cast<int>(
            std::count_if(notices.begin(), notices.end(), [](const Notice& n) { return n.code == TRACE_START; }));
    }

    // Filled on the test thread as the window's messages are pumped, so tests read it without a
    // lock, and it does not grow while nothing is pumped.
    std::vector<Notice> notices;
    std::function<void(const Notice&)> onNotice; // runs inside the handler, the thread waiting
    std::shared_ptr<CTraceThread> thread;

private:
    // Runs on the test thread while the trace thread waits for the send to return. That is why the
    // string behind lParam can be read here, and why it is copied rather than its pointer kept.
    // START and FAIL must carry no string, and the other codes must carry one.
    LRESULT Handle(UINT msg, WPARAM code, LPARAM lParam)
    {
        EXPECT_EQ(msg, WM_TRACE_NOTIFY);
        Notice notice{code, {}};
        if (code == TRACE_START || code == TRACE_FAIL)
            EXPECT_EQ(lParam, 0);
        else if (lParam != 0)
            notice.text = *reinterpret_cast<const std::string*>(lParam);
        else
            ADD_FAILURE() << "no string with code " << code;
        // Stored before `onNotice` runs, so a callback that calls Cycles() during the first
        // TRACE_START already sees 1.
        notices.push_back(notice);
        // A cycle ends with WAN_OK or FAIL, or LAN_OK in LAN mode.
        if (code == TRACE_FAIL || code == TRACE_WAN_OK || (code == TRACE_LAN_OK && thread->GetIPMode() == "LAN"))
            ++m_ended;
        // A callback may call TraceNow or Stop here, at a known point of the cycle, since the
        // thread cannot go on until this handler returns.
        if (onNotice)
            onNotice(notice);
        return 0;
    }

    MessageWindow m_window;
    int m_ended = 0;
};

// The notices of a WAN cycle that reached the exchange, from TRACE_START to its last notice.
std::vector<Notice> ExchangeCycle(const std::string& lan, const std::string& greeting, const std::string& reply,
                                  const std::optional<std::string>& wan)
{
    // The greeting and the reply get a notice even when they are empty: a server that closes
    // without a word gives two bare "Msg: " lines.
    std::vector<Notice> expected = {{TRACE_START, ""},       Msg(kLanOk),         {TRACE_LAN_OK, lan},
                                    Msg(kWanResolving),      Msg(kWanSocket),     Msg(kWanConnecting),
                                    Msg("Msg: " + greeting), Msg("Msg: " + reply)};
    // The last notice is WAN_OK with the address or FAIL without text, which is also what the
    // harness counts as the end of a WAN cycle.
    if (wan) {
        expected.push_back(Msg(kWanOk));
        expected.push_back({TRACE_WAN_OK, *wan});
    } else {
        expected.push_back(Msg(kWanNoAddress));
        if (!reply.empty())
            expected.push_back(Msg(kHttpsHint)); // the server answered without the address
        expected.push_back({TRACE_FAIL, ""});
    }
    return expected;
}

// inet_pton takes just the full dotted form of four numbers, so a host name or an empty text
// fails.
bool IsDottedIpv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// A port on loopback that nothing listens on: bound once, then released.
std::uint16_t ClosedPort()
{
    return pelio::test::FreeLoopbackPort();
}

} // namespace

// ---- One cycle against scripted mail servers ----

struct ExchangeCase
{
    // One scripted conversation: the steps the peer plays, the two texts the client must log, the
    // address it must report, or none for a failed cycle, and the bytes the peer must have
    // received.
    const char* name;
    std::vector<SmtpPeer::Step> script;
    std::string greeting; // as logged
    std::string reply;    // as logged
    std::optional<std::string> wan;
    std::string peerGets = "HELO 127.0.0.1\r\nQUIT\r\n"; // QUIT once the reply is in
    // Rows whose peer stalls set 1 s, so that they do not sit out the default limit.
    std::chrono::milliseconds limit = CTraceThread::kDefaultTimeLimit;
};

void PrintTo(const ExchangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Exchange : public ::testing::TestWithParam<ExchangeCase>
{};

// Plays one row and compares the whole list of notices, then checks the same exchange from the
// server's side.
TEST_P(Exchange, LogsBothRepliesAndTakesBracketedText)
{
    const ExchangeCase& c = GetParam();
    SmtpPeer peer(c.script);
    ASSERT_TRUE(peer.IsListening());
    TraceHarness harness;
    harness.Configure(peer.Trace(), "WAN");
    // Set before the thread is created, so it already holds for the first cycle.
    harness.thread->SetTimeLimit(c.limit);

    const std::vector<Notice> notices = harness.RunOneCycle();
    // Guards the index 2 below, where TRACE_LAN_OK stands after TRACE_START and its log line.
    ASSERT_GE(notices.size(), 3u);
    // This machine's LAN address is not known in advance, so it is checked for its form and then
    // put into the expected list.
    const std::string lan = notices[2].text;
    EXPECT_TRUE(IsDottedIpv4(lan)) << lan;
    EXPECT_EQ(notices, ExchangeCycle(lan, c.greeting, c.reply, c.wan));

    // The client closed its socket: the peer saw the end of its connection.
    ASSERT_TRUE(peer.WaitForClosedConnections(1, 60s));
    // Read only after the wait for the close, when the peer has received everything the client
    // will send.
    ASSERT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Received()[0], c.peerGets);
    EXPECT_FALSE(peer.Pregreeted(0)); // HELO never before the greeting's last line
}

const std::string kGreeting = "220 mail.example ESMTP\r\n";
// 621 bytes in one line, within the line bound of 1024, with the address at its very end: it is
// found only if the reading goes on to the line's end.
const std::string kLongReply = "250 " + std::string(600, 'x') + " [198.51.100.9]\r\n";
// 1121 bytes. The bracket opens at offset 1105, past the 1024 bytes kept, so the cycle must end
// without an address.
const std::string kOverlongReply = "250 " + std::string(1100, 'x') + " [198.51.100.9]\r\n";

// In GreetingTrickledPastItsDeadline the lines come at about 0, 0.7 and 1.4 s. Each gap is shorter
// than the 1 s limit, yet the third line comes too late, so the limit covers the whole greeting
// and does not start again with each piece. In ReplyEndsAtNul the closing bracket lies behind the
// NUL and is cut off with it, which leaves no address.
INSTANTIATE_TEST_SUITE_P(
    Table, Exchange,
    ::testing::Values(
        ExchangeCase{"Normal", SmtpPeer::Greeting("250 mail.example Hello [203.0.113.7]\r\n"), kGreeting,
                     "250 mail.example Hello [203.0.113.7]\r\n", "203.0.113.7"},
        ExchangeCase{"EmptyBracketsAreNoAddress", SmtpPeer::Greeting("250 Hello []\r\n"), kGreeting, "250 Hello []\r\n",
                     std::nullopt},
        ExchangeCase{"Ipv6TagIsDropped", SmtpPeer::Greeting("250 Hello [IPv6:2001:db8::7]\r\n"), kGreeting,
                     "250 Hello [IPv6:2001:db8::7]\r\n", "2001:db8::7"},
        ExchangeCase{"ClosingBracketBeforeFirstOpening", SmtpPeer::Greeting("250 a] b [198.51.100.4] c]\r\n"),
                     kGreeting, "250 a] b [198.51.100.4] c]\r\n", "198.51.100.4"},
        ExchangeCase{"MarkupBetweenBracketsIsNoAddress", SmtpPeer::Greeting("250 Hi [<script>x</script>]\r\n"),
                     kGreeting, "250 Hi [<script>x</script>]\r\n", std::nullopt},
        ExchangeCase{"OpeningBracketWithoutClosing", SmtpPeer::Greeting("250 Hello [198.51.100.4\r\n"), kGreeting,
                     "250 Hello [198.51.100.4\r\n", std::nullopt},
        ExchangeCase{"NoBrackets", SmtpPeer::Greeting("250 Hello\r\n"), kGreeting, "250 Hello\r\n", std::nullopt},
        ExchangeCase{"ReplyEndsAtNul", SmtpPeer::Greeting("250 [198.51.100.4\0]\r\n"s), kGreeting, "250 [198.51.100.4",
                     std::nullopt},
        ExchangeCase{"ALineLongerThanOneReceiveIsReadWhole", SmtpPeer::Greeting(kLongReply), kGreeting, kLongReply,
                     "198.51.100.9"},
        // out of step once a line runs past its bound: what fits is logged, and no QUIT follows
        ExchangeCase{"ALineOverItsBoundEndsTheExchange", SmtpPeer::Greeting(kOverlongReply), kGreeting,
                     kOverlongReply.substr(0, 1024), std::nullopt, "HELO 127.0.0.1\r\n"},
        ExchangeCase{"SilentClose", {SmtpPeer::Close()}, "", "", std::nullopt, ""},
        // Replies whole however TCP splits them, HELO only after the greeting's last line.
        ExchangeCase{"GreetingInTwoPieces",
                     {SmtpPeer::Send("220 mail.exa"), SmtpPeer::Quiet(300ms), SmtpPeer::Send("mple ESMTP\r\n"),
                      SmtpPeer::AwaitLine(), SmtpPeer::Send("250 Hello [192.0.2.99]\r\n"), SmtpPeer::AwaitLine(),
                      SmtpPeer::Send("221 Bye\r\n"), SmtpPeer::Close()},
                     kGreeting,
                     "250 Hello [192.0.2.99]\r\n",
                     "192.0.2.99"},
        ExchangeCase{"MultiLineGreetingWithAPregreetTest",
                     {SmtpPeer::Send("220-mail.example ESMTP\r\n"), SmtpPeer::Quiet(300ms),
                      SmtpPeer::Send("220-no early talkers\r\n"), SmtpPeer::Quiet(300ms),
                      SmtpPeer::Send("220 mail.example ready\r\n"), SmtpPeer::AwaitLine(),
                      SmtpPeer::Send("250 Hello [203.0.113.7]\r\n"), SmtpPeer::AwaitLine(),
                      SmtpPeer::Send("221 Bye\r\n"), SmtpPeer::Close()},
                     "220-mail.example ESMTP\r\n220-no early talkers\r\n220 mail.example ready\r\n",
                     "250 Hello [203.0.113.7]\r\n",
                     "203.0.113.7"},
        ExchangeCase{"HeloReplyInTwoPieces",
                     {SmtpPeer::Send(kGreeting), SmtpPeer::AwaitLine(), SmtpPeer::Send("250 mail.example Hel"),
                      SmtpPeer::Pause(300ms), SmtpPeer::Send("lo [203.0.113.7]\r\n"), SmtpPeer::AwaitLine(),
                      SmtpPeer::Send("221 Bye\r\n"), SmtpPeer::Close()},
                     kGreeting,
                     "250 mail.example Hello [203.0.113.7]\r\n",
                     "203.0.113.7"},
        ExchangeCase{"MultiLineHeloReply",
                     SmtpPeer::Greeting("250-mail.example Hello [203.0.113.7]\r\n250-PIPELINING\r\n250 HELP\r\n"),
                     kGreeting, "250-mail.example Hello [203.0.113.7]\r\n250-PIPELINING\r\n250 HELP\r\n",
                     "203.0.113.7"},
        ExchangeCase{"ReplyLinesEndedByBareLineFeeds", SmtpPeer::Greeting("250-Hello\n250 [203.0.113.7]\n"), kGreeting,
                     "250-Hello\n250 [203.0.113.7]\n", "203.0.113.7"},
        // sendmail's form: an IPv6 literal tagged and written out in full, published in one form
        ExchangeCase{"Ipv6LiteralIsPublishedInItsCanonicalForm",
                     SmtpPeer::Greeting("250 mail.example Hello [IPv6:2001:DB8:0:0:0:0:0:10], pleased\r\n"), kGreeting,
                     "250 mail.example Hello [IPv6:2001:DB8:0:0:0:0:0:10], pleased\r\n", "2001:db8::10"},
        // no whole greeting, no HELO
        ExchangeCase{"AGreetingThatIsNoReplyGetsNoHelo",
                     {SmtpPeer::Send("hello [192.0.2.1]\r\n"), SmtpPeer::AwaitLine()},
                     "hello [192.0.2.1]\r\n",
                     "",
                     std::nullopt,
                     "",
                     1s},
        ExchangeCase{"GreetingTrickledPastItsDeadline",
                     {SmtpPeer::Send("220-one\r\n"), SmtpPeer::Quiet(700ms), SmtpPeer::Send("220-two\r\n"),
                      SmtpPeer::Quiet(700ms), SmtpPeer::Send("220 three\r\n"), SmtpPeer::AwaitLine()},
                     "220-one\r\n220-two\r\n",
                     "",
                     std::nullopt,
                     "",
                     1s},
        ExchangeCase{"NeverAnsweringTimesOut", {}, "", "", std::nullopt, "", 1s}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The mail server's addresses and the end of its session ----

// Rewrites one name in the resolver's hands, as if its records were those of another text.
class ResolverAlias
{
public:
    // Installs a hook that gets the host name by reference and may replace it before the lookup;
    // other names pass unchanged. The strings are moved into the hook, so it does not depend on
    // the caller's.
    ResolverAlias(std::string name, std::string as)
    {
        SetResolveHookForTesting([name = std::move(name), as = std::move(as)](std::string& host) {
            if (host == name)
                host = as;
        });
    }
    // Clears the hook, whichever one is set at that moment, so two aliases must not be alive
    // together.
    ~ResolverAlias() { SetResolveHookForTesting({}); }
    // Not copyable, because destroying a copy would remove the hook while the first object still
    // needs it.
    ResolverAlias(const ResolverAlias&) = delete;
    ResolverAlias& operator=(const ResolverAlias&) = delete;
};

// One way of writing an IPv6 server in the trace text, with the host part HELO must then carry.
struct ServerFormCase
{
    const char* name;
    std::string trace;    // "<port>" stands for the peer's port
    std::string heloHost; // as the peer must see it
};

void PrintTo(const ServerFormCase& c, std::ostream* os)
{
    *os << c.name;
}

class MailServerOverIpv6 : public ::testing::TestWithParam<ServerFormCase>
{};

// A server given by an IPv6 literal, or by a name with only an AAAA record, is reached over IPv6;
// HELO carries the host part as written, and QUIT follows the reply.
TEST_P(MailServerOverIpv6, IsReachedAndLeftWithQuit)
{
    const ServerFormCase& c = GetParam();
    SmtpPeer peer(SmtpPeer::Greeting("250 mail.example Hello [IPv6:2001:db8::7]\r\n"), SmtpPeer::Loopback::V6);
    // A machine without IPv6 on loopback skips the test instead of failing it.
    if (!peer.IsListening())
        GTEST_SKIP() << "no IPv6 loopback (::1) to listen on";
    // Declared before the harness and so destroyed after it: the hook stays in place until the
    // harness has waited for its thread.
    const ResolverAlias alias("v6only.test", "::1");
    TraceHarness harness;
    std::string trace = c.trace;
    // 6 is the length of "<port>". Each row must contain it, since replacing at a position that
    // was not found would throw. With port 2525 the first row becomes "[::1]:2525".
    trace.replace(trace.find("<port>"), 6, std::to_string(peer.Port()));
    harness.Configure(trace, "WAN");
    const std::vector<Notice> notices = harness.RunOneCycle();
    ASSERT_FALSE(notices.empty());
    // Checks just the outcome; the notices on the way there are compared in full by the Exchange
    // tests.
    EXPECT_EQ(notices.back(), (Notice{TRACE_WAN_OK, "2001:db8::7"}));
    ASSERT_TRUE(peer.WaitForClosedConnections(1, 60s));
    // The literal keeps its brackets in HELO, and the aliased name appears as configured, not as
    // the "::1" it was looked up as.
    EXPECT_EQ(peer.Received().at(0), "HELO " + c.heloHost + "\r\nQUIT\r\n");
    EXPECT_TRUE(peer.SawQuit(0));
}

INSTANTIATE_TEST_SUITE_P(Forms, MailServerOverIpv6,
                         ::testing::Values(ServerFormCase{"Ipv6Literal", "[::1]:<port>", "[::1]"},
                                           ServerFormCase{"NameWithOnlyAaaaRecord", "v6only.test:<port>",
                                                          "v6only.test"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A server that answers HELO and then not QUIT holds the cycle no longer than the QUIT limit,
// far below the exchange's own limit.
TEST(TraceMail, ServerSilentAfterQuitCostsAtMostTheQuitLimit)
{
    // The script answers HELO with an address and then says nothing, so the 221 the client waits
    // for after QUIT does not come.
    SmtpPeer peer(SmtpPeer::GreetingThenSilence("250 Hello [203.0.113.7]\r\n"));
    ASSERT_TRUE(peer.IsListening());
    TraceHarness harness;
    harness.Configure(peer.Trace(), "WAN"); // the 30 s limits
    // Taken before the thread starts, so the time measured also covers the LAN lookup and the
    // connection; the 5 s on top of the limit below leave room for them.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<Notice> notices = harness.RunOneCycle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, CTraceThread::kQuitLimit + 5s);
    ASSERT_FALSE(notices.empty());
    // The missing answer to QUIT must not cost the result: the address was already in the HELO
    // reply.
    EXPECT_EQ(notices.back(), (Notice{TRACE_WAN_OK, "203.0.113.7"}));
    ASSERT_TRUE(peer.WaitForClosedConnections(1, 60s));
    EXPECT_TRUE(peer.SawQuit(0));
}

// ---- Cycles that end before the exchange ----

struct EarlyEndCase
{
    // A cycle that must finish without any mail conversation, and the notices it gives.
    const char* name;
    // "<peer>" stands for the listening peer's trace text and "<closed>" for a loopback address
    // and port that refuse a connection.
    std::string trace;
    std::string ipMode;
    std::vector<Notice> expected; // after TRACE_START; "<lan>" stands for the LAN address
};

void PrintTo(const EarlyEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EarlyEnd : public ::testing::TestWithParam<EarlyEndCase>
{};

// Runs one cycle with a peer listening, even in rows that do not name it, so the last check can
// show that nothing connected to it.
TEST_P(EarlyEnd, EndsWithExpectedNotices)
{
    const EarlyEndCase& c = GetParam();
    SmtpPeer peer(SmtpPeer::Greeting("250 [203.0.113.7]\r\n"));
    TraceHarness harness;
    std::string trace = c.trace;
    // The numbers 6 and 8 are the lengths of the two markers. Rows without a marker keep their
    // text as it is.
    if (const std::size_t at = trace.find("<peer>"); at != std::string::npos)
        trace.replace(at, 6, peer.Trace());
    if (const std::size_t at = trace.find("<closed>"); at != std::string::npos)
        trace.replace(at, 8, "127.0.0.1:" + std::to_string(ClosedPort()));
    harness.Configure(trace, c.ipMode);

    std::vector<Notice> notices = harness.RunOneCycle();
    ASSERT_FALSE(notices.empty());
    // TRACE_START is common to all rows, so it is checked once here and taken off before the
    // comparison.
    EXPECT_EQ(notices.front(), (Notice{TRACE_START, ""}));
    notices.erase(notices.begin());
    std::vector<Notice> expected = c.expected;
    // Puts the address really reported in place of "<lan>" once its form is checked. The loop
    // stops at the shorter list, and a difference in length is left for the comparison below to
    // report.
    for (std::size_t i = 0; i < expected.size() && i < notices.size(); ++i) {
        if (expected[i].text == "<lan>") {
            EXPECT_TRUE(IsDottedIpv4(notices[i].text)) << notices[i].text;
            expected[i].text = notices[i].text;
        }
    }
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(peer.Connections(), 0);
}

// The refusals come before the LAN lookup, so no LAN notice stands in these lists.
const std::vector<Notice> kRefusedTooLong = {Msg(kTooLong), {TRACE_FAIL, ""}};
const std::vector<Notice> kRefusedBadHost = {Msg(kBadHost), {TRACE_FAIL, ""}};
// The LAN address is still reported before the WAN part fails at the connection.
const std::vector<Notice> kConnectFailed = {Msg(kLanOk),     {TRACE_LAN_OK, "<lan>"}, Msg(kWanResolving),
                                            Msg(kWanSocket), Msg(kWanConnecting),     Msg(kWanConnectFail),
                                            {TRACE_FAIL, ""}};

// The refusal rows use both modes because the server text is checked even in LAN mode, where no
// server is contacted. The row for the longest trace is 504 + 8 = 512 bytes, one over the limit,
// while a host of exactly 504 bytes passes the check and fails only in its lookup. "65536" becomes
// port 0, which ends like a refused connection.
INSTANTIATE_TEST_SUITE_P(
    Table, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"EmptyTraceInLanModeLooksUpNothing", "", "LAN", {Msg(kNoServer), {TRACE_FAIL, ""}}},
        EarlyEndCase{"EmptyTraceInWanMode", "", "WAN", {Msg(kNoServer), {TRACE_FAIL, ""}}},
        EarlyEndCase{"LanModeEndsWithLanAddress", "<peer>", "LAN", {Msg(kLanOk), {TRACE_LAN_OK, "<lan>"}}},
        EarlyEndCase{"TraceOver511BytesRefused", std::string(504, 'h') + ":0000025", "WAN", kRefusedTooLong},
        EarlyEndCase{"HostOver504BytesRefused", std::string(505, 'h') + ":25", "LAN", kRefusedTooLong},
        EarlyEndCase{"LineBreakInHostRefused", "127.0.0.1\r\nQUIT:25", "WAN", kRefusedBadHost},
        EarlyEndCase{"NulInHostRefused", "127.0.0.1\0x"s, "WAN", kRefusedBadHost},
        EarlyEndCase{"BracketsWithoutAnIpv6AddressRefused", "[127.0.0.1]:25", "WAN", kRefusedBadHost},
        EarlyEndCase{
            "UnresolvableServer",
            "no-such-host.invalid:25",
            "WAN",
            {Msg(kLanOk), {TRACE_LAN_OK, "<lan>"}, Msg(kWanResolving), Msg(kWanResolveFail), {TRACE_FAIL, ""}}},
        EarlyEndCase{
            "Host504BytesAcceptedThenUnresolved",
            std::string(504, 'h'),
            "WAN",
            {Msg(kLanOk), {TRACE_LAN_OK, "<lan>"}, Msg(kWanResolving), Msg(kWanResolveFail), {TRACE_FAIL, ""}}},
        EarlyEndCase{"RefusedConnection", "<closed>", "WAN", kConnectFailed},
        EarlyEndCase{"PortWhoseLow16BitsAreZeroIsPortZero", "127.0.0.1:65536", "WAN", kConnectFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// The mode is compared with its case: "lan" is not "LAN", so the cycle goes on to the mail server
// and reports the WAN address.
TEST(TraceCycle, LanInOtherCaseCountsAsWanMode)
{
    SmtpPeer peer(SmtpPeer::Greeting("250 [203.0.113.7]\r\n"));
    TraceHarness harness;
    harness.Configure(peer.Trace(), "lan");
    const std::vector<Notice> notices = harness.RunOneCycle();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), (Notice{TRACE_WAN_OK, "203.0.113.7"}));
}

// ---- The wait loop, checked by counting cycles and notices ----

TEST(TraceLoop, SleepZeroSpacesTimedCyclesButRunsAskedCycleAtOnce)
{
    TraceHarness harness;
    harness.Configure("", "WAN", 0);
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<std::chrono::steady_clock::time_point> ends;
    // Notes the times inside the handler, while the trace thread waits, so they follow the order
    // of the notices.
    harness.onNotice = [&](const Notice& n) {
        if (n.code == TRACE_START)
            starts.push_back(std::chrono::steady_clock::now());
        if (n.code == TRACE_FAIL) {
            ends.push_back(std::chrono::steady_clock::now());
            // Asked for before the first cycle's last send returns, so the request is already
            // pending when the thread gets to its wait.
            if (ends.size() == 1)
                harness.thread->TraceNow(); // the second cycle is asked for, the later ones timed
        }
    };
    ASSERT_TRUE(harness.thread->CreateThread());
    // Four cycles give one that was asked for, the second, and at least two timed ones after it to
    // measure.
    ASSERT_TRUE(harness.PumpUntilEnded(4));
    harness.thread->Stop();
    ASSERT_TRUE(harness.PumpUntilExit());
    const int cycles = harness.Cycles();
    ASSERT_GE(cycles, 4);
    // Keeps the index `i - 1` into `ends` valid in the last loop, for as many starts as were
    // noted.
    ASSERT_GE(ends.size() + 1, starts.size());
    // A cycle with an empty trace gives exactly three notices, so cycle i begins at 3 * i: cycle 2
    // is made of notices 6, 7 and 8.
    for (int i = 0; i < cycles; ++i) {
        const std::vector<Notice> cycle(harness.notices.begin() + 3 * i, harness.notices.begin() + 3 * i + 3);
        EXPECT_EQ(cycle, (std::vector<Notice>{{TRACE_START, ""}, Msg(kNoServer), {TRACE_FAIL, ""}})) << i;
    }
    // The two bounds lie on either side of the one-second spacing: under 900 ms shows it was
    // skipped, and 950 ms leaves a little room for the clocks.
    EXPECT_LT(starts[1] - ends[0], 900ms); // asked for: no spacing
    for (std::size_t i = 2; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - ends[i - 1], 950ms) << i; // timed: a second at least after the last one
}

// Requests are not counted: three made during one cycle leave a single one pending.
TEST(TraceLoop, RequestsDuringCycleGiveExactlyOneMoreCycle)
{
    TraceHarness harness;
    harness.Configure("", "WAN");
    harness.onNotice = [&](const Notice& n) {
        // Limits the requests to the first cycle. Without the count the second cycle would ask
        // again, and the cycles would not come to an end by themselves.
        if (n.code == TRACE_START && harness.Cycles() == 1) {
            harness.thread->TraceNow();
            harness.thread->TraceNow();
            harness.thread->TraceNow();
        }
    };
    ASSERT_TRUE(harness.thread->CreateThread());
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilEnded(2));
    harness.thread->Stop();
    ASSERT_TRUE(harness.PumpUntilExit());
    EXPECT_EQ(harness.Cycles(), 2); // with Sleep INFINITE nothing but requests starts a cycle
}

// Both calls are made while the first cycle is running. That cycle still finishes with its three
// notices, and the pending request is dropped.
TEST(TraceLoop, StopWinsOverPendingRequest)
{
    TraceHarness harness;
    harness.Configure("", "WAN");
    harness.onNotice = [&](const Notice& n) {
        if (n.code == TRACE_START) {
            harness.thread->TraceNow();
            harness.thread->Stop();
        }
    };
    ASSERT_TRUE(harness.thread->CreateThread());
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilExit());
    EXPECT_EQ(harness.Cycles(), 1);
    EXPECT_EQ(harness.notices.size(), 3u);
}

// Stop from another thread ends a cycle blocked on a mail server that never answers its HELO, or
// on a name lookup that never answers (of the mail server or of an HTTPS echo service), at once:
// the cycle ends with its failure.
TEST(TraceLoop, StopEndsACycleBlockedOnASilentServerOrLookupAtOnce)
{
    // Each turn makes its own peer, gate and harness, as a stopped thread is not used again.
    for (const char* blocked : {"receive", "lookup", "https lookup"}) {
        SCOPED_TRACE(blocked);
        const bool lookup = std::string(blocked) != "receive";
        const bool https = std::string(blocked) == "https lookup";
        SmtpPeer peer({SmtpPeer::Send("220 hi\r\n")}); // greets, then never says another word
        // Holds the lookup of "silent.example" open. It is declared before the harness and so
        // released after it, when the harness has already waited for its thread. The "receive"
        // turn leaves it empty.
        std::optional<ResolverGate> gate;
        if (lookup)
            gate.emplace("silent.example");
        TraceHarness harness;
        harness.Configure(https    ? "https://silent.example/"
                          : lookup ? "silent.example"
                                   : peer.Trace(),
                          "WAN"); // the 30 s limits
        ASSERT_TRUE(harness.thread->CreateThread());
        harness.thread->TraceNow();
        // Stop must hit a cycle that is really blocked, so each kind of turn first waits for a
        // sign that the thread has got that far.
        if (lookup) {
            // the worker sends synchronously: pump until it is past its message, then wait
            ASSERT_TRUE(
                PumpUntil([&] { return !harness.notices.empty() && harness.notices.back() == Msg(kWanResolving); }));
            ASSERT_TRUE(gate->WaitEntered());
        } else
            // past its connect and its HELO: blocked on the reply, or about to be
            ASSERT_TRUE(PumpUntil(
                [&] { return peer.Connections() == 1 && peer.Received()[0].find('\n') != std::string::npos; }));
        // Taken just before Stop, so the time below measures how fast the block is broken, not how
        // long the cycle took to get there.
        const auto stopped = std::chrono::steady_clock::now();
        harness.thread->Stop();
        ASSERT_TRUE(harness.PumpUntilExit());
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s); // the server would hold it 30 s or more
        ASSERT_FALSE(harness.notices.empty());
        EXPECT_EQ(harness.notices.back(), (Notice{TRACE_FAIL, ""}));
        // The message just before FAIL tells which step was cut short. In the "receive" turn no
        // reply had come, so kWanNoAddress is not followed by the HTTPS hint.
        EXPECT_EQ(harness.notices[harness.notices.size() - 2], Msg(lookup ? kWanResolveFail : kWanNoAddress));
    }
}

// The thread first waits without end, then is given interval 0 and a request. The request ends the
// infinite wait, and the wait after that cycle must use the new value.
TEST(TraceLoop, NewSleepValueUsedFromTheNextWait)
{
    TraceHarness harness;
    harness.Configure("", "WAN", INFINITE);
    ASSERT_TRUE(harness.thread->CreateThread());
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilEnded(1));
    EXPECT_EQ(harness.thread->GetSleep(), INFINITE);
    harness.thread->SetSleep(0);
    harness.thread->TraceNow();
    // Only one more cycle was asked for, so reaching 3 proves that a timed one followed.
    ASSERT_TRUE(harness.PumpUntilEnded(3)); // the asked-for cycle, then timed ones at interval 0
    harness.thread->Stop();
    ASSERT_TRUE(harness.PumpUntilExit());
}

// One thread goes through three settings in turn, each set between two cycles: no server, then LAN
// mode with a server, then WAN mode with the same server.
TEST(TraceLoop, NewTraceAndModeUsedByTheNextCycle)
{
    SmtpPeer peer(SmtpPeer::Greeting("250 Hello [203.0.113.7]\r\n"));
    TraceHarness harness;
    harness.Configure("", "WAN");
    ASSERT_TRUE(harness.thread->CreateThread());
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilEnded(1));
    EXPECT_EQ(harness.notices.back(), (Notice{TRACE_FAIL, ""}));

    harness.thread->SetTrace(peer.Trace());
    harness.thread->SetIPMode("LAN");
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilEnded(2));
    EXPECT_EQ(harness.notices.back().code, TRACE_LAN_OK);
    // LAN mode ends with the LAN address and does not contact the server, although one is
    // configured.
    EXPECT_EQ(peer.Connections(), 0);

    harness.thread->SetIPMode("WAN");
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.PumpUntilEnded(3));
    EXPECT_EQ(harness.notices.back(), (Notice{TRACE_WAN_OK, "203.0.113.7"}));
    EXPECT_EQ(harness.Cycles(), 3);
}

// Losing the window must not stop the work: the exchange still runs through to QUIT, just with
// nobody told about it.
TEST(TraceLoop, CycleRunsToItsEndSilentlyOnceWindowIsGone)
{
    SmtpPeer peer(SmtpPeer::Greeting("250 Hello [203.0.113.7]\r\n"));
    TraceHarness harness;
    harness.Configure(peer.Trace(), "WAN");
    // Destroyed before the thread exists, so not even TRACE_START can arrive. It also lets this
    // test block on the peer without pumping messages.
    harness.DestroyWindow();
    ASSERT_TRUE(harness.thread->CreateThread());
    harness.thread->TraceNow();
    ASSERT_TRUE(peer.WaitForClosedConnections(1, 60s));
    EXPECT_EQ(peer.Received()[0], "HELO 127.0.0.1\r\nQUIT\r\n");
    harness.thread->Stop();
    EXPECT_TRUE(harness.thread->WaitForExit(60s));
    EXPECT_TRUE(harness.notices.empty());
}

// Stop holds even when it comes before CreateThread: the thread still starts, but leaves without
// serving the request made after Stop.
TEST(TraceLoop, StoppedBeforeAnyRequestRunsNoCycle)
{
    TraceHarness harness;
    harness.Configure("", "WAN");
    harness.thread->Stop();
    harness.thread->TraceNow();
    ASSERT_TRUE(harness.thread->CreateThread());
    ASSERT_TRUE(harness.PumpUntilExit());
    EXPECT_TRUE(harness.notices.empty());
}

// ---- The WAN address from an HTTPS echo service ----

TEST(TraceHttps, CycleTakesTheAddressFromTheHttpsService)
{
    // Its certificate is not one the system trusts, so SSL_CERT_FILE names its CA file instead.
    // The environment belongs to the whole process, so the variable is set before the trace thread
    // exists and removed after the cycle.
    pelio::test::HttpsEchoServer server;
    ASSERT_TRUE(server.IsRunning());
    ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
    // The line break after the address must be dropped on the way, since the expected WAN_OK
    // carries the bare address.
    server.SetBody("198.51.100.23\n");
    TraceHarness harness;
    harness.Configure(server.Url("/ip"), "WAN");
    const std::vector<Notice> notices = harness.RunOneCycle();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_GE(notices.size(), 3u);
    const std::string lan = notices[2].text;
    // The HTTPS path shares the notices up to the lookup with the mail path, but logs the HTTP
    // status where the mail path logs the server's two replies.
    EXPECT_EQ(notices, (std::vector<Notice>{{TRACE_START, ""},
                                            Msg(kLanOk),
                                            {TRACE_LAN_OK, lan},
                                            Msg(kWanResolving),
                                            Msg("Msg: WANのHTTPSサーバに接続中。"),
                                            Msg("Msg: 200 OK"),
                                            Msg(kWanOk),
                                            {TRACE_WAN_OK, "198.51.100.23"}}));
}

// A user name in the URL makes it malformed. The cycle ends right after TRACE_START, before even
// the LAN address is looked up.
TEST(TraceHttps, MalformedHttpsTraceFailsBeforeAnyLookup)
{
    TraceHarness harness;
    harness.Configure("https://user@host/ip", "WAN");
    EXPECT_EQ(harness.RunOneCycle(),
              (std::vector<Notice>{
                  {TRACE_START, ""}, Msg("Err: HTTPSサーバーの指定が正しくありません。"), {TRACE_FAIL, ""}}));
}

// The service answers, but with no address in it, so the cycle fails with the HTTPS form of the
// message.
TEST(TraceHttps, FailedHttpsLookupEndsTheCycleWithFail)
{
    pelio::test::HttpsEchoServer server;
    ASSERT_TRUE(server.IsRunning());
    ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
    TraceHarness harness;
    harness.Configure(server.Url("/not-address"), "WAN");
    const std::vector<Notice> notices = harness.RunOneCycle();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[notices.size() - 2], Msg("Err: WANのHTTPSサーバがIPアドレスを返してくれませんでした。"));
    EXPECT_EQ(notices.back(), (Notice{TRACE_FAIL, ""}));
}

// ---- Only an address others can reach, from either source ----

enum class WanSource
{
    // Where the WAN address comes from: the bracketed text in a mail server's HELO reply, or the
    // body of an HTTPS answer.
    Smtp,
    Https,
};

// One answer and what must become of it; the same row is run against both sources, which must
// treat it alike.
struct ReachCase
{
    const char* name;
    std::string answer;                   // what the source answers
    std::optional<std::string> published; // the WAN address reported; nothing: the cycle fails
    // Set where the address is still reported but with kWanPrivate logged before it.
    bool isPrivate = false;
};

const std::string kWanPrivate =
    "Msg: WANのIPアドレスはプライベートアドレスです。インターネットからは届かないことがあります。";

// Pairs each source with each row, so the two ways to an address cannot drift apart in what they
// publish.
class SpecialAddress : public ::testing::TestWithParam<std::tuple<WanSource, ReachCase>>
{
protected:
    // One HTTPS server serves the whole suite instead of being started for each row. Its body
    // carries over from row to row, so an HTTPS row must set it before its cycle.
    static void SetUpTestSuite() { server = std::make_unique<pelio::test::HttpsEchoServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<pelio::test::HttpsEchoServer> server;
};

std::unique_ptr<pelio::test::HttpsEchoServer> SpecialAddress::server;

TEST_P(SpecialAddress, OnlyAnAddressOthersCanReachIsReported)
{
    const auto& [source, c] = GetParam();
    const bool https = source == WanSource::Https;
    // The peer is made for HTTPS rows too, though their trace text does not name it. The answer
    // stands in the brackets without the "IPv6:" tag, even for IPv6.
    SmtpPeer peer(SmtpPeer::Greeting("250 mail.example Hello [" + c.answer + "]\r\n"));
    ASSERT_TRUE(peer.IsListening());
    ASSERT_TRUE(server->IsRunning());
    if (https) {
        ::setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        server->SetBody(c.answer + "\n");
    }
    TraceHarness harness;
    harness.Configure(https ? server->Url("/ip") : peer.Trace(), "WAN");
    const std::vector<Notice> notices = harness.RunOneCycle();
    ::unsetenv("SSL_CERT_FILE");

    // Only the end of the list is compared, because the notices before it differ between the
    // sources.
    std::vector<Notice> tail;
    if (c.published) {
        tail.push_back(Msg(kWanOk));
        // The private notice comes between the success message and the address itself.
        if (c.isPrivate)
            tail.push_back(Msg(kWanPrivate));
        tail.push_back({TRACE_WAN_OK, *c.published});
    } else {
        // No kHttpsHint is expected for the mail server here: its reply did hold an address, just
        // not one to publish.
        tail.push_back(Msg(https ? "Err: WANのHTTPSサーバがIPアドレスを返してくれませんでした。" : kWanNoAddress));
        tail.push_back({TRACE_FAIL, ""});
    }
    // Keeps the start of the range below inside the list when a cycle gives fewer notices than
    // expected.
    ASSERT_GE(notices.size(), tail.size());
    EXPECT_EQ(std::vector<Notice>(notices.end() - static_cast<std::ptrdiff_t>(tail.size()), notices.end()), tail);
    // Catches the private notice anywhere in the cycle, not just in the part compared above.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), Msg(kWanPrivate)), c.isPrivate ? 1 : 0);
}

// Two sources and 17 answers make 34 tests. The mapped and written-out rows show that the address
// is published in its short or IPv4 form, whatever the server wrote: "2001:0db8:0000::00A0"
// becomes "2001:db8::a0".
INSTANTIATE_TEST_SUITE_P(
    Table, SpecialAddress,
    ::testing::Combine(
        ::testing::Values(WanSource::Smtp, WanSource::Https),
        ::testing::Values(
            ReachCase{"Loopback", "127.0.0.1", std::nullopt}, ReachCase{"Unspecified", "0.0.0.0", std::nullopt},
            ReachCase{"Broadcast", "255.255.255.255", std::nullopt}, ReachCase{"Multicast", "224.0.0.1", std::nullopt},
            ReachCase{"LinkLocal", "169.254.7.8", std::nullopt}, ReachCase{"Ipv6Loopback", "::1", std::nullopt},
            ReachCase{"Ipv6Unspecified", "::", std::nullopt},
            ReachCase{"Ipv6LinkLocal", "fe80::1", std::nullopt},
            ReachCase{"MappedLoopback", "::ffff:127.0.0.1", std::nullopt},
            ReachCase{"MappedTakesIpv4Form", "::ffff:198.51.100.9", "198.51.100.9"},
            ReachCase{"Rfc1918IsPrivate", "192.168.1.20", "192.168.1.20", true},
            ReachCase{"SharedIsPrivate", "100.64.3.4", "100.64.3.4", true},
            ReachCase{"UniqueLocalIsPrivate", "fd00::7", "fd00::7", true},
            ReachCase{"Documentation", "203.0.113.7", "203.0.113.7"},
            ReachCase{"Ipv6Documentation", "2001:db8::7", "2001:db8::7"},
            ReachCase{"Ipv6WrittenOutInFullTakesOneForm", "2001:DB8:0:0:0:0:0:10", "2001:db8::10"},
            ReachCase{"Ipv6WithLeadingZerosTakesOneForm", "2001:0db8:0000::00A0", "2001:db8::a0"})),
    [](const auto& row) {
        // The source goes in front, giving names such as SmtpLoopback and HttpsLoopback, as each
        // row appears twice and test names must be unique.
        return std::string(std::get<0>(row.param) == WanSource::Smtp ? "Smtp" : "Https") + std::get<1>(row.param).name;
    });

// ---- A LAN address that only this machine can reach ----

// In a network namespace with only the loopback interface, the LAN address is a loopback one: it
// is still shown in WAN mode, but where it would be published (LAN mode) the cycle fails.
TEST(TraceLan, ALoopbackLanAddressFailsTheCycleOnlyWhereItIsPublished)
{
    // Done before the peer and the trace threads are made, so that they live in the new namespace
    // and meet on its loopback interface.
    if (!pelio::test::EnterPrivateNetwork())
        GTEST_SKIP() << "no network namespace of its own permitted here";
    SmtpPeer peer(SmtpPeer::Greeting("250 mail.example Hello [203.0.113.7]\r\n"));
    ASSERT_TRUE(peer.IsListening());
    {
        // The inner block ends the first harness, and with it its thread, before the LAN harness
        // starts.
        TraceHarness wan;
        wan.Configure(peer.Trace(), "WAN");
        const std::vector<Notice> notices = wan.RunOneCycle();
        ASSERT_GE(notices.size(), 3u);
        ASSERT_EQ(notices[2].code, TRACE_LAN_OK);
        // The test means something only if the LAN address really is a loopback one. Where the
        // host name leads to another address, it is skipped.
        if (notices[2].text.rfind("127.", 0) != 0)
            GTEST_SKIP() << "the host name names an address of its own here: " << notices[2].text;
        EXPECT_EQ(notices.back(), (Notice{TRACE_WAN_OK, "203.0.113.7"}));
    }
    TraceHarness lan;
    lan.Configure(peer.Trace(), "LAN");
    // In LAN mode the same address gives no TRACE_LAN_OK at all: the cycle reports a failed LAN
    // lookup and ends with FAIL.
    EXPECT_EQ(lan.RunOneCycle(),
              (std::vector<Notice>{
                  {TRACE_START, ""}, Msg("Err: LANのホスト名を収得するのに失敗しました。"), {TRACE_FAIL, ""}}));
}
