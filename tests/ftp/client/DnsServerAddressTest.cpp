// The server text's DNS forms, "dns://" and "dyndns2://": one table of texts per form, what each
// reads as or that it is refused.
#include "ftp/client/DnsServerAddress.h"
#include "ftp/client/FtpServerAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace pelio;
using namespace std::string_literals;

namespace {

// Gives server texts to ParseDnsServer, ParseDyndns2Server and DnsSchemeOf and checks what they
// read. For the two parsers, a row pairs a text with the address expected from it, or with nullopt
// when it must be refused, and the parameterized test runs once per row. Texts that are accepted
// must also be refused by ParseFtpServer, which keeps the forms apart. The last test covers the
// scheme alone, which is recognized even where the rest of the text is malformed.
struct DnsRow
{
    std::string text;
    std::optional<DnsServerAddress> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DnsRow; without it a failing row would be shown as raw bytes. PrintToString escapes control
// characters, which keeps the rows with \r\n or a NUL readable.
void PrintTo(const DnsRow& row, std::ostream* out)
{
    *out << ::testing::PrintToString(row.text);
}

// The defaults are what the parser must supply when the text has no "@zone" or ";alg=" part: an
// empty zone and hmac-sha256. The port has no default, so each row shows the 53 that a text
// without a port gets.
DnsServerAddress Dns(std::string host, std::uint16_t port, std::string name, std::string zone = {},
                     std::string algorithm = "hmac-sha256")
{
    return {std::move(host), port, std::move(name), std::move(zone), std::move(algorithm)};
}

class DnsServerText : public ::testing::TestWithParam<DnsRow>
{};

TEST_P(DnsServerText, ReadsServerNameZoneAndAlgorithm)
{
    const std::optional<DnsServerAddress> address = ParseDnsServer(GetParam().text);
    // Has to be an ASSERT: once both sides agree, a parsed address means that expected holds one
    // too, and it can be dereferenced below. A refused row ends here.
    ASSERT_EQ(address.has_value(), GetParam().expected.has_value());
    if (address) {
        EXPECT_EQ(address->host, GetParam().expected->host);
        EXPECT_EQ(address->port, GetParam().expected->port);
        EXPECT_EQ(address->name, GetParam().expected->name);
        EXPECT_EQ(address->zone, GetParam().expected->zone);
        EXPECT_EQ(address->algorithm, GetParam().expected->algorithm);
        EXPECT_FALSE(ParseFtpServer(GetParam().text)); // a DNS text is no FTP server
    }
}

const std::string kLongLabel(63, 'a');
// Three labels of 63, three dots and 61 more letters: 189 + 3 + 61 = 253. The row that adds a "b"
// makes the last label 62, still a valid length, so only the total of 254 can refuse it. In the
// same way kLongLabel plus "a" breaks the label limit of 63 in a name that is short overall.
const std::string kLongName = kLongLabel + "." + kLongLabel + "." + kLongLabel + "." + std::string(61, 'b'); // 253

INSTANTIATE_TEST_SUITE_P(
    Forms, DnsServerText,
    ::testing::Values(
        DnsRow{"dns://ns.example.org/home.example.org", Dns("ns.example.org", 53, "home.example.org")},
        DnsRow{"DNS://ns.example.org:5353/home.example.org", Dns("ns.example.org", 5353, "home.example.org")},
        DnsRow{"dns://192.0.2.53/Home.Example.org.", Dns("192.0.2.53", 53, "Home.Example.org")},
        DnsRow{"dns://[2001:db8::53]:5353/h.example.org", Dns("2001:db8::53", 5353, "h.example.org")},
        DnsRow{"dns://2001:db8::53/h.example.org", Dns("2001:db8::53", 53, "h.example.org")},
        DnsRow{"dns://ns/_dyn-1.example.org", Dns("ns", 53, "_dyn-1.example.org")},
        DnsRow{"dns://ns/" + kLongName, Dns("ns", 53, kLongName)},
        // the zone as written, and the name may be its apex
        DnsRow{"dns://ns/home.sub.example.org@example.org", Dns("ns", 53, "home.sub.example.org", "example.org")},
        DnsRow{"dns://ns/home.example.org@EXAMPLE.org.", Dns("ns", 53, "home.example.org", "EXAMPLE.org")},
        DnsRow{"dns://ns/example.org@example.org", Dns("ns", 53, "example.org", "example.org")},
        // the algorithm, in any case
        DnsRow{"dns://ns/h.example.org;alg=hmac-sha512", Dns("ns", 53, "h.example.org", "", "hmac-sha512")},
        DnsRow{"dns://ns/h.example.org@example.org;ALG=HMAC-SHA1",
               Dns("ns", 53, "h.example.org", "example.org", "hmac-sha1")},
        DnsRow{"dns://ns/h.example.org;alg=hmac-md5", Dns("ns", 53, "h.example.org", "", "hmac-md5.sig-alg.reg.int")},
        DnsRow{"dns://ns/h.example.org;alg=hmac-md5.sig-alg.reg.int.",
               Dns("ns", 53, "h.example.org", "", "hmac-md5.sig-alg.reg.int")},
        DnsRow{"dns://ns/h.example.org;alg=hmac-sha256", Dns("ns", 53, "h.example.org")},
        // refused
        DnsRow{"dns://ns.example.org", std::nullopt},                     // no name
        DnsRow{"dns://ns.example.org/", std::nullopt},                    // no name
        DnsRow{"dns:///h.example.org", std::nullopt},                     // no server
        DnsRow{"dns://ns:0/h.example.org", std::nullopt},                 // port
        DnsRow{"dns://ns:53x/h.example.org", std::nullopt},               // port
        DnsRow{"dns://ns/h..example.org", std::nullopt},                  // empty label
        DnsRow{"dns://ns/.example.org", std::nullopt},                    // empty label
        DnsRow{"dns://ns/h example.org", std::nullopt},                   // space
        DnsRow{"dns://ns/h.example.org/x", std::nullopt},                 // a path
        DnsRow{"dns://ns/*.example.org", std::nullopt},                   // wildcard
        DnsRow{"dns://ns/" + kLongLabel + "a.example.org", std::nullopt}, // label of 64
        DnsRow{"dns://ns/" + kLongName + "b", std::nullopt},              // name of 254
        DnsRow{"dns://ns/h.example.org@", std::nullopt},                  // empty zone
        DnsRow{"dns://ns/h.example.org@other.org", std::nullopt},         // name outside the zone
        DnsRow{"dns://ns/h.example.org@ample.org", std::nullopt},         // a suffix, not a zone
        DnsRow{"dns://ns/h.example.org;alg=hmac-sha384", std::nullopt},   // one ldns cannot sign with
        DnsRow{"dns://ns/h.example.org;alg=hmac-sha256-128", std::nullopt},
        DnsRow{"dns://ns/h.example.org;alg=", std::nullopt},
        DnsRow{"dns://ns/h.example.org;key=x", std::nullopt}, // another parameter
        DnsRow{"dns://ns/h.example.org;", std::nullopt}, DnsRow{"dns://ns/h.example.org\r\n", std::nullopt},
        DnsRow{"dns://ns/h.exa\0mple.org"s, std::nullopt},
        DnsRow{"dyndns2://ns/h.example.org", std::nullopt}, // another scheme
        DnsRow{"ns/h.example.org", std::nullopt}));

struct Dyndns2Row
{
    std::string text;
    std::optional<Dyndns2ServerAddress> expected;
};

void PrintTo(const Dyndns2Row& row, std::ostream* out)
{
    *out << ::testing::PrintToString(row.text);
}

// Without defaults, so each row spells out the port 443 and the path /nic/update even where the
// text leaves them to the parser.
Dyndns2ServerAddress Dyn(std::string host, std::uint16_t port, std::string path, std::string query, std::string name)
{
    return {std::move(host), port, std::move(path), std::move(query), std::move(name)};
}

class Dyndns2ServerText : public ::testing::TestWithParam<Dyndns2Row>
{};

TEST_P(Dyndns2ServerText, ReadsHostPathAndQuery)
{
    const std::optional<Dyndns2ServerAddress> address = ParseDyndns2Server(GetParam().text);
    // Guards the dereferences below, as in the DNS test.
    ASSERT_EQ(address.has_value(), GetParam().expected.has_value());
    if (address) {
        EXPECT_EQ(address->host, GetParam().expected->host);
        EXPECT_EQ(address->port, GetParam().expected->port);
        EXPECT_EQ(address->path, GetParam().expected->path);
        EXPECT_EQ(address->query, GetParam().expected->query);
        EXPECT_EQ(address->name, GetParam().expected->name);
        EXPECT_FALSE(ParseFtpServer(GetParam().text));
        EXPECT_FALSE(ParseDnsServer(GetParam().text));
    }
}

// Two shapes are accepted. A name alone, as in "/home.example.org", gets the path /nic/update and
// the query "hostname=home.example.org", with a trailing dot dropped. With a query, path and query
// stay as written and the name is the value of hostname, which may be a list; "a%2Fb" is not
// decoded, but a "%" without two hex digits is refused. "/nic/update" without a query is refused
// and not read as a name. Unlike in the dns form, a bare IPv6 address is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, Dyndns2ServerText,
    ::testing::Values(
        Dyndns2Row{"dyndns2://members.example.net/home.example.org",
                   Dyn("members.example.net", 443, "/nic/update", "hostname=home.example.org", "home.example.org")},
        Dyndns2Row{"DynDNS2://update.example.net:8443/home.example.org.",
                   Dyn("update.example.net", 8443, "/nic/update", "hostname=home.example.org", "home.example.org")},
        Dyndns2Row{"dyndns2://[2001:db8::1]/h.example.org",
                   Dyn("2001:db8::1", 443, "/nic/update", "hostname=h.example.org", "h.example.org")},
        Dyndns2Row{"dyndns2://192.0.2.1:4443/h.example.org",
                   Dyn("192.0.2.1", 4443, "/nic/update", "hostname=h.example.org", "h.example.org")},
        // another path, the query as written
        Dyndns2Row{"dyndns2://dyn.example.net/v3/update?hostname=h.example.org",
                   Dyn("dyn.example.net", 443, "/v3/update", "hostname=h.example.org", "h.example.org")},
        Dyndns2Row{"dyndns2://dyn.example.net/update.php?key=a%2Fb&hostname=h.example.org&wildcard=NOCHG",
                   Dyn("dyn.example.net", 443, "/update.php", "key=a%2Fb&hostname=h.example.org&wildcard=NOCHG",
                       "h.example.org")},
        Dyndns2Row{
            "dyndns2://dyn.example.net/?hostname=a.example.org,b.example.org",
            Dyn("dyn.example.net", 443, "/", "hostname=a.example.org,b.example.org", "a.example.org,b.example.org")},
        // refused
        Dyndns2Row{"dyndns2://dyn.example.net", std::nullopt}, Dyndns2Row{"dyndns2://dyn.example.net/", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update", std::nullopt},              // a path without its query
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?myip=1.2.3.4", std::nullopt}, // no hostname
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?hostname=", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?hostname=h x", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?hostname=h#x", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?hostname=h%2", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic/update?hostname=h%zz", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/ni c?hostname=h", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic?hostname=h\r\nX: y", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/nic?hostname=日本", std::nullopt},
        Dyndns2Row{"dyndns2://dyn.example.net/h..example.org", std::nullopt},
        Dyndns2Row{"dyndns2://user:pw@dyn.example.net/h.example.org", std::nullopt}, // user information
        Dyndns2Row{"dyndns2://dyn.example.net:0/h.example.org", std::nullopt},
        Dyndns2Row{"dyndns2://2001:db8::1/h.example.org", std::nullopt}, // an IPv6 literal needs brackets
        Dyndns2Row{"dyndns2:///h.example.org", std::nullopt},
        Dyndns2Row{"https://dyn.example.net/h.example.org", std::nullopt}));

// The scheme alone decides where publishing goes: a malformed DNS text still goes to DNS (and
// fails there with its cause), never to an FTP server of the same name.
TEST(DnsServerScheme, IsReadFromTheSchemeAloneInAnyCase)
{
    const struct
    {
        const char* text;
        DnsScheme scheme;
    } rows[] = {
        {"dns://ns.example.org/home.example.org", DnsScheme::Update},
        {"DNS://ns.example.org", DnsScheme::Update}, // malformed: no name
        {"dns://", DnsScheme::Update},
        {"dyndns2://members.example.net/home.example.org", DnsScheme::Dyndns2},
        {"DynDNS2://x", DnsScheme::Dyndns2},
        {"ftp://ftp.example.org", DnsScheme::None},
        {"sftp://dns.example.org", DnsScheme::None},
        {"ftpes://ftp.example.org:990", DnsScheme::None},
        {"dns.example.org", DnsScheme::None},
        {"dns.example.org:53", DnsScheme::None},
        {"dnsx://ns.example.org/h.example.org", DnsScheme::None},
        {"dyndns://members.example.net/h.example.org", DnsScheme::None},
        {"", DnsScheme::None},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed text tells which row failed.
    for (const auto& row : rows)
        EXPECT_EQ(DnsSchemeOf(row.text), row.scheme) << row.text;
}

} // namespace
