// Publishing to DNS end to end: the real main window offscreen, its publisher and worker, a
// scripted mail server that echoes the WAN address, and either a real BIND 9 of the suite's own
// (dns://, every change checked with dig) or the scripted dyndns2 service over verified TLS
// (dyndns2://, every request it got recorded). The retries run on a clock 100 times faster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/PublishRetry.h"
#include "dns/DnsUpdateClient.h"
#include "ftp/client/DnsServerAddress.h"
#include "tests/app/AppHarness.h"
#include "tests/support/BindServer.h"
#include "tests/support/DnsProxy.h"
#include "tests/support/Dyndns2Server.h"
#include "tests/support/TrustedCa.h"

using namespace pelio;
using namespace pelio::test;
using namespace std::chrono_literals;

namespace {

using Records = std::vector<std::string>;

const std::string kConnecting = "Msg: 接続中";
const std::string kConnected = "Msg: 接続しました";
const std::string kDisconnected = "Msg: 切断しました。";
const std::string kNoTemplate = "/nonexistent/ip.html"; // never read: a DNS name has no page

std::string Updated(const std::string& name)
{
    return "Msg: アップロードに成功しました。: \"" + name + "\"";
}
std::string UpdateFailed(const std::string& name)
{
    return "Err: アップロードに失敗しました。: \"" + name + "\"";
}

// The program's waits on a clock 100 times faster: a lookup cycle at most every 10 ms (1 s), the
// back-off from 150 ms (15 s) to 6 s (10 minutes).
constexpr int kScale = 100;
constexpr int ScaledMinutes(int minutes)
{
    return static_cast<int>(std::chrono::milliseconds(std::chrono::minutes(minutes)).count() / kScale);
}

void StartScaled(AppHarness& h)
{
    h.Start(5000ms);
    h.Dlg().SetRetryDelayForTesting(kRetryBaseDelay / kScale);
    h.Dlg().TraceThread()->SetCycleSpacingForTesting(1000ms / kScale);
}

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

SmtpPeer EchoOf(const std::string& address)
{
    return SmtpPeer(SmtpPeer::Greeting("250 mail.example Hello [" + address + "]\r\n"));
}

// A mail server that echoes another address at every lookup.
SmtpPeer ChangingAddresses()
{
    return SmtpPeer(SmtpPeer::PerConnection([](std::size_t lookup) {
        return SmtpPeer::Greeting("250 mail.example Hello [203.0.113." + std::to_string(1 + lookup % 250) + "]\r\n");
    }));
}

// The lines of the first try in the log, oldest first: from its connect to the end line.
std::vector<std::string> FirstTry(AppHarness& h)
{
    std::vector<std::string> lines = h.Messages();
    std::reverse(lines.begin(), lines.end());
    const auto first = std::find(lines.begin(), lines.end(), kConnecting);
    const auto end = std::find(first, lines.end(), kUpdateEnded);
    return end == lines.end() ? std::vector<std::string>() : std::vector<std::string>(first, end + 1);
}

// Settings that publish at once to `server`, with `user` and `password`, the address that `peer`
// echoes, and files that do not exist: none of them may be read.
Settings PublishingTo(const std::string& server, const std::string& user, const std::string& password,
                      const SmtpPeer& peer)
{
    Settings s;
    s.Server = server;
    s.User = user;
    s.Password = password;
    s.Trace = peer.Trace();
    s.OnlineFile = kNoTemplate;
    s.OfflineFile = "/nonexistent/offline.html";
    s.FtpFile = "/nonexistent/www/ip.html";
    s.IsCreateWwwOpen = 1;
    s.ExitAuto = 1;
    s.ExitOpen = 1; // keep the address at the end unless a test withdraws
    return s;
}

// ---- dns:// against a real BIND ---------------------------------------------------------------

class DnsPublish : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_bind = std::make_unique<BindServer>(); }
    static void TearDownTestSuite() { s_bind.reset(); }
    void SetUp() override
    {
        if (!s_bind->IsRunning())
            GTEST_SKIP() << s_bind->WhyNot();
    }

    static std::string Text(const std::string& name, std::uint16_t port = 0)
    {
        return "dns://127.0.0.1:" + std::to_string(port ? port : s_bind->Port()) + "/" + name;
    }
    static Settings Publishing(const std::string& name, const SmtpPeer& peer,
                               const BindServer::Key& key = s_bind->UpdateKey(), std::uint16_t port = 0)
    {
        return PublishingTo(Text(name, port), key.name, key.secret, peer);
    }
    // Puts `address` on `name` directly, as another program would have.
    static void Preset(const std::string& name, const std::string& address)
    {
        DnsUpdateClient client(*ParseDnsServer(Text(name)), s_bind->UpdateKey().name, s_bind->UpdateKey().secret);
        ASSERT_TRUE(client.Publish(address, 20s).landed);
    }

    static std::unique_ptr<BindServer> s_bind;
};
std::unique_ptr<BindServer> DnsPublish::s_bind;

