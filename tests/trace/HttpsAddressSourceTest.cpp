// The HTTPS address source: its pure rules as tables, and lookups against a real HTTPS echo
// service on loopback whose certificate comes from a test authority made for the run.
#include "trace/HttpsAddressSource.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include <QTemporaryDir>

#include "PelioConfig.h"
#include "core/VersionText.h"
#include "platform/net/UniqueFd.h"
#include "tests/support/HttpsEchoServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsPeer.h"

using namespace pelio;
using pelio::test::HttpsEchoServer;
using pelio::test::TestCertificates;
using pelio::test::TlsPeer;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A TCP socket listening on 127.0.0.1 with `backlog` (nobody accepts), on a port the system
// picks, given in `address`; not open on failure.
UniqueFd ListenOnLoopback(int backlog, sockaddr_in& address)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0 here, which lets bind choose a free one. getsockname then overwrites
    // `address` with the chosen port in network byte order, so callers pass it through ntohs
    // before putting it in a URL.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd.IsOpen() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), backlog) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return fd;
}

// The tests compare these log lines whole, so a change of wording in the source has to be made
// here too. A lookup that reaches the server logs kResolving, then kConnecting, then the status
// line.
const std::string kResolving = "Msg: WANのホスト名を収得中。";
const std::string kResolveFail = "Err: WANのホスト名を収得するのに失敗しました。";
const std::string kConnecting = "Msg: WANのHTTPSサーバに接続中。";
const std::string kConnectFail = "Err: WANのHTTPSサーバに接続ができませんでした。";
const std::string kTimedOut = "Err: WANのHTTPSサーバから時間内に応答がありませんでした。";
const std::string kNoAddress = "Err: WANのHTTPSサーバがIPアドレスを返してくれませんでした。";

} // namespace

// ---- The Trace text ----

struct TraceCase
{
    // An empty `target` means that the text must be refused.
    const char* trace;
    std::optional<HttpsTarget> target;
};

TEST(HttpsTraceRules, ParsesSchemeHostPortAndPath)
{
    // 20 characters of scheme, host and slash plus 600 of path make 620, a text refused for its
    // length alone. The table keeps a pointer into this string, so it has to outlive `cases`.
    const std::string tooLong = "https://example.org/" + std::string(600, 'a');
    // The rows fix the defaults and the limits: no port gives 443, no path gives "/", and ports 1
    // and 65535 pass while 0 and 65536 do not. The scheme matches in either case, but the host
    // keeps its spelling. An IPv6 host loses its brackets here and gets them back in HttpsRequest.
    const TraceCase cases[] = {
        {"https://ip.example.org/", HttpsTarget{"ip.example.org", 443, "/"}},
        {"https://ip.example.org", HttpsTarget{"ip.example.org", 443, "/"}},
        {"HTTPS://Ip.Example.org:8443/raw?fmt=text", HttpsTarget{"Ip.Example.org", 8443, "/raw?fmt=text"}},
        {"https://203.0.113.9:1/a/b", HttpsTarget{"203.0.113.9", 1, "/a/b"}},
        {"https://[2001:db8::1]:65535/ip", HttpsTarget{"2001:db8::1", 65535, "/ip"}},
        {"https://[::1]/", HttpsTarget{"::1", 443, "/"}},
        {"https://", std::nullopt},
        {"https:///ip", std::nullopt},
        {"https://host:/ip", std::nullopt},
        {"https://host:0/ip", std::nullopt},
        {"https://host:65536/ip", std::nullopt},
        {"https://host:+80/ip", std::nullopt},
        {"https://host:80x/ip", std::nullopt},
        {"https://user:pw@host/ip", std::nullopt},
        {"https://host name/ip", std::nullopt},
        {"https://host/a b", std::nullopt},
        {"https://host/a\r\nX-Injected: 1", std::nullopt},
        {"https://host/ip#part", std::nullopt},
        {"https://[2001:db8::1/ip", std::nullopt},
        {"https://[not-v6]/ip", std::nullopt},
        {"https://[::1]x/ip", std::nullopt},
        {"http://host/ip", std::nullopt},
        {"mail.example.org:25", std::nullopt},
        {tooLong.c_str(), std::nullopt},
    };
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.trace);
        const std::optional<HttpsTarget> got = ParseHttpsTrace(c.trace);
        // Fatal on a mismatch, because the comparisons below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.target.has_value());
        if (got) {
            EXPECT_EQ(got->host, c.target->host);
            EXPECT_EQ(got->port, c.target->port);
            EXPECT_EQ(got->path, c.target->path);
        }
    }
}

