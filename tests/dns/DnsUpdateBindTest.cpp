// The RFC 2136 client against a real BIND 9 of the test's own (BindServer), every change checked
// from outside with dig: the name gets the address, a new one replaces it, the withdrawal removes
// it, refused keys change nothing, IPv6 gives AAAA, and the zone is found or taken as written.
#include "dns/DnsUpdateClient.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ftp/client/DnsServerAddress.h"
#include "tests/support/BindServer.h"
#include "tests/support/ProcessMaps.h"

namespace pelio {
// Found by argument-dependent lookup: the whole result in a failure's message.
static std::ostream& operator<<(std::ostream& out, const DnsUpdateResult& result)
{
    // A name without a zone reads "failed: no zone for x.nowhere.test (REFUSED) [zone ]".
    return out << (result.landed ? "landed" : "failed") << (result.refusedLogin ? " (refused login)" : "") << ": "
               << result.cause << " [zone " << result.zone << "]";
}
} // namespace pelio

using namespace pelio;
using pelio::test::BindServer;
using namespace std::chrono_literals;

namespace {

using Records = std::vector<std::string>;

constexpr auto kTimeout = 20s;

// The server is started once per test suite, and the tests of a suite share it along with the
// records earlier ones left behind. That is why most tests publish under a name of their own.
// RefusedKey and Zone derive from this class but are suites of their own, so s_bind is created
// anew for them.
class DnsUpdateBind : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_bind = std::make_unique<BindServer>(); }
    static void TearDownTestSuite() { s_bind.reset(); }
    void SetUp() override
    {
        // Without a usable BIND the tests are skipped with the reason, not failed; skipping in
        // SetUp() also keeps the test body from touching the server.
        if (!s_bind->IsRunning())
            GTEST_SKIP() << s_bind->WhyNot();
    }

    static std::string Text(const std::string& name, const std::string& host = "127.0.0.1")
    {
        const std::string server = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return "dns://" + server + ":" + std::to_string(s_bind->Port()) + "/" + name;
    }
    static DnsUpdateClient Client(const std::string& text, const BindServer::Key& key)
    {
        const std::optional<DnsServerAddress> server = ParseDnsServer(text);
        // An ASSERT macro cannot be used in a function that returns a value, so a text that does
        // not parse is recorded as a failure and a default address stands in, instead of reading
        // an empty optional.
        EXPECT_TRUE(server) << text;
        return DnsUpdateClient(server.value_or(DnsServerAddress{}), key.name, key.secret);
    }
    static DnsUpdateClient Client(const std::string& name) { return Client(Text(name), s_bind->UpdateKey()); }

    static std::unique_ptr<BindServer> s_bind;
};
std::unique_ptr<BindServer> DnsUpdateBind::s_bind;

// Libraries stay mapped once loaded, so the first two checks hold only if no earlier test in this
// process has made a DNS request. Keep this test first; running the tests in shuffled order would
// break it.
TEST_F(DnsUpdateBind, LdnsIsMappedOnlyFromTheFirstDnsRequest)
{
    EXPECT_FALSE(test::IsMapped("libldns.so"));
    EXPECT_FALSE(test::IsMapped("libpelio_ldns.so"));
    DnsUpdateClient client = Client("first.pelio.test");
    const DnsUpdateResult result = client.Publish("198.51.100.1", kTimeout);
    EXPECT_TRUE(result.landed) << result;
    EXPECT_TRUE(test::IsMapped("libpelio_ldns.so"));
    EXPECT_TRUE(test::IsMapped("libldns.so"));
}

TEST_F(DnsUpdateBind, PublishGivesTheNameItsAddressAndANewOneReplacesIt)
{
    DnsUpdateClient client = Client("home.pelio.test");
    DnsUpdateResult result = client.Publish("198.51.100.7", kTimeout);
    ASSERT_TRUE(result.landed) << result << "\n" << s_bind->Log();
    // The text names no zone, so this one was found by the client.
    EXPECT_EQ(result.zone, "pelio.test");
    EXPECT_FALSE(result.overTcp);
    EXPECT_EQ(s_bind->Dig("home.pelio.test", "A"), Records{"198.51.100.7"});
    EXPECT_EQ(s_bind->Ttl("home.pelio.test", "A"), 60);

    result = client.Publish("198.51.100.8", kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("home.pelio.test", "A"), Records{"198.51.100.8"});
}

