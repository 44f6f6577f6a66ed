// The mail lookup against real Debian mail servers over IPv4 and IPv6: exim echoes the client's
// address in its HELO reply; postfix never does, so the lookup fails with its line and the hint
// that points to the HTTPS form. Either way the session ends with QUIT, as the server's own
// log shows. One table, one body; a row whose server cannot run here is skipped.
#include "trace/TraceRules.h"
#include "trace/TraceThread.h"

#include "platform/thread/MessageWindow.h"
#include "tests/support/InteropMailServer.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace pelio;
using pelio::test::InteropMailServer;
using pelio::test::PumpUntil;
using namespace std::chrono_literals;

namespace {

const std::string kWanNoAddress = "Err: WANのメールサーバがIPアドレスを返してくれませんでした。";
const std::string kHttpsHint = "Msg: このメールサーバは接続元のIPアドレスを返しません。"
                               "メールサーバ名 (SMTP) に https://ホスト名/パス の形で、"
                               "IPアドレスを返すHTTPSサービスを指定できます。";

struct MailRow
{
    const char* name;
    InteropMailServer::Kind kind;
    const char* host;                  // the host part of the trace setting
    const char* reply;                 // the HELO reply as logged
    std::optional<std::string> echoed; // the address the reply names; none: it names none
    const char* quitLogged;            // what the server's log says of a session ended by QUIT
};

void PrintTo(const MailRow& row, std::ostream* out)
{
    *out << row.name;
}

using Kind = InteropMailServer::Kind;

// The servers answer on loopback, so even an echoed address is one no visitor could reach and the
// cycle fails; what tells the rows apart is whether the reply named the address at all.
const MailRow kRows[] = {
    {"EximIpv4", Kind::Exim, "127.0.0.1", "Msg: 250 pelio-interop.test Hello 127.0.0.1 [127.0.0.1]\r\n", "127.0.0.1",
     "closed by QUIT"},
    {"EximIpv6", Kind::Exim, "[::1]", "Msg: 250 pelio-interop.test Hello [::1] [::1]\r\n", "::1", "closed by QUIT"},
    {"PostfixIpv4", Kind::Postfix, "127.0.0.1", "Msg: 250 pelio-interop.test\r\n", std::nullopt, "quit=1"},
    {"PostfixIpv6", Kind::Postfix, "[::1]", "Msg: 250 pelio-interop.test\r\n", std::nullopt, "quit=1"},
};

struct Notice
{
    WPARAM code;
    std::string text;
};

class MailInterop : public ::testing::TestWithParam<MailRow>
{
protected:
    InteropMailServer server{GetParam().kind};
};

TEST_P(MailInterop, HeloLookupTakesTheEchoOrSaysWhyAndQuits)
{
    const MailRow& row = GetParam();
    if (!server.IsRunning())
        GTEST_SKIP() << server.WhyNot();
    if (row.host[0] == '[' && !server.ListensOnIpv6())
        GTEST_SKIP() << "no IPv6 loopback (::1) to listen on";

    std::vector<Notice> notices;
    bool ended = false;
    MessageWindow window([&](UINT msg, WPARAM code, LPARAM lParam) -> LRESULT {
        if (msg != WM_TRACE_NOTIFY)
            return 0;
        Notice notice{code, {}};
        if (lParam != 0)
            notice.text = *reinterpret_cast<const std::string*>(lParam);
        notices.push_back(notice);
        ended = ended || code == TRACE_FAIL || code == TRACE_WAN_OK;
        return 0;
    });
    auto thread = std::make_shared<CTraceThread>();
    thread->m_pMainWnd = window.Ref();
    thread->SetTrace(std::string(row.host) + ":" + std::to_string(server.Port()));
    thread->SetIPMode("WAN");
    thread->SetSleep(INFINITE);
    ASSERT_TRUE(thread->CreateThread());
    thread->TraceNow();
    EXPECT_TRUE(PumpUntil([&] { return ended; }));
    thread->Stop();
    EXPECT_TRUE(PumpUntil([&] { return thread->WaitForExit(0ms); }));
    window.Destroy();

    std::vector<std::string> lines;
    for (const Notice& n : notices)
        if (n.code == TRACE_MESSAGE)
            lines.push_back(n.text);
    const auto logged = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(logged(row.reply)) << ::testing::PrintToString(lines);
    ASSERT_FALSE(notices.empty());
    const std::string reply = std::string(row.reply).substr(5);
    const std::optional<std::string> bracketed = BracketedAddress(reply);
    EXPECT_EQ(bracketed ? WanAddress(*bracketed) : std::nullopt, row.echoed);
    EXPECT_TRUE(logged(kWanNoAddress)) << ::testing::PrintToString(lines);
    EXPECT_EQ(logged(kHttpsHint), !row.echoed) << ::testing::PrintToString(lines);
    EXPECT_EQ(notices.back().code, TRACE_FAIL);
    // The server logs the session's end shortly after it.
    EXPECT_TRUE(PumpUntil([&] { return server.Log().find(row.quitLogged) != std::string::npos; })) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Servers, MailInterop, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