TEST(HttpsTraceRules, OnlyAnHttpsPrefixChoosesTheHttpsSource)
{
    // The prefix includes both slashes and must start at the first character: "https:x" and a text
    // with a leading space are left to the other source.
    EXPECT_TRUE(IsHttpsTrace("https://x"));
    EXPECT_TRUE(IsHttpsTrace("HtTpS://x"));
    EXPECT_FALSE(IsHttpsTrace("mail.example.org"));
    EXPECT_FALSE(IsHttpsTrace("https:x"));
    EXPECT_FALSE(IsHttpsTrace("http://x"));
    EXPECT_FALSE(IsHttpsTrace(" https://x"));
}

// ---- The reply body ----

struct BodyCase
{
    std::string body;
    bool complete;
    std::optional<std::string> address;
};

TEST(HttpsTraceRules, FirstLineTrimmedMustBeAnAddress)
{
    // Only the first line is looked at, so an address on the second line after a blank one gives
    // nothing. Blanks, tabs and a CR around the address are dropped, but brackets, a zone such as
    // %eth0 or a further word refuse the line. The explicit length 12 keeps the NUL after the 11
    // characters of the address, which a plain literal would lose.
    const BodyCase cases[] = {
        {"203.0.113.7", true, "203.0.113.7"},
        {"203.0.113.7\n", true, "203.0.113.7"},
        {"  203.0.113.7 \r\nmore text\n", true, "203.0.113.7"},
        {"\t2001:db8::7\n", true, "2001:db8::7"},
        {"::ffff:203.0.113.7\n", true, "::ffff:203.0.113.7"},
        {"203.0.113.7\n", false, "203.0.113.7"}, // cut after the first line: that line is whole
        {"203.0.113.7", false, std::nullopt},    // cut within the first line
        {"", true, std::nullopt},
        {"\n203.0.113.7\n", true, std::nullopt},
        {"203.0.113.256\n", true, std::nullopt},
        {"203.0.113\n", true, std::nullopt},
        {"203.0.113.7 extra\n", true, std::nullopt},
        {"[203.0.113.7]\n", true, std::nullopt},
        {"fe80::1%eth0\n", true, std::nullopt},
        {std::string("203.0.113.7\0", 12) + "\n", true, std::nullopt},
        {"<html>203.0.113.7</html>\n", true, std::nullopt},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(AddressFromBody(c.body, c.complete), c.address);
    }
}

TEST(HttpsTraceRules, RequestNamesTheHostAndAsksForText)
{
    // Starts with the CR LF that ends the Host line, so each expected request below can stop right
    // after the host or its port.
    const std::string tail = "\r\nUser-Agent: Pelio/" +
                             VersionText(PELIO_VERSION_MAJOR, PELIO_VERSION_MINOR, PELIO_VERSION_PATCH) +
                             "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
    // The Host value names the port only when it is not 443, and puts an IPv6 address in brackets:
    // "::1" with 8443 becomes [::1]:8443, while "2001:db8::1" with 443 becomes [2001:db8::1].
    const std::pair<HttpsTarget, std::string> cases[] = {
        {{"ip.example.org", 443, "/"}, "GET / HTTP/1.1\r\nHost: ip.example.org" + tail},
        {{"ip.example.org", 8443, "/raw?fmt=text"}, "GET /raw?fmt=text HTTP/1.1\r\nHost: ip.example.org:8443" + tail},
        {{"2001:db8::1", 443, "/ip"}, "GET /ip HTTP/1.1\r\nHost: [2001:db8::1]" + tail},
        {{"::1", 8443, "/ip"}, "GET /ip HTTP/1.1\r\nHost: [::1]:8443" + tail},
    };
    for (const auto& [target, request] : cases)
        EXPECT_EQ(HttpsRequest(target), request);
}