TEST_F(DnsPublish, TheNameGetsTheAddressAndANewOneReplacesIt)
{
    SmtpPeer peer = EchoOf("203.0.113.7");
    SmtpPeer moved = EchoOf("198.51.100.9");
    AppHarness h(Publishing("home.pelio.test", peer));
    h.Start(5000ms);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded)) << s_bind->Log();

    EXPECT_EQ(s_bind->Dig("home.pelio.test", "A"), Records{"203.0.113.7"});
    EXPECT_EQ(s_bind->Ttl("home.pelio.test", "A"), 60);
    // The lines of an FTP publish, the DNS name where the remote file would stand.
    EXPECT_EQ(FirstTry(h), (std::vector<std::string>{kConnecting, kConnected, kUploadStarts, Updated("home.pelio.test"),
                                                     kDisconnected, kUpdateEnded}));
    EXPECT_EQ(h.Count(kOpenFailed + kNoTemplate), 0);

    h.Dlg().TraceThread()->SetTrace(moved.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(s_bind->Dig("home.pelio.test", "A"), Records{"198.51.100.9"});
    EXPECT_FALSE(h.Dlg().IsRetryPending());
    EXPECT_EQ(h.Count(Updated("home.pelio.test")), 2);
}

struct FamilyRow
{
    const char* what;
    std::string name;
    std::string address; // the WAN address echoed
    std::string type;    // the RRset it goes to
    std::string other;   // the other family's RRset, which nothing here touches
    std::string otherAddress;
};

void PrintTo(const FamilyRow& row, std::ostream* os)
{
    *os << row.what;
}

class DnsFamily : public DnsPublish, public ::testing::WithParamInterface<FamilyRow>
{};

// The address's family decides the RRset: published there, deleted there by an unpublish and by
// the withdrawal at exit; the other family's records stay as they were.
TEST_P(DnsFamily, PublishUnpublishAndTheWithdrawalAtExitTouchOnlyTheAddresssFamily)
{
    const FamilyRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(Preset(row.name, row.otherAddress));
    SmtpPeer peer = EchoOf(row.address);
    Settings s = Publishing(row.name, peer);
    s.ExitOpen = 0; // withdraw at exit
    AppHarness h(s);
    h.Start(5000ms);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded)) << s_bind->Log();
    EXPECT_EQ(s_bind->Dig(row.name, row.type), Records{row.address});
    EXPECT_EQ(s_bind->Dig(row.name, row.other), Records{row.otherAddress});

    h.Dlg().SendCommand(IDM_WWW_CLOSE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    EXPECT_EQ(s_bind->Dig(row.name, row.type), Records{});
    EXPECT_EQ(s_bind->Dig(row.name, row.other), Records{row.otherAddress});
    EXPECT_EQ(h.Count(Updated(row.name)), 2); // the unpublish has the lines of a publish

    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 3));
    ASSERT_EQ(s_bind->Dig(row.name, row.type), Records{row.address});

    ASSERT_TRUE(h.Close());
    EXPECT_TRUE(h.ui.ShownDialogs().empty()); // no question, and the withdrawal went
    EXPECT_EQ(s_bind->Dig(row.name, row.type), Records{});
    EXPECT_EQ(s_bind->Dig(row.name, row.other), Records{row.otherAddress});
}

INSTANTIATE_TEST_SUITE_P(
    Families, DnsFamily,
    ::testing::Values(FamilyRow{"Ipv4", "four.pelio.test", "203.0.113.7", "A", "AAAA", "2001:db8::5"},
                      FamilyRow{"Ipv6", "six.pelio.test", "2001:db8::77", "AAAA", "A", "192.0.2.9"}),
    [](const auto& row) { return std::string(row.param.what); });

struct RefusedKeyRow
{
    const char* what;
    BindServer::Key (*key)(const BindServer&);
    std::string cause;
};

void PrintTo(const RefusedKeyRow& row, std::ostream* os)
{
    *os << row.what;
}

