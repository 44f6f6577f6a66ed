// The pure rules of the dyndns2 update as tables: the percent-encoding of a value, the request
// sent, and what each answer means.
#include "dns/Dyndns2Rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace pelio;
using namespace std::string_literals;

namespace {

TEST(Dyndns2Rules, PercentEncodingKeepsOnlyUnreservedBytes)
{
    const std::pair<std::string, std::string> cases[] = {
        {"198.51.100.7", "198.51.100.7"},
        {"2001:db8::1", "2001%3Adb8%3A%3A1"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"a b&c=d+e#f%g/h?i", "a%20b%26c%3Dd%2Be%23f%25g%2Fh%3Fi"},
        {"\r\n\0"s, "%0D%0A%00"},
        {"日", "%E6%97%A5"},
        {"", ""},
    };
    for (const auto& [value, encoded] : cases)
        EXPECT_EQ(PercentEncode(value), encoded) << ::testing::PrintToString(value);
}

struct RequestRow
{
    const char* what;
    Dyndns2ServerAddress server;
    std::string address;
    std::string user;
    std::string password;
    std::optional<std::string> expected; // the whole request
};

void PrintTo(const RequestRow& row, std::ostream* out)
{
    *out << row.what;
}

class Dyndns2RequestText : public ::testing::TestWithParam<RequestRow>
{};

TEST_P(Dyndns2RequestText, IsOneGetWithTheAddressAndBasicAuthorization)
{
    EXPECT_EQ(
        Dyndns2Request(GetParam().server, GetParam().address, GetParam().user, GetParam().password, "Pelio/1.3.0"),
        GetParam().expected);
}

const std::string kTail = "\r\nUser-Agent: Pelio/1.3.0\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, Dyndns2RequestText,
    ::testing::Values(
        RequestRow{"NameForm",
                   {"members.example.net", 443, "/nic/update", "hostname=home.example.org", "home.example.org"},
                   "198.51.100.7",
                   "user",
                   "pass",
                   "GET /nic/update?hostname=home.example.org&myip=198.51.100.7 HTTP/1.1\r\nHost: "
                   "members.example.net\r\nAuthorization: Basic dXNlcjpwYXNz" +
                       kTail},
        // the port when not 443, an IPv6 literal in brackets, an IPv6 address encoded; a password
        // may hold ':' and any byte but a control character
        RequestRow{"PortAndIpv6",
                   {"2001:db8::53", 8443, "/nic/update", "hostname=h.example.org", "h.example.org"},
                   "2001:db8::7",
                   "ユーザー",
                   "p:ä ss",
                   "GET /nic/update?hostname=h.example.org&myip=2001%3Adb8%3A%3A7 HTTP/1.1\r\nHost: "
                   "[2001:db8::53]:8443\r\nAuthorization: Basic 44Om44O844K244O8OnA6w6Qgc3M=" +
                       kTail},
        // the query as written, without its own myip
        RequestRow{"PathForm",
                   {"dyn.example.net", 443, "/v3/update", "myip=1.1.1.1&hostname=h&myip&key=a%2Fb", "h"},
                   "198.51.100.8",
                   "u",
                   "",
                   "GET /v3/update?hostname=h&key=a%2Fb&myip=198.51.100.8 HTTP/1.1\r\nHost: "
                   "dyn.example.net\r\nAuthorization: Basic dTo=" +
                       kTail},
        RequestRow{
            "ColonInUser", {"h", 443, "/nic/update", "hostname=h", "h"}, "198.51.100.7", "us:er", "pw", std::nullopt},
        RequestRow{"LineBreakInPassword",
                   {"h", 443, "/nic/update", "hostname=h", "h"},
                   "198.51.100.7",
                   "user",
                   "pw\r\nX: y",
                   std::nullopt}));

struct AnswerRow
{
    const char* what;
    int status;
    std::string body;
    Dyndns2Verdict verdict;
    std::string code;
    std::string cause;
};

void PrintTo(const AnswerRow& row, std::ostream* out)
{
    *out << row.what;
}

class Dyndns2AnswerText : public ::testing::TestWithParam<AnswerRow>
{};