// Whatever a target holds, a CR, LF or NUL (or any byte that does not belong) never reaches the
// request: there is none.
TEST(HttpsTraceRules, RequestIsRefusedForATargetWithControlCharacters)
{
    // These targets are built by hand, past ParseHttpsTrace, so HttpsRequest has to refuse them
    // itself. The `s` suffix keeps what follows a NUL: without it, the first host would shrink to
    // a valid "::1" and the row would test nothing. An empty host, an empty path and a path with
    // no leading slash are refused as well.
    const HttpsTarget cases[] = {
        {"::1\0\r\nX-Injected: 1"s, 443, "/ip"},
        {"ip.example.org\r\nX-Injected: 1", 443, "/ip"},
        {"ip.example.org\n", 443, "/ip"},
        {"ip.example.org\0"s, 8443, "/ip"},
        {"ip example.org", 443, "/ip"},
        {"", 443, "/ip"},
        {"ip.example.org", 443, "/ip\r\nX-Injected: 1"},
        {"ip.example.org", 443, "/ip\0x"s},
        {"ip.example.org", 443, "/a b"},
        {"ip.example.org", 443, ""},
        {"ip.example.org", 443, "ip"},
    };
    for (const HttpsTarget& target : cases) {
        // PrintToString escapes control bytes, so a failing row shows its NUL, CR or LF instead of
        // breaking the output.
        SCOPED_TRACE(testing::PrintToString(target.host + " " + target.path));
        EXPECT_EQ(HttpsRequest(target), std::nullopt);
    }
}

TEST(HttpsTraceRules, TraceWithNulCrOrLfAnywhereIsRefused)
{
    // Code that reads the host as a C string would stop at the NUL and see a valid "::1", which is
    // why the NUL rows need the `s` suffix. The last two rows show that a trailing NUL or CR is
    // refused, not trimmed.
    const std::string cases[] = {
        "https://[::1\0\r\nX-Injected: 1]/ip"s,
        "https://[::1\0]/ip"s,
        "https://[::1]\r\n/ip",
        "https://ip.example.org\0/ip"s,
        "https://ip.example.org\r\nX-Injected: 1/ip",
        "https://ip.example.org:443\n/ip",
        "https://ip.example.org/ip\0"s,
        "https://ip.example.org/ip\r",
    };
    for (const std::string& trace : cases) {
        SCOPED_TRACE(testing::PrintToString(trace));
        EXPECT_EQ(ParseHttpsTrace(trace), std::nullopt);
    }
}

// ---- Lookups against a real HTTPS service ----

class HttpsLookup : public testing::Test
{
protected:
    // Runs once for the suite: the tests share one server, and SSL_CERT_FILE makes its test
    // authority the trusted one. A test that changes the body or the variable has to put it back
    // for those that follow.
    static void SetUpTestSuite()
    {
        server = std::make_unique<HttpsEchoServer>();
        ASSERT_TRUE(server->IsRunning());
        ::setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        server->SetBody("203.0.113.7\n");
    }
    static void TearDownTestSuite()
    {
        ::unsetenv("SSL_CERT_FILE");
        server.reset();
    }

    // Takes the same way as a setting typed by the user: parse the text, then look up, with log
    // lines gathered in `lines` and `cancel` able to end it. The fatal ASSERT macros need a void
    // function, hence the EXPECT followed by a return.
    std::optional<std::string> Lookup(const std::string& url, std::chrono::milliseconds limit = 30s)
    {
        const std::optional<HttpsTarget> target = ParseHttpsTrace(url);
        EXPECT_TRUE(target) << url;
        if (!target)
            return std::nullopt;
        // Lines are appended over successive calls, so a test that checks them after a second
        // lookup clears them first. When a test runs this on its own thread, the callback may
        // write `lines` there, so read them only after the join.
        return source.Lookup(
            *target, limit, [this](const std::string& line) { lines.push_back(line); }, &cancel);
    }

    // Static because SetUpTestSuite runs before there is a fixture object.
    static std::unique_ptr<HttpsEchoServer> server;
    HttpsAddressSource source;
    // A cancel lasts, so it must not be shared between tests; googletest builds a new fixture for
    // each one.
    NetCancel cancel; // the trace thread's stop
    std::vector<std::string> lines;
};

std::unique_ptr<HttpsEchoServer> HttpsLookup::server;