// An RRset is the set of records of one name and type. Publishing an IPv4 address must turn both A
// records into a single one, and publishing an IPv6 address must do the same for AAAA without
// disturbing A.
TEST_F(DnsUpdateBind, EachFamilyReplacesItsOwnRrsetAndLeavesTheOtherRecords)
{
    // "two" starts with two A records, one AAAA and a TXT
    DnsUpdateClient client = Client("two.pelio.test");
    DnsUpdateResult result = client.Publish("198.51.100.9", kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "A"), Records{"198.51.100.9"});
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "AAAA"), Records{"2001:db8::2"});

    result = client.Publish("2001:db8::99", kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "AAAA"), Records{"2001:db8::99"});
    EXPECT_EQ(s_bind->Ttl("two.pelio.test", "AAAA"), 60);
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "A"), Records{"198.51.100.9"});
    // dig prints TXT data in quotes, hence the quotes inside the string.
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "TXT"), Records{"\"kept\""});
}

TEST_F(DnsUpdateBind, WithdrawDeletesTheRrsetOfItsFamilyOnly)
{
    DnsUpdateClient client = Client("gone.pelio.test");
    // Both families must be in place first, otherwise the empty answers below would prove nothing
    // about the withdrawal.
    ASSERT_TRUE(client.Publish("198.51.100.10", kTimeout).landed);
    ASSERT_TRUE(client.Publish("2001:db8::10", kTimeout).landed);

    DnsUpdateResult result = client.Withdraw(DnsRecordType::A, kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("gone.pelio.test", "A"), Records{});
    EXPECT_EQ(s_bind->Dig("gone.pelio.test", "AAAA"), Records{"2001:db8::10"});

    result = client.Withdraw(DnsRecordType::Aaaa, kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("gone.pelio.test", "AAAA"), Records{});
    // a name that holds nothing of the type is withdrawn as well
    EXPECT_TRUE(client.Withdraw(DnsRecordType::A, kTimeout).landed);
}

TEST_F(DnsUpdateBind, ReachesTheServerOverIpv6AndSignsWithSha512)
{
    // The algorithm in the text has to agree with the key; the OtherAlgorithm row below shows what
    // a mismatch gives.
    DnsUpdateClient client = Client(Text("six.pelio.test;alg=hmac-sha512", "::1"), s_bind->Sha512Key());
    const DnsUpdateResult result = client.Publish("2001:db8::6", kTimeout);
    ASSERT_TRUE(result.landed) << result << "\n" << s_bind->Log();
    EXPECT_EQ(s_bind->Dig("six.pelio.test", "AAAA"), Records{"2001:db8::6"});
}

TEST_F(DnsUpdateBind, ASecretWrittenOverSeveralLinesSigns)
{
    BindServer::Key key = s_bind->UpdateKey();
    // Puts a space in front, a line break and a tab after the 20th character, and a newline at the
    // end, as a pasted secret might have. The secret must be at least 20 characters long, or
    // substr(20) throws. The key is a copy, so the other tests keep the plain secret.
    key.secret = " " + key.secret.substr(0, 20) + "\r\n\t" + key.secret.substr(20) + "\n";
    DnsUpdateClient client = Client(Text("wrapped.pelio.test"), key);
    const DnsUpdateResult result = client.Publish("198.51.100.11", kTimeout);
    ASSERT_TRUE(result.landed) << result;
    EXPECT_EQ(s_bind->Dig("wrapped.pelio.test", "A"), Records{"198.51.100.11"});
}

