/*
 * Checks how a typed server text is divided into host and port under three sets of rules, and how
 * a loose port number and a scheme prefix are read. Each table row pairs a text with a rule set
 * and either the parts expected or the fault expected; one parameterized test runs them all
 * through ParseHostPort. The same text may be good under one set and refused or read differently
 * under another, which is why the rules travel in the row. The loose port reader and the scheme
 * splitter are also called directly, where their edge cases are easier to see.
 */
#include "core/HostPort.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace pelio;
using namespace std::string_literals;

namespace {

// Pairs a rule set with a short name, which serves only to tell in a failure message which form
// the text was read for.
struct FormRules
{
    const char* name;
    HostPortRules rules;
};
// The three differ on the same kind of text: a bare "2001:db8::1" is a host for kFtp and a BadPort
// for kHttps, while kMail cuts such an address at its first colon.
const FormRules kFtp{"ftp", kFtpServerRules};
const FormRules kMail{"mail", kMailServerRules};
const FormRules kHttps{"https", kHttpsServerRules};

// The members after fault have defaults, so a refused row can leave them out; they are compared
// only when a value was read.
struct Row
{
    FormRules form;
    std::string text;
    HostPortFault fault; // None: read as below
    std::string host = {};
    std::uint16_t port = 0;
    bool portGiven = false;
    bool bracketed = false;
};

// PrintToString quotes and escapes the text, so a NUL or CR LF inside it stays visible in the test
// output.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.form.name << " " << ::testing::PrintToString(row.text);
}

// Builds a row that must parse. The port is the one expected in the result, so it is the form's
// default when portGiven is false.
Row Reads(const FormRules& form, std::string text, std::string host, std::uint16_t port, bool portGiven,
          bool bracketed = false)
{
    return {form, std::move(text), HostPortFault::None, std::move(host), port, portGiven, bracketed};
}

// Builds a row that must give no value and exactly this fault.
Row Refused(const FormRules& form, std::string text, HostPortFault fault)
{
    return {form, std::move(text), fault};
}

class HostPortText : public ::testing::TestWithParam<Row>
{};

TEST_P(HostPortText, ReadsHostAndPortByTheFormsRules)
{
    const Row& row = GetParam();
    // Starts at a fault so that a successful read must itself set None; a parser that left the
    // variable alone would fail every row that reads.
    HostPortFault fault = HostPortFault::BadPort;
    const std::optional<HostPort> read = ParseHostPort(row.text, row.form.rules, &fault);
    EXPECT_EQ(fault, row.fault);
    // Fatal, as the parts can be compared only if the value's presence agrees with the row.
    ASSERT_EQ(read.has_value(), row.fault == HostPortFault::None);
    if (read) {
        EXPECT_EQ(read->host, row.host);
        EXPECT_EQ(read->port, row.port);
        EXPECT_EQ(read->portGiven, row.portGiven);
        EXPECT_EQ(read->bracketed, row.bracketed);
    }
}

using F = HostPortFault;