// A target that no request can be built for is refused before any name is looked up.
TEST_F(HttpsLookup, TargetWithANulInItsHostIsRefusedBeforeTheLookup)
{
    // Calls the source directly, because ParseHttpsTrace would already refuse this host. That the
    // one logged line is the refusal, with no kResolving before it, shows that name resolution
    // never began.
    const HttpsTarget target{"localhost\0\r\nX-Injected: 1"s, server->Port(), "/ip"};
    EXPECT_EQ(source.Lookup(target, 30s, [this](const std::string& line) { lines.push_back(line); }), std::nullopt);
    EXPECT_EQ(lines, (std::vector<std::string>{"Err: HTTPSサーバーの指定が正しくありません。"}));
}

TEST_F(HttpsLookup, AddressInTheBodyIsTaken)
{
    EXPECT_EQ(Lookup(server->Url("/ip")), "203.0.113.7");
    EXPECT_EQ(lines, (std::vector<std::string>{kResolving, kConnecting, "Msg: 200 OK"}));

    server->SetBody("2001:db8::42\r\n");
    lines.clear();
    EXPECT_EQ(Lookup(server->Url("/ip")), "2001:db8::42");
    // The server is shared, and later tests expect this body again.
    server->SetBody("203.0.113.7\n");
}

struct RefusalCase
{
    const char* name;
    std::string path;
    std::string host;             // as written in the Trace text
    std::string lastLine;         // the failure line
    bool causeLine = false;       // a line with the cause follows the failure line
    const char* caFile = nullptr; // SSL_CERT_FILE for this case; the test authority otherwise
};

TEST_F(HttpsLookup, RefusedRepliesGiveNoAddress)
{
    const RefusalCase cases[] = {
        {"body that is no address", "/not-address", "localhost", kNoAddress},
        {"redirect is not followed", "/redirect", "localhost", kNoAddress},
        {"first line beyond 4 KiB", "/long-line", "localhost", kNoAddress},
        {"headers that never end", "/endless-headers", "localhost", kNoAddress, true},
        {"certificate for another name", "/ip", "127.0.0.1", kConnectFail, true},
        {"certificate from an authority not trusted", "/ip", "localhost", kConnectFail, true, "/dev/null"},
        {"host that does not resolve", "/ip", "no-such-host.invalid", kResolveFail},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // The variable changes between lookups of one `source`, so the trusted authorities have to
        // be read anew for every lookup. It is set back before the first ASSERT below, which could
        // otherwise leave the function with /dev/null still in force for later tests.
        if (c.caFile)
            ::setenv("SSL_CERT_FILE", c.caFile, 1);
        EXPECT_EQ(Lookup(server->Url(c.path, c.host)), std::nullopt);
        ::setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        ASSERT_FALSE(lines.empty());
        // With four lines, the failure is at index 3, or at index 2 when a cause follows it.
        // Should there be too few lines, the subtraction wraps and at() throws instead of reading
        // outside the vector.
        const std::size_t failure = lines.size() - (c.causeLine ? 2 : 1);
        EXPECT_EQ(lines.at(failure), c.lastLine);
        if (c.causeLine) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(lines.back().rfind("Err: ", 0), 0u) << lines.back();
        }
    }
}

// The body framed by chunks or by the end of the connection, and the request as the service sees it.
TEST_F(HttpsLookup, ChunkedAndCloseDelimitedBodiesAreRead)
{
    // Each path answers with an address of its own, so the default body or another path's reply
    // cannot pass for the right one.
    const std::pair<const char*, const char*> cases[] = {
        {"/chunked", "198.51.100.8"},
        {"/to-close", "198.51.100.9"},
        {"/checked", "198.51.100.10"},
    };
    for (const auto& [path, address] : cases) {
        SCOPED_TRACE(path);
        lines.clear();
        EXPECT_EQ(Lookup(server->Url(path)), address);
        EXPECT_EQ(lines, (std::vector<std::string>{kResolving, kConnecting, "Msg: 200 OK"}));
    }
}

TEST_F(HttpsLookup, RedirectStatusIsLogged)
{
    EXPECT_EQ(Lookup(server->Url("/redirect")), std::nullopt);
    // A followed redirect would log a second kResolving and kConnecting after the status; the
    // exact list rules that out.
    EXPECT_EQ(lines, (std::vector<std::string>{kResolving, kConnecting, "Msg: 302 Found", kNoAddress}));
}

