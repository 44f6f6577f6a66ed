// The dyndns2 client against a scripted update service over TLS (Dyndns2Server), whose
// certificate comes from a test authority made for the run: each answer, the request sent, the
// verified channel, and the bounds of a silent service.
#include "dns/Dyndns2Client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "ftp/client/DnsServerAddress.h"
#include "platform/net/NetCancel.h"
#include "tests/support/Dyndns2Server.h"
#include "tests/support/TrustedCa.h"

using namespace pelio;
using pelio::test::Dyndns2Server;
using namespace std::chrono_literals;

namespace {

constexpr auto kTimeout = 20s;

class Dyndns2ClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<Dyndns2Server>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override { ASSERT_TRUE(s_server->IsRunning()); }

    static Dyndns2ServerAddress Server(const std::string& rest)
    {
        const std::optional<Dyndns2ServerAddress> server = ParseDyndns2Server(s_server->ServerText(rest));
        EXPECT_TRUE(server) << rest;
        return server.value_or(Dyndns2ServerAddress{});
    }

    static std::unique_ptr<Dyndns2Server> s_server;
};
std::unique_ptr<Dyndns2Server> Dyndns2ClientTest::s_server;

struct AnswerRow
{
    const char* what;
    int status;
    std::string body;
    Dyndns2Verdict verdict;
    std::string code;
};

void PrintTo(const AnswerRow& row, std::ostream* out)
{
    *out << row.what;
}

class Dyndns2Answers : public Dyndns2ClientTest, public ::testing::WithParamInterface<AnswerRow>
{};

TEST_P(Dyndns2Answers, AreReadFromTheService)
{
    const test::TrustedCa trust(s_server->CaFile());
    s_server->SetAnswer(GetParam().status, GetParam().body);
    const Dyndns2Answer answer =
        Dyndns2Client::Update(Server("/home.example.org"), "user", "secret", "198.51.100.7", kTimeout);
    EXPECT_EQ(answer.verdict, GetParam().verdict) << answer.cause;
    EXPECT_EQ(answer.code, GetParam().code);
    EXPECT_EQ(answer.mend.empty(), GetParam().verdict != Dyndns2Verdict::Fatal);
}

INSTANTIATE_TEST_SUITE_P(Answers, Dyndns2Answers,
                         ::testing::Values(AnswerRow{"Good", 200, "good 198.51.100.7", Dyndns2Verdict::Landed, "good"},
                                           AnswerRow{"Nochg", 200, "nochg 198.51.100.7\n", Dyndns2Verdict::Landed,
                                                     "nochg"},
                                           AnswerRow{"Badauth", 401, "badauth", Dyndns2Verdict::Fatal, "badauth"},
                                           AnswerRow{"Nohost", 200, "nohost", Dyndns2Verdict::Fatal, "nohost"},
                                           AnswerRow{"Notfqdn", 200, "notfqdn", Dyndns2Verdict::Fatal, "notfqdn"},
                                           AnswerRow{"Abuse", 200, "abuse", Dyndns2Verdict::Fatal, "abuse"},
                                           AnswerRow{"Donator", 200, "!donator", Dyndns2Verdict::Fatal, "!donator"},
                                           AnswerRow{"Badagent", 200, "badagent", Dyndns2Verdict::Fatal, "badagent"},
                                           AnswerRow{"Dnserr", 200, "dnserr", Dyndns2Verdict::ServerTrouble, "dnserr"},
                                           AnswerRow{"NineOneOne", 200, "911", Dyndns2Verdict::ServerTrouble, "911"},
                                           AnswerRow{"Other", 200, "what?", Dyndns2Verdict::Failed, "what?"},
                                           AnswerRow{"ServerError", 500, "", Dyndns2Verdict::Failed, ""}));

TEST_F(Dyndns2ClientTest, SendsTheQueryTheCredentialsAndItsName)
{
    const test::TrustedCa trust(s_server->CaFile());
    s_server->SetAnswer(200, "good");
    const std::size_t before = s_server->Requests().size();
    EXPECT_EQ(Dyndns2Client::Update(Server("/home.example.org"), "user", "p:ss word", "198.51.100.7", kTimeout).verdict,
              Dyndns2Verdict::Landed);
    EXPECT_EQ(
        Dyndns2Client::Update(Server("/v3/update?hostname=h.example.org&key=a%2Fb"), "u", "", "2001:db8::7", kTimeout)
            .verdict,
        Dyndns2Verdict::Landed);
    const std::vector<Dyndns2Server::Request> requests = s_server->Requests();
    ASSERT_EQ(requests.size(), before + 2);
    const Dyndns2Server::Request& first = requests[before];
    EXPECT_EQ(first.target, "/nic/update?hostname=home.example.org&myip=198.51.100.7");
    EXPECT_EQ(first.authorization, "Basic dXNlcjpwOnNzIHdvcmQ="); // "user:p:ss word"
    EXPECT_EQ(first.userAgent, Dyndns2Client::UserAgent());
    EXPECT_EQ(first.userAgent.rfind("Pelio/", 0), 0u);
    EXPECT_EQ(first.host, "localhost:" + std::to_string(s_server->Port()));
    EXPECT_EQ(requests[before + 1].target, "/v3/update?hostname=h.example.org&key=a%2Fb&myip=2001%3Adb8%3A%3A7");
    EXPECT_EQ(requests[before + 1].authorization, "Basic dTo="); // "u:"
}

TEST_F(Dyndns2ClientTest, AnUntrustedCertificateSendsNothing)
{
    // Without the test authority the service's certificate verifies against nothing.
    const std::size_t before = s_server->Requests().size();
    const Dyndns2Answer answer =
        Dyndns2Client::Update(Server("/home.example.org"), "user", "secret", "198.51.100.7", kTimeout);
    EXPECT_EQ(answer.verdict, Dyndns2Verdict::Failed);
    EXPECT_NE(answer.cause.find("certificate verify failed"), std::string::npos) << answer.cause;
    EXPECT_EQ(s_server->Requests().size(), before);
}

TEST_F(Dyndns2ClientTest, CredentialsThatCannotBeSentAreFatalAndSendNothing)
{
    const test::TrustedCa trust(s_server->CaFile());
    const std::size_t before = s_server->Requests().size();
    const Dyndns2Answer answer =
        Dyndns2Client::Update(Server("/home.example.org"), "us:er", "secret", "198.51.100.7", kTimeout);
    EXPECT_EQ(answer.verdict, Dyndns2Verdict::Fatal);
    EXPECT_EQ(s_server->Requests().size(), before);
}

TEST_F(Dyndns2ClientTest, ASilentServiceCostsTheDeadlineOrTheCancel)
{
    const test::TrustedCa trust(s_server->CaFile());
    auto start = std::chrono::steady_clock::now();
    Dyndns2Answer answer =
        Dyndns2Client::Update(Server("/silent?hostname=h.example.org"), "user", "secret", "198.51.100.7", 2s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.verdict, Dyndns2Verdict::Failed);
    EXPECT_EQ(answer.cause, "Connection timed out");
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 15s);

    NetCancel cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel.Cancel();
    });
    start = std::chrono::steady_clock::now();
    answer =
        Dyndns2Client::Update(Server("/silent?hostname=h.example.org"), "user", "secret", "198.51.100.7", 60s, &cancel);
    took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(answer.cause, "Operation canceled");
    EXPECT_LT(took, 20s);
}

} // namespace