class DnsRefusedKey : public DnsPublish, public ::testing::WithParamInterface<RefusedKeyRow>
{};

// A key the server refuses changes nothing and is a refused login: over 15 minutes of lookups
// that find another address each time, the server sees the tries at 0 and 10 minutes only; the
// right key, once stored, is tried at once.
TEST_P(DnsRefusedKey, ChangesNothingAndIsTriedOnceInTenMinutesUntilTheSettingsChange)
{
    const RefusedKeyRow& row = GetParam();
    const std::string name = std::string("refused-") + row.what + ".pelio.test";
    ASSERT_NO_FATAL_FAILURE(Preset(name, "192.0.2.50"));
    DnsProxy counter(s_bind->Port(), DnsProxy::Mode::Pass); // counts what reaches the server
    ASSERT_TRUE(counter.IsRunning());
    SmtpPeer changing = ChangingAddresses();
    Settings s = Publishing(name, changing, row.key(*s_bind), counter.Port());
    AppHarness h(s);
    StartScaled(h);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    const int perTry = counter.UdpRequests() + counter.TcpRequests();
    EXPECT_GE(perTry, 1);
    const std::vector<std::string> first = FirstTry(h);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 6),
              (std::vector<std::string>{kConnecting, kConnected, kUploadStarts, UpdateFailed(name), "Err: " + row.cause,
                                        kDisconnected}));
    // The line that names the server and the address says what to mend and when the next try comes.
    EXPECT_EQ(first[6].rfind("Err: " + s.Server + " にアドレス 203.0.113.", 0), 0u) << first[6];
    EXPECT_NE(first[6].find("原因: " + row.cause +
                            " TSIG の鍵の名前（ユーザー名）と秘密（パスワード）、サーバーの update-policy "
                            "を確かめてください。設定を変えるまで、10分に1回だけ再試行します。"),
              std::string::npos)
        << first[6];

    // From here on a lookup every second (on the test clock), each finding another address.
    h.Dlg().TraceThread()->SetSleep(0);
    h.Dlg().TraceThread()->TraceNow();
    PumpFor(ScaledMinutes(15));
    EXPECT_GT(changing.Connections(), 20); // the lookups ran, each finding another address
    EXPECT_EQ(counter.UdpRequests() + counter.TcpRequests(), 2 * perTry); // the tries at 0 and 10 minutes
    EXPECT_EQ(s_bind->Dig(name, "A"), Records{"192.0.2.50"});
    EXPECT_TRUE(h.Dlg().IsRetryPending());

    h.Dlg().TraceThread()->SetSleep(INFINITE);
    PumpFor(300); // the lookup in flight ends: no new address comes after the change
    Settings mended = s;
    mended.User = s_bind->UpdateKey().name;
    mended.Password = s_bind->UpdateKey().secret;
    LoadSaveSettings(mended, true); // as `pelio config set` stores it
    h.Dlg().ReloadSettings();
    ASSERT_TRUE(PumpUntil([&] { return h.Count(Updated(name)) == 1; }, 5000));
    const Records now = s_bind->Dig(name, "A");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].rfind("203.0.113.", 0), 0u) << now[0];
}

BindServer::Key WithSecret(BindServer::Key key, std::string secret)
{
    key.secret = std::move(secret);
    return key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DnsRefusedKey,
    ::testing::Values(RefusedKeyRow{"WrongSecret",
                                    [](const BindServer& bind) {
                                        return WithSecret(bind.UpdateKey(),
                                                          "c2VjcmV0IHRoYXQgaXMgbm90IHRoZSBrZXkncyBvd24=");
                                    },
                                    "bad TSIG (BADSIG)"},
                      RefusedKeyRow{"UnknownKey",
                                    [](const BindServer& bind) {
                                        BindServer::Key key = bind.UpdateKey();
                                        key.name = "nobody-key";
                                        return key;
                                    },
                                    "bad TSIG (BADKEY)"},
                      RefusedKeyRow{"KeyGrantedNothing", [](const BindServer& bind) { return bind.StrangerKey(); },
                                    "REFUSED"}),
    [](const auto& row) { return std::string(row.param.what); });