TEST_F(HttpsLookup, EndlessBodyIsReadOnlyToItsFirstLine)
{
    // The body has no end, so this passes only if reading stops by itself once the first line is
    // whole. It is the cut body of the AddressFromBody table, with `complete` false.
    EXPECT_EQ(Lookup(server->Url("/endless")), "198.51.100.7");
}

// A peer that answers slowly or not at all is cut off by one deadline for the whole exchange.
TEST_F(HttpsLookup, SilentOrTricklingServerFailsByTheDeadline)
{
    // /trickle is the harder case: a timeout started afresh at each read would not run out while
    // bytes keep coming.
    for (const char* path : {"/silent", "/trickle"}) {
        SCOPED_TRACE(path);
        lines.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Lookup(server->Url(path), 1s), std::nullopt);
        // The limit is 1 s; the wide bound leaves room for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kTimedOut);
    }
}

TEST_F(HttpsLookup, PeerSilentBeforeTlsFailsByTheDeadline)
{
    // Listens but never accepts: the connection is made by the system, the handshake never answered.
    sockaddr_in address;
    // The queue has room, so the TCP connection succeeds and the wait falls in the TLS handshake.
    // The test with a backlog of 0 covers the step before, the connect itself.
    UniqueFd fd = ListenOnLoopback(4, address);
    ASSERT_TRUE(fd.IsOpen());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Lookup("https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/ip", 1s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    fd.Reset();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kTimedOut);
}

TEST_F(HttpsLookup, CancelEndsARunningLookupAtOnce)
{
    // Starts with a value, so that the nullopt checked below must have come from the lookup and
    // not from an empty default.
    std::optional<std::string> result = "unset";
    std::thread lookup([&] { result = Lookup(server->Url("/silent"), 60s); });
    // Gives the lookup time to reach the silent server, so that the cancel meets a wait in
    // progress.
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    cancel.Cancel();
    lookup.join();
    // Had the cancel been ignored, the join would have waited for the 60 s limit and gone past
    // this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(result, std::nullopt);
    // Once cancelled, a later lookup fails too.
    EXPECT_EQ(Lookup(server->Url("/ip")), std::nullopt);
}

// A listener whose backlog is full: the system drops further connection requests, so a connect
// to it hangs until the deadline, or until a cancel from another thread.
TEST_F(HttpsLookup, LookupStillConnectingEndsByTheDeadlineOrByCancel)
{
    sockaddr_in address;
    // Linux still queues one connection with a backlog of 0; the filler below takes that place and
    // has to stay open to the end of the test.
    const UniqueFd fd = ListenOnLoopback(0, address);
    ASSERT_TRUE(fd.IsOpen());
    const UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address is written out because localhost may also resolve to ::1, where this socket does
    // not listen and a connect would be refused at once.
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ip";

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Lookup(url, 1s), std::nullopt);
    // The lower bound shows that the connect really hung: a refused connection would fail within
    // milliseconds. It allows 100 ms of slack below the 1 s limit.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kTimedOut);

    std::optional<std::string> result = "unset";
    std::thread lookup([&] { result = Lookup(url, 120s); });
    std::this_thread::sleep_for(300ms);
    // Taken anew after the sleep, so that only the time from the cancel to the end of the lookup
    // is measured, against a limit of 120 s.
    start = std::chrono::steady_clock::now();
    cancel.Cancel();
    lookup.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(result, std::nullopt);
}

// ---- TLS held strict, against a scripted TLS 1.2 server ----