// The three labels have 63 characters, the most DNS allows in one label: 3 * 63 plus 2 dots plus
// 11 for ".pelio.test" makes 202, still within the 255 allowed for a name. The SHA-512 signature
// adds another 64 bytes to the message.
TEST_F(DnsUpdateBind, AnUpdateTooLargeForADatagramGoesOverTcp)
{
    // A name of 202 characters and a key name of 206: the signed update is over 512 bytes.
    const std::string name =
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".pelio.test";
    DnsUpdateClient client = Client(Text(name + ";alg=hmac-sha512"), s_bind->LongKey());
    const DnsUpdateResult result = client.Publish("198.51.100.12", kTimeout);
    ASSERT_TRUE(result.landed) << result << "\n" << s_bind->Log();
    // The counterpart of the check in the first Publish test, where a short update must not use
    // TCP.
    EXPECT_TRUE(result.overTcp);
    EXPECT_EQ(s_bind->Dig(name, "A"), Records{"198.51.100.12"});
}

// ---- Keys the server refuses: nothing changes, and the failure is a refused login ----

struct RefusedKeyRow
{
    const char* what;
    // Appended to the name as it stands, so it can also carry a zone, as the ZoneNotServed row
    // does.
    std::string suffix;                                    // after the name: the algorithm
    // A function and not a key, because the rows are built when the tests are registered, before
    // SetUpTestSuite() has created the server that holds the keys.
    std::function<BindServer::Key(const BindServer&)> key; // the key sent
    std::string cause;
};

void PrintTo(const RefusedKeyRow& row, std::ostream* out)
{
    *out << row.what;
}

// As a suite with its own server, it finds "two" with its starting records, although a test of
// DnsUpdateBind replaces them.
class RefusedKey : public DnsUpdateBind, public ::testing::WithParamInterface<RefusedKeyRow>
{};