// A server that does not answer fails as a connection does, its cause the system's words.
TEST_F(DnsPublish, AServerThatDoesNotAnswerFailsToConnect)
{
    DnsProxy silent(s_bind->Port(), DnsProxy::Mode::Silent);
    ASSERT_TRUE(silent.IsRunning());
    SmtpPeer peer = EchoOf("203.0.113.7");
    AppHarness h(Publishing("silent.pelio.test", peer, s_bind->UpdateKey(), silent.Port()));
    h.Start(1500ms);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    EXPECT_EQ(FirstTry(h), (std::vector<std::string>{
                               kConnecting, "Err: 接続できませんでした", "Err: Connection timed out",
                               "Err: まだ接続されていません", "Err: まだ接続されていません",
                               "Err: " + Text("silent.pelio.test", silent.Port()) +
                                   " にアドレス 203.0.113.7 を公開できませんでした。原因: Connection timed out",
                               kUpdateEnded}));
    EXPECT_TRUE(h.Dlg().IsRetryPending());
}

// ---- dyndns2:// against the scripted service -------------------------------------------------

const std::string kName = "home.example.org";
const std::string kBasic = "Basic dXNlcjpzZWNyZXQ="; // user:secret

std::string Target(const std::string& address)
{
    return "/nic/update?hostname=" + kName + "&myip=" + address;
}

class Dyndns2Publish : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<Dyndns2Server>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->IsRunning());
        m_start = s_server->Requests().size();
    }

    static Settings Publishing(const SmtpPeer& peer, const std::string& password = "secret")
    {
        return PublishingTo(s_server->ServerText("/" + kName), "user", password, peer);
    }
    // The requests of this test, oldest first.
    std::vector<Dyndns2Server::Request> Requests() const
    {
        std::vector<Dyndns2Server::Request> all = s_server->Requests();
        return std::vector<Dyndns2Server::Request>(all.begin() + static_cast<std::ptrdiff_t>(m_start), all.end());
    }
    std::size_t Sent() const { return Requests().size(); }

    static std::unique_ptr<Dyndns2Server> s_server;
    TrustedCa m_trust{s_server->CaFile()};
    std::size_t m_start = 0;
};
std::unique_ptr<Dyndns2Server> Dyndns2Publish::s_server;

std::string Held(const std::string& address)
{
    return "Msg: " + kName + " はすでに " + address + " になっているため、更新を送りません。";
}

// The provider gets the query, the account and the program's name; it is never sent the address
// it has, but for the first update after the start (a repeated nochg gets accounts blocked).
TEST_F(Dyndns2Publish, GoodLandsAndTheAddressTheProviderHasIsNeverSentAgain)
{
    s_server->SetAnswer(200, "good 203.0.113.7");
    SmtpPeer peer = EchoOf("203.0.113.7");
    SmtpPeer moved = EchoOf("198.51.100.9");
    AppHarness h(Publishing(peer));
    h.Start(5000ms);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(Sent(), 1u);
    EXPECT_EQ(Requests()[0].target, Target("203.0.113.7"));
    EXPECT_EQ(Requests()[0].authorization, kBasic);
    EXPECT_EQ(Requests()[0].userAgent, "Pelio/" + h.App().Version);
    EXPECT_EQ(FirstTry(h), (std::vector<std::string>{kConnecting, kConnected, kUploadStarts, Updated(kName),
                                                     kDisconnected, kUpdateEnded}));

    s_server->SetAnswer(200, "nochg 203.0.113.7");
    h.Dlg().SendCommand(IDM_WWW_OPEN); // the same address again
    ASSERT_TRUE(h.WaitForLog(Held("203.0.113.7")));
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kWanOk, 2));
    PumpFor(300);
    EXPECT_EQ(Sent(), 1u);
    EXPECT_EQ(h.Count(kConnecting), 1);

    s_server->SetAnswer(200, "good 198.51.100.9");
    h.Dlg().TraceThread()->SetTrace(moved.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 2));
    ASSERT_EQ(Sent(), 2u);
    EXPECT_EQ(Requests()[1].target, Target("198.51.100.9"));

    // Back to the first address: the provider has the second now, so this one goes.
    s_server->SetAnswer(200, "good 203.0.113.7");
    h.Dlg().TraceThread()->SetTrace(peer.Trace());
    h.Dlg().SendCommand(IDM_IP_UPDATE);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded, 3));
    ASSERT_EQ(Sent(), 3u);
    EXPECT_EQ(Requests()[2].target, Target("203.0.113.7"));
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    ASSERT_TRUE(h.WaitForLog(Held("203.0.113.7"), 2));
    PumpFor(300);
    EXPECT_EQ(Sent(), 3u);
    EXPECT_FALSE(h.Dlg().IsRetryPending());
}