namespace {

// A certificate authority of the test's own, trusted while the object lives.
class TrustedTestAuthority
{
public:
    TrustedTestAuthority(const std::vector<std::string>& names, const std::string& commonName)
        : m_certificates(m_dir.path().toStdString(), names, commonName)
    {
        // Copied into a string before setenv, which may make the pointer from getenv invalid.
        if (const char* old = std::getenv("SSL_CERT_FILE"))
            m_old = old;
        ::setenv("SSL_CERT_FILE", m_certificates.CaFile().c_str(), 1);
    }
    ~TrustedTestAuthority()
    {
        // An empty m_old means the variable was not set before, which is not the same as set to an
        // empty text, so it is removed again.
        if (m_old)
            ::setenv("SSL_CERT_FILE", m_old->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
    }
    // A copy's destructor would put the old variable back while the other object still counts on
    // its own authority.
    TrustedTestAuthority(const TrustedTestAuthority&) = delete;
    TrustedTestAuthority& operator=(const TrustedTestAuthority&) = delete;

    const TestCertificates& Certificates() const { return m_certificates; }

private:
    // Must stay declared before m_certificates: members are built in this order, and the
    // certificates are written into this directory. Destruction runs the other way, so the
    // directory goes last.
    QTemporaryDir m_dir;
    TestCertificates m_certificates;
    std::optional<std::string> m_old;
};

// Makes a source of its own and passes no cancel, so a lookup ends by the peer's doing or by
// `limit`. Callers first assert that the peer is listening, since a URL with port 0 would give no
// target.
std::optional<std::string> LookUpAt(const TlsPeer& peer, std::vector<std::string>& lines,
                                    std::chrono::milliseconds limit = 30s)
{
    const std::optional<HttpsTarget> target =
        ParseHttpsTrace("https://localhost:" + std::to_string(peer.Port()) + "/ip");
    HttpsAddressSource source;
    return source.Lookup(*target, limit, [&](const std::string& line) { lines.push_back(line); });
}

} // namespace

// A server that asks for renegotiation ends the connection at once: no renegotiation is made,
// and the lookup does not wait for its deadline.
TEST(HttpsStrictTls, RenegotiationRequestEndsTheLookupAtOnce)
{
    const TrustedTestAuthority authority({"DNS:localhost"}, "localhost");
    ASSERT_TRUE(authority.Certificates().Ok());
    TlsPeer peer(authority.Certificates().CertFile(), authority.Certificates().KeyFile(), TlsPeer::Mode::Renegotiate);
    ASSERT_TRUE(peer.IsListening());
    std::vector<std::string> lines;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LookUpAt(peer, lines), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // the lookup's limit is 30 s
    EXPECT_EQ(peer.Renegotiations(), 0);
    ASSERT_GE(lines.size(), 2u);
    // kNoAddress, not kConnectFail: the handshake had succeeded, and the lookup failed while
    // waiting for the reply. The cause is the line after it.
    EXPECT_EQ(lines[lines.size() - 2], kNoAddress);
    EXPECT_NE(lines.back().find("renegotiation"), std::string::npos) << lines.back();
}

struct NameCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> altNames;
    const char* commonName;
    bool accepted;
};

// googletest finds this through the argument's namespace, so it has to stay in the same one as
// NameCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpsCertificateName : public ::testing::TestWithParam<NameCase>
{};

// The host name is checked against the subjectAltName entries only: a subject CN that matches
// counts for nothing.
TEST_P(HttpsCertificateName, HostIsCheckedAgainstSubjectAltNameOnly)
{
    const NameCase& c = GetParam();
    // Declared before the peer, so it is destroyed after it and the certificate files last as long
    // as the peer.
    const TrustedTestAuthority authority(c.altNames, c.commonName);
    ASSERT_TRUE(authority.Certificates().Ok());
    TlsPeer peer(authority.Certificates().CertFile(), authority.Certificates().KeyFile(), TlsPeer::Mode::Answer);
    ASSERT_TRUE(peer.IsListening());
    std::vector<std::string> lines;
    const std::optional<std::string> wan = LookUpAt(peer, lines);
    if (c.accepted) {
        EXPECT_EQ(wan, "203.0.113.7");
        return;
    }
    EXPECT_EQ(wan, std::nullopt);
    // Keeps the index below from wrapping when fewer than two lines were logged.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kConnectFail);
    // This is OpenSSL's own wording for a failed check; it shows that the certificate was the
    // cause, not a connection that failed for another reason.
    EXPECT_NE(lines.back().find("certificate verify failed"), std::string::npos) << lines.back();
}

// Some checks fall back to the CN when a certificate has no DNS alternative name, which the second
// row rules out. The third rules out a CN accepted beside an alternative name that does not match.
INSTANTIATE_TEST_SUITE_P(
    Names, HttpsCertificateName,
    ::testing::Values(NameCase{"AltNameMatches", {"DNS:localhost"}, "Pelio Test Server", true},
                      NameCase{"OnlyTheSubjectCnMatches", {}, "localhost", false},
                      NameCase{"CnMatchesButAltNameDoesNot", {"DNS:other.example"}, "localhost", false}),
    [](const auto& row) { return std::string(row.param.name); });