TEST_P(Dyndns2AnswerText, IsClassified)
{
    const Dyndns2Answer answer = ClassifyDyndns2Answer(GetParam().status, GetParam().status == 200 ? "OK" : "Reason",
                                                       GetParam().body, "2001:db8::7");
    EXPECT_EQ(answer.verdict, GetParam().verdict);
    EXPECT_EQ(answer.code, GetParam().code);
    EXPECT_EQ(answer.cause, GetParam().cause);
    // a fatal answer says what to mend; no other does
    EXPECT_EQ(answer.mend.empty(), GetParam().verdict != Dyndns2Verdict::Fatal) << answer.mend;
    EXPECT_EQ(answer.address, GetParam().verdict == Dyndns2Verdict::Landed ? "2001:db8::7" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Dyndns2AnswerText,
    ::testing::Values(
        AnswerRow{"Good", 200, "good 2001:db8::7", Dyndns2Verdict::Landed, "good", "good 2001:db8::7"},
        // the same address in another text form, white space and line ends around it
        AnswerRow{"GoodOtherForm", 200, " good\t2001:0db8:0::7 \r\nsecond line", Dyndns2Verdict::Landed, "good",
                  "good\\x092001:0db8:0::7"},
        AnswerRow{"GoodAlone", 200, "good\n", Dyndns2Verdict::Landed, "good", "good"},
        AnswerRow{"Nochg", 200, "nochg 2001:db8::7\n", Dyndns2Verdict::Landed, "nochg", "nochg 2001:db8::7"},
        AnswerRow{"GoodOtherAddress", 200, "good 203.0.113.9", Dyndns2Verdict::Failed, "good", "good 203.0.113.9"},
        AnswerRow{"GoodNotAnAddress", 200, "good morning", Dyndns2Verdict::Failed, "good", "good morning"},
        AnswerRow{"GoodIn500", 500, "good 2001:db8::7", Dyndns2Verdict::Failed, "good",
                  "HTTP 500 Reason: good 2001:db8::7"},
        AnswerRow{"Badauth", 200, "badauth", Dyndns2Verdict::Fatal, "badauth", "badauth"},
        AnswerRow{"BadauthIn401", 401, "badauth\n", Dyndns2Verdict::Fatal, "badauth", "badauth"},
        AnswerRow{"Unauthorized", 401, "<html>no</html>", Dyndns2Verdict::Fatal, "badauth", "HTTP 401 Reason"},
        AnswerRow{"Nohost", 200, "nohost", Dyndns2Verdict::Fatal, "nohost", "nohost"},
        AnswerRow{"Notfqdn", 200, "notfqdn\n", Dyndns2Verdict::Fatal, "notfqdn", "notfqdn"},
        AnswerRow{"Abuse", 200, "abuse", Dyndns2Verdict::Fatal, "abuse", "abuse"},
        AnswerRow{"Donator", 200, "!donator", Dyndns2Verdict::Fatal, "!donator", "!donator"},
        AnswerRow{"Badagent", 400, "badagent", Dyndns2Verdict::Fatal, "badagent", "badagent"},
        AnswerRow{"Dnserr", 200, "dnserr", Dyndns2Verdict::ServerTrouble, "dnserr", "dnserr"},
        AnswerRow{"NineOneOne", 200, "911", Dyndns2Verdict::ServerTrouble, "911", "911"},
        AnswerRow{"NineOneOneIn503", 503, "911\n", Dyndns2Verdict::ServerTrouble, "911", "911"},
        AnswerRow{"CodesAreLowerCase", 200, "BADAUTH", Dyndns2Verdict::Failed, "BADAUTH", "BADAUTH"},
        AnswerRow{"Other", 200, "numhost", Dyndns2Verdict::Failed, "numhost", "numhost"},
        AnswerRow{"Empty", 200, "", Dyndns2Verdict::Failed, "", "an empty answer"},
        AnswerRow{"NotFound", 404, "", Dyndns2Verdict::Failed, "", "HTTP 404 Reason"},
        AnswerRow{"ControlBytes", 200, "odd\x01\x7f answer", Dyndns2Verdict::Failed, "odd\x01\x7f",
                  "odd\\x01\\x7f answer"}));

TEST(Dyndns2Rules, AnOverlongAnswerIsCutForTheLog)
{
    const Dyndns2Answer answer = ClassifyDyndns2Answer(200, "OK", std::string(5000, 'x'), "198.51.100.7");
    EXPECT_EQ(answer.verdict, Dyndns2Verdict::Failed);
    EXPECT_EQ(answer.cause, std::string(200, 'x'));
}

TEST(Dyndns2Rules, CredentialsThatCannotBeSentAreFatal)
{
    const Dyndns2Answer answer = UnsendableCredentials();
    EXPECT_EQ(answer.verdict, Dyndns2Verdict::Fatal);
    EXPECT_FALSE(answer.mend.empty());
}

} // namespace