// A nochg is a success too, and the first update of a new start is sent whatever was before.
TEST_F(Dyndns2Publish, NochgLandsAndANewStartSendsItsFirstUpdate)
{
    s_server->SetAnswer(200, "nochg 203.0.113.7");
    SmtpPeer peer = EchoOf("203.0.113.7");
    for (int start = 1; start <= 2; ++start) {
        AppHarness h(Publishing(peer));
        h.Start(5000ms);
        ASSERT_TRUE(h.WaitForLog(Updated(kName)));
        ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
        EXPECT_EQ(Sent(), static_cast<std::size_t>(start));
        EXPECT_FALSE(h.Dlg().IsRetryPending());
    }
}

struct FatalRow
{
    const char* what;
    int status;
    std::string body;
    std::string mend; // the start of what the user is told to mend
};

void PrintTo(const FatalRow& row, std::ostream* os)
{
    *os << row.what;
}

class Dyndns2Fatal : public Dyndns2Publish, public ::testing::WithParamInterface<FatalRow>
{};

// A fatal answer stops every request, whatever the lookups find or the user asks, until the
// settings change; the log says which answer and what to mend.
TEST_P(Dyndns2Fatal, StopsEveryRequestUntilTheSettingsChange)
{
    const FatalRow& row = GetParam();
    s_server->SetAnswer(row.status, row.body);
    SmtpPeer changing = ChangingAddresses();
    Settings s = Publishing(changing);
    AppHarness h(s);
    StartScaled(h);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(Sent(), 1u);
    const std::vector<std::string> first = FirstTry(h);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 6),
              (std::vector<std::string>{kConnecting, kConnected, kUploadStarts, UpdateFailed(kName), "Err: " + row.body,
                                        kDisconnected}));
    EXPECT_NE(first[6].find("原因: " + row.body + " " + row.mend), std::string::npos) << first[6];
    EXPECT_NE(first[6].find("設定を変えるまで再試行しません。"), std::string::npos) << first[6];

    // From here on a lookup every second (on the test clock), each finding another address.
    h.Dlg().TraceThread()->SetSleep(0);
    h.Dlg().TraceThread()->TraceNow();
    h.Dlg().SendCommand(IDM_WWW_OPEN);
    PumpFor(ScaledMinutes(3)); // an ordinary failure would have been tried four times by now
    EXPECT_GT(changing.Connections(), 10);
    EXPECT_EQ(Sent(), 1u);
    EXPECT_FALSE(h.Dlg().IsRetryPending());

    h.Dlg().TraceThread()->SetSleep(INFINITE);
    PumpFor(300); // the lookup in flight ends: no new address comes after the change
    EXPECT_EQ(Sent(), 1u);
    s_server->SetAnswer(200, "good");
    Settings mended = s;
    mended.Password = "mended";
    LoadSaveSettings(mended, true); // as `pelio config set Password` stores it
    h.Dlg().ReloadSettings();
    ASSERT_TRUE(PumpUntil([&] { return h.Count(Updated(kName)) == 1; }, 5000));
    ASSERT_EQ(Sent(), 2u);
    EXPECT_EQ(Requests()[1].authorization, "Basic dXNlcjptZW5kZWQ="); // user:mended
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Dyndns2Fatal,
    ::testing::Values(FatalRow{"Badauth", 401, "badauth", "ユーザー名かパスワードが違います。"},
                      FatalRow{"Nohost", 200, "nohost", "このホスト名はアカウントにありません。"},
                      FatalRow{"Notfqdn", 200, "notfqdn", "ホスト名が完全なドメイン名ではありません。"},
                      FatalRow{"Abuse", 200, "abuse", "ホスト名が不正利用のため止められています。"},
                      FatalRow{"NotDonator", 200, "!donator", "この更新は有料アカウントでしか使えません。"},
                      FatalRow{"Badagent", 200, "badagent", "プロバイダーがこの更新の要求を受け付けません。"}),
    [](const auto& row) { return std::string(row.param.what); });

struct TroubleRow
{
    const char* what;
    int status;
    std::string body;
    int atLeast, atMost; // requests in 15 minutes of lookups that find another address each time
};

void PrintTo(const TroubleRow& row, std::ostream* os)
{
    *os << row.what;
}

class Dyndns2Trouble : public Dyndns2Publish, public ::testing::WithParamInterface<TroubleRow>
{};