// Texts with an embedded NUL carry the s suffix, since a plain literal would end at the NUL and
// the bytes after it would go untested. Two mail rows follow from its loose port:
// "mail.example:65536" keeps the low 16 bits, so port 0 counts as given, and "2001:db8::25" is cut
// at the first colon, where "db8::25" starts with no digit and port 25 is used.
INSTANTIATE_TEST_SUITE_P(
    Forms, HostPortText,
    ::testing::Values(
        // The FTP server: strict port, 21 without one, a bare IPv6 address takes no port.
        Reads(kFtp, "ftp.example.com", "ftp.example.com", 21, false),
        Reads(kFtp, "ftp.example.com:2121", "ftp.example.com", 2121, true),
        Reads(kFtp, "192.0.2.7:65535", "192.0.2.7", 65535, true), Reads(kFtp, "h:00021", "h", 21, true),
        Reads(kFtp, "[::1]:2121", "::1", 2121, true, true),
        Reads(kFtp, "[2001:db8::1]", "2001:db8::1", 21, false, true),
        Reads(kFtp, "2001:db8::1", "2001:db8::1", 21, false), Refused(kFtp, "", F::NoHost),
        Refused(kFtp, ":21", F::NoHost), Refused(kFtp, "host:", F::BadPort), Refused(kFtp, "host:0", F::BadPort),
        Refused(kFtp, "host:65536", F::BadPort), Refused(kFtp, "host:21x", F::BadPort),
        Refused(kFtp, "host:-21", F::BadPort), Refused(kFtp, "[::1]x", F::BadBrackets),
        Refused(kFtp, "[::1]:", F::BadPort), Refused(kFtp, "[]:21", F::NoHost), Refused(kFtp, "[::1", F::BadBrackets),
        Refused(kFtp, "[ftp.example.com]", F::BadBrackets), Refused(kFtp, "two words", F::BadHost),
        Refused(kFtp, "host\r\nUSER x", F::BadHost), Refused(kFtp, "host\0:21"s, F::BadHost),
        // The mail server: the first ':' divides, the port read loosely, the default left to the caller.
        Reads(kMail, "mail.example", "mail.example", 25, false),
        Reads(kMail, "mail.example:587", "mail.example", 587, true),
        Reads(kMail, "mail.example:", "mail.example", 25, false),
        Reads(kMail, "mail.example:smtp", "mail.example", 25, false),
        Reads(kMail, "mail.example:0", "mail.example", 25, false),
        Reads(kMail, "mail.example:65536", "mail.example", 0, true),
        Reads(kMail, "mail.example:25:26", "mail.example", 25, true),
        Reads(kMail, "mail.example:25\r\n", "mail.example", 25, true), Reads(kMail, ":25", "", 25, true),
        Reads(kMail, "", "", 25, false), Reads(kMail, "2001:db8::25", "2001", 25, false),
        Reads(kMail, "[2001:db8::25]:2525", "2001:db8::25", 2525, true, true),
        Reads(kMail, "[2001:db8::25]", "2001:db8::25", 25, false, true),
        Reads(kMail, "[::1]:x", "::1", 25, false, true), Refused(kMail, "[]:25", F::NoHost),
        Refused(kMail, "[2001:db8::25", F::BadBrackets), Refused(kMail, "[2001:db8::25]25", F::BadBrackets),
        Refused(kMail, "[192.0.2.25]", F::BadBrackets), Refused(kMail, "mail.example\r\nQUIT", F::BadHost),
        Refused(kMail, "mail\0x:25"s, F::BadHost), Refused(kMail, "[::1\0\r\nX]"s, F::BadBrackets),
        // The HTTPS service: strict port, 443 without one, host names of name characters only.
        Reads(kHttps, "echo.example", "echo.example", 443, false),
        Reads(kHttps, "echo.example:8443", "echo.example", 8443, true),
        Reads(kHttps, "192.0.2.1", "192.0.2.1", 443, false), Reads(kHttps, "my_host-1", "my_host-1", 443, false),
        Reads(kHttps, "[2001:db8::1]:8443", "2001:db8::1", 8443, true, true),
        Refused(kHttps, "2001:db8::1", F::BadPort), Refused(kHttps, "echo.example:", F::BadPort),
        Refused(kHttps, "echo.example:99999", F::BadPort), Refused(kHttps, "user@echo.example", F::BadHost),
        Refused(kHttps, "echo.example\t", F::BadHost), Refused(kHttps, "", F::NoHost), Refused(kHttps, "[]", F::NoHost),
        Refused(kHttps, "[::1\0]"s, F::BadBrackets), Refused(kHttps, "[::1]:0", F::BadPort)));

// Only no digits or the number zero mean "no port"; a number whose low 16 bits are 0 is port 0.
TEST(HostPortLoose, PortReadAsDecimalNumber)
{
    const std::optional<std::uint16_t> none;
    // Leading white space and a sign are accepted, and reading stops at the first character that
    // is no digit. The result is the number's low 16 bits: 65561 - 65536 = 25, -1 becomes 65535,
    // and 99999999999 is 0x174876E7FF, leaving 0xE7FF. "- 25" has no digit right after the sign,
    // so it gives no port.
    struct Case
    {
        std::string text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"587", 587},      {"25", 25},       {"", none},     {"0", none},   {"abc", none}, {" \t+465", 465},
        {"2525x99", 2525}, {"65535", 65535}, {"65536", 0},   {"65561", 25}, {"-1", 65535}, {"99999999999", 0xE7FF},
        {"- 25", none},    {"25 ", 25},      {"\n587", 587}, {"000", none}, {"-0", none},  {"131072", 0},
        {"-65536", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLoosePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(HostPortScheme, SchemeIsSplitAtTheFirstSeparatorInLowerCase)
{
    // A single ':' is not the separator, so the port stays in rest and scheme holds no value.
    const SchemeSplit none = SplitScheme("ftp.example.com:21");
    EXPECT_FALSE(none.scheme);
    EXPECT_EQ(none.rest, "ftp.example.com:21");
    const SchemeSplit ftpes = SplitScheme("FtpEs://host:990");
    EXPECT_EQ(ftpes.scheme, "ftpes");
    EXPECT_EQ(ftpes.rest, "host:990");
    // Only the first "://" is taken; the second stays in rest for the caller to deal with.
    const SchemeSplit twice = SplitScheme("ftp://ftp://host");
    EXPECT_EQ(twice.scheme, "ftp");
    EXPECT_EQ(twice.rest, "ftp://host");
    // An empty scheme is a value of its own: an optional without a value would not compare equal
    // to "".
    EXPECT_EQ(SplitScheme("://host").scheme, "");
}

} // namespace