TEST_P(RefusedKey, ChangesNothingAndIsARefusedLogin)
{
    // Taken before the attempt: the server raises the zone's serial when it accepts a change, so
    // an equal value afterwards rules out a change to other names as well.
    const std::uint32_t serial = s_bind->Serial();
    DnsUpdateClient client = Client(Text("two.pelio.test" + GetParam().suffix), GetParam().key(*s_bind));
    const DnsUpdateResult result = client.Publish("203.0.113.66", kTimeout);
    EXPECT_FALSE(result.landed);
    EXPECT_TRUE(result.refusedLogin) << result;
    EXPECT_EQ(result.cause, GetParam().cause);
    // The extra parentheses are needed, since the macro would otherwise split the braced list at
    // its comma.
    EXPECT_EQ(s_bind->Dig("two.pelio.test", "A"), (Records{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(s_bind->Serial(), serial);
}

BindServer::Key WithSecret(BindServer::Key key, std::string secret)
{
    key.secret = std::move(secret);
    return key;
}

// The causes tell where a key was stopped. BADSIG, BADKEY, REFUSED and NOTAUTH are answers of the
// server, while the last two rows expect the client's own messages. The test demands refusedLogin
// for both kinds. KeyGrantedNothing differs from the TSIG errors: there the answer is a plain
// REFUSED.
INSTANTIATE_TEST_SUITE_P(
    Keys, RefusedKey,
    ::testing::Values(RefusedKeyRow{"WrongSecret", "",
                                    [](const BindServer& bind) {
                                        // Unlike the text in SecretNotBase64, this one gets past
                                        // the client's check, so it is the server that finds the
                                        // signature wrong.
                                        return WithSecret(bind.UpdateKey(),
                                                          "c2VjcmV0IHRoYXQgaXMgbm90IHRoZSBrZXkncyBvd24=");
                                    },
                                    "bad TSIG (BADSIG)"},
                      RefusedKeyRow{"UnknownKeyName", "",
                                    [](const BindServer& bind) {
                                        BindServer::Key key = bind.UpdateKey();
                                        // The secret stays right; the unknown name alone must lead
                                        // to BADKEY.
                                        key.name = "nobody-key";
                                        return key;
                                    },
                                    "bad TSIG (BADKEY)"},
                      RefusedKeyRow{"OtherAlgorithm", ";alg=hmac-sha512",
                                    [](const BindServer& bind) { return bind.UpdateKey(); }, "bad TSIG (BADKEY)"},
                      RefusedKeyRow{"KeyGrantedNothing", "", [](const BindServer& bind) { return bind.StrangerKey(); },
                                    "REFUSED"},
                      // the zone as written, which the server does not serve
                      RefusedKeyRow{"ZoneNotServed", "@two.pelio.test",
                                    [](const BindServer& bind) { return bind.UpdateKey(); }, "NOTAUTH"},
                      // nothing is sent for a key that cannot sign
                      RefusedKeyRow{"SecretNotBase64", "",
                                    [](const BindServer& bind) { return WithSecret(bind.UpdateKey(), "not base64!"); },
                                    "the TSIG secret (Password) is not Base64"},
                      RefusedKeyRow{"NoKeyName", "",
                                    [](const BindServer& bind) {
                                        BindServer::Key key = bind.UpdateKey();
                                        key.name.clear();
                                        return key;
                                    },
                                    "no TSIG key name (User)"}));

// ---- The zone ----

struct ZoneRow
{
    const char* what;
    // May end in "@" and a zone, which is then used as written instead of being looked up.
    std::string name; // the text after the server
    std::string zone; // the zone updated; empty: none, and `cause` says why
    std::string cause;
};

void PrintTo(const ZoneRow& row, std::ostream* out)
{
    *out << row.what;
}

class Zone : public DnsUpdateBind, public ::testing::WithParamInterface<ZoneRow>
{};

TEST_P(Zone, IsFoundByWalkingUpTheLabelsOrTakenAsWritten)
{
    DnsUpdateClient client = Client(GetParam().name);
    const DnsUpdateResult result = client.Publish("198.51.100.20", kTimeout);
    // The expected outcome follows from the row: a zone means the update lands with an empty
    // cause, no zone means it fails with the cause given.
    EXPECT_EQ(result.landed, !GetParam().zone.empty()) << result;
    EXPECT_EQ(result.zone, GetParam().zone);
    EXPECT_EQ(result.cause, GetParam().cause);
    // Failing to find a zone must not be reported as a problem with the key.
    EXPECT_FALSE(result.refusedLogin);
}

// Deep has its zone three labels up, while Apex is the zone's own name. UpperCase expects the zone
// in lower case, however the name was typed.
INSTANTIATE_TEST_SUITE_P(
    Names, Zone,
    ::testing::Values(ZoneRow{"Deep", "a.b.c.pelio.test", "pelio.test", ""},
                      ZoneRow{"Apex", "pelio.test", "pelio.test", ""},
                      ZoneRow{"UpperCase", "Up.PELIO.test", "pelio.test", ""},
                      ZoneRow{"Written", "w.pelio.test@pelio.test", "pelio.test", ""},
                      ZoneRow{"NotServed", "x.nowhere.test", "", "no zone for x.nowhere.test (REFUSED)"},
                      // the server answers no query of the hidden zone, not even for its SOA
                      ZoneRow{"Hidden", "h.hidden.test", "", "no zone for h.hidden.test (REFUSED)"}));

TEST_F(DnsUpdateBind, AnUpdateTheServerDoesNotShowHasNotLanded)
{
    // The server takes the signed update (NOERROR) but answers no unsigned query for the zone.
    DnsUpdateClient client = Client("h.hidden.test@hidden.test");
    const DnsUpdateResult result = client.Publish("198.51.100.30", kTimeout);
    EXPECT_FALSE(result.landed);
    EXPECT_FALSE(result.refusedLogin);
    // The prefix marks the query made after the update. A bare "REFUSED", as in KeyGrantedNothing,
    // would mean the update itself was turned down, and that counts as a refused login.
    EXPECT_EQ(result.cause, "check query: REFUSED");
    // The server's log proves that the record was added, so the failure comes from the check and
    // not from the update.
    EXPECT_NE(s_bind->Log().find("adding an RR at 'h.hidden.test' A 198.51.100.30"), std::string::npos)
        << s_bind->Log();
}

} // namespace