// The provider's own trouble waits the longest step whatever the lookups find; any other failure
// is retried as an FTP server's would be, each step shortened at most once by a new address.
TEST_P(Dyndns2Trouble, IsRetriedNoFasterThanItsBackOff)
{
    const TroubleRow& row = GetParam();
    s_server->SetAnswer(row.status, row.body);
    SmtpPeer changing = ChangingAddresses();
    Settings s = Publishing(changing);
    s.Sleep = 0;
    AppHarness h(s);
    StartScaled(h);
    ASSERT_TRUE(h.WaitForLog(kConnecting));
    PumpFor(ScaledMinutes(15));
    EXPECT_GT(changing.Connections(), 20);
    EXPECT_GE(static_cast<int>(Sent()), row.atLeast);
    EXPECT_LE(static_cast<int>(Sent()), row.atMost);
    EXPECT_TRUE(h.Dlg().IsRetryPending());
}

INSTANTIATE_TEST_SUITE_P(Answers, Dyndns2Trouble,
                         ::testing::Values(TroubleRow{"Dnserr", 200, "dnserr", 2, 2},
                                           TroubleRow{"NineOneOne", 200, "911", 2, 2},
                                           TroubleRow{"OtherAnswer", 200, "what?", 6, 12},
                                           TroubleRow{"ServerError", 500, "", 6, 12}),
                         [](const auto& row) { return std::string(row.param.what); });

// Nothing the user changes mends the provider's own trouble, so a change of the settings does not
// hurry its next try; another server (here the same account written with its path) goes at once.
TEST_F(Dyndns2Publish, AProviderInTroubleIsNotHurriedByASettingsChangeButAnotherServerGoes)
{
    s_server->SetAnswer(200, "911");
    SmtpPeer peer = EchoOf("203.0.113.7");
    Settings s = Publishing(peer);
    AppHarness h(s);
    StartScaled(h);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(Sent(), 1u);

    Settings changed = s;
    changed.Password = "other";
    LoadSaveSettings(changed, true);
    h.Dlg().ReloadSettings();
    PumpFor(ScaledMinutes(2)); // an ordinary failure's tries at 15 s, 45 s and 1:45 would have gone
    EXPECT_EQ(Sent(), 1u);
    EXPECT_TRUE(h.Dlg().IsRetryPending());

    s_server->SetAnswer(200, "good 203.0.113.7");
    changed.Server = s_server->ServerText("/nic/update?hostname=" + kName);
    LoadSaveSettings(changed, true);
    h.Dlg().ReloadSettings();
    ASSERT_TRUE(PumpUntil([&] { return Sent() == 2; }, 2000));
    EXPECT_EQ(Requests()[1].target, Target("203.0.113.7"));
    ASSERT_TRUE(h.WaitForLog(Updated(kName)));
    EXPECT_FALSE(h.Dlg().IsRetryPending());
}

// The protocol cannot take an address back: an unpublish and the withdrawal at exit send nothing,
// and each says once that the name keeps its last address.
TEST_F(Dyndns2Publish, UnpublishAndTheWithdrawalSendNothingAndSayTheNameKeepsItsAddress)
{
    const std::string keeps =
        "Msg: dyndns2 の更新には取り消しがないため、" + kName + " は最後に公開したアドレスのままです。";
    s_server->SetAnswer(200, "good 203.0.113.7");
    SmtpPeer peer = EchoOf("203.0.113.7");
    Settings s = Publishing(peer);
    s.ExitOpen = 0; // withdraw at exit
    AppHarness h(s);
    h.Start(5000ms);
    ASSERT_TRUE(h.WaitForLog(kUpdateEnded));
    ASSERT_EQ(Sent(), 1u);

    h.Dlg().SendCommand(IDM_WWW_CLOSE);
    ASSERT_TRUE(h.WaitForLog(keeps));
    PumpFor(300);
    EXPECT_EQ(h.Count(keeps), 1);
    EXPECT_EQ(h.Count(kConnecting), 1);
    EXPECT_EQ(Sent(), 1u);

    h.Dlg().SendCommand(IDM_WWW_OPEN); // the name kept the address: nothing to send
    ASSERT_TRUE(h.WaitForLog(Held("203.0.113.7")));

    h.Dlg().SendCommand(IDOK);
    EXPECT_EQ(h.Count(keeps), 2);
    EXPECT_EQ(h.Count("Err: " + kWithdrawFailed), 0);
    ASSERT_TRUE(h.FinishIfEnded());
    EXPECT_TRUE(h.ui.ShownDialogs().empty()); // no failure box
    EXPECT_EQ(Sent(), 1u);
}

} // namespace
