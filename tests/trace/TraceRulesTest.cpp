/*
 * Checks the pure rules of a trace cycle, with no socket or thread involved: splitting the
 * configured server text, refusing unusable values, choosing a port, building HELO, and getting
 * from a server's reply to an address fit to publish. Most tests run a local table of inputs and
 * expected results through one function and print the input on failure. The reply rules are
 * checked as separate steps: text up to a NUL, the bracketed part of it, that part as an address,
 * and who could reach that address. Inputs with an embedded NUL use the `s` literal suffix,
 * because a plain literal converted to a string would end at the NUL.
 */
#include "trace/TraceRules.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

using namespace pelio;
using namespace std::string_literals;

// A port text that is empty, zero or no number counts as no port given, but 65536 does count and
// keeps its low 16 bits, which are 0. In "mail.example:25:26" the port is read up to the second
// colon, giving 25.
TEST(TraceRules, FirstColonDividesHostAndPort)
{
    struct Case
    {
        std::string trace;
        std::string host;
        std::optional<std::uint16_t> port;
        // Defaults to the member declared before it, so only the bracketed rows spell it out:
        // there the host loses its brackets for the lookup while HELO keeps them.
        std::string heloHost = host;
    } cases[] = {
        {"mail.example", "mail.example", std::nullopt},
        {"mail.example:587", "mail.example", 587},
        {"mail.example:", "mail.example", std::nullopt},
        {"mail.example:0", "mail.example", std::nullopt},
        {"mail.example:smtp", "mail.example", std::nullopt},
        {"mail.example:65536", "mail.example", 0},
        {"mail.example:25:26", "mail.example", 25},
        {":25", "", 25},
        {"[2001:db8::25]:25", "2001:db8::25", 25, "[2001:db8::25]"},
        {"[::1]", "::1", std::nullopt, "[::1]"},
    };
    for (const Case& c : cases) {
        const TraceTarget target = ParseTrace(c.trace);
        EXPECT_EQ(target.host, c.host) << c.trace;
        EXPECT_EQ(target.port, c.port) << c.trace;
        EXPECT_EQ(target.heloHost, c.heloHost) << c.trace;
    }
}

TEST(TraceRules, ValuesBeyondBuffersOrWithLineBreaksRefused)
{
    // The longest host accepted. With ":000025" the whole text is 504 + 7 = 511 bytes, the longest
    // accepted too, and one more zero makes 512 and is refused. The brackets count towards the
    // host's length: 503 letters between them make 505 bytes, which is refused for length before
    // the missing IPv6 address matters.
    const std::string host504(504, 'h');
    struct Case
    {
        std::string trace;
        TraceRefusal refusal;
    } cases[] = {
        {"mail.example:25", TraceRefusal::None},
        {host504, TraceRefusal::None},
        {host504 + ":000025", TraceRefusal::None}, // 511 bytes
        {host504 + ":0000025", TraceRefusal::TooLong},
        {std::string(505, 'h'), TraceRefusal::HostTooLong},
        {std::string(505, 'h') + ":25", TraceRefusal::HostTooLong},
        {"mail:" + std::string(507, '5'), TraceRefusal::TooLong},
        {"mail.example\r\nQUIT", TraceRefusal::BadHost},
        {"mail.example\n:25", TraceRefusal::BadHost},
        {"mail\rx", TraceRefusal::BadHost},
        {"mail\0x:25"s, TraceRefusal::BadHost},
        {"mail.example:25\r\n", TraceRefusal::None}, // the port part is never sent
        {"mail example", TraceRefusal::BadHost},
        {"[2001:db8::25]:25", TraceRefusal::None},
        {"[2001:db8::25", TraceRefusal::BadHost},
        {"[mail.example]", TraceRefusal::BadHost},
        {"[" + std::string(503, 'h') + "]", TraceRefusal::HostTooLong},
    };
    // Rows can be over 500 bytes long, so a failure prints the length and the first 30 bytes.
    for (const Case& c : cases)
        EXPECT_EQ(CheckTrace(c.trace), c.refusal) << c.trace.size() << " bytes: " << c.trace.substr(0, 30);
}

// The first argument is the port from the trace text in host byte order; the second and the result
// are in network byte order. A port in the text wins, then the second argument, then 25.
TEST(TraceRules, PortChoiceOrder)
{
    EXPECT_EQ(ChoosePortNet(587, htons(2525)), htons(587));
    EXPECT_EQ(ChoosePortNet(std::nullopt, htons(2525)), htons(2525));
    EXPECT_EQ(ChoosePortNet(std::nullopt, std::nullopt), htons(25));
    // An optional holding 0 is still a choice, so it must not fall through to 2525.
    EXPECT_EQ(ChoosePortNet(0, htons(2525)), 0); // "65536": port 0, which fails to connect
}

// The host goes in with its case unchanged, and an empty one still gives a whole line.
TEST(TraceRules, HeloLineCarriesHostPartAsWritten)
{
    EXPECT_EQ(HeloLine("Mail.Example"), "HELO Mail.Example\r\n");
    EXPECT_EQ(HeloLine(""), "HELO \r\n");
}

// A match needs 221 at the start of a line, then a space or the line's end, and the line feed
// itself. So "221-more" is a continuation, "2210" is another word, and "x221" does not start its
// line.
TEST(TraceRules, QuitReplyEndsAtAWhole221Line)
{
    struct Case
    {
        std::string received;
        bool ends;
    } cases[] = {
        {"221 2.0.0 Bye\r\n", true},
        {"221\r\n", true},
        {"221\n", true},
        {"250 tail of HELO\r\n221 Bye\r\n", true},
        {"221 Bye", false}, // the line has not ended
        {"221-more\r\n", false},
        {"2210\r\n", false},
        {"250 ok\r\n", false},
        {"x221 Bye\r\n", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HoldsQuitReply(c.received), c.ends) << c.received;
}

TEST(TraceRules, ReceivedTextEndsAtFirstNul)
{
    EXPECT_EQ(TextUpToNul("220 ok\r\n"), "220 ok\r\n");
    EXPECT_EQ(TextUpToNul("220 [1.2\0.3]"s), "220 [1.2");
    EXPECT_EQ(TextUpToNul(""), "");
}

TEST(TraceRules, AddressBetweenFirstOpeningBracketAndNextClosing)
{
    struct Case
    {
        std::string reply;
        std::optional<std::string> address;
    } cases[] = {
        {"250 mail.example Hello [203.0.113.7]\r\n", "203.0.113.7"},
        {"250 Hello []\r\n", ""},
        {"250 a] b [198.51.100.4] c]\r\n", "198.51.100.4"},
        {"250 [first] [second]", "first"},
        {"250 [[nested]]", "[nested"},
        {"250 [not an address]", "not an address"},
        {"250 Hello [198.51.100.4\r\n", std::nullopt},
        {"250 ] only closing", std::nullopt},
        {"250 Hello\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BracketedAddress(c.reply), c.address) << c.reply;
}

// Only an address is published: markup, script, line breaks or a host name never are.
TEST(TraceRules, WanAddressMustBeAnIpv4OrIpv6Address)
{
    // The result is the text without its "IPv6:" tag, whose case does not matter; the tag in front
    // of an IPv4 address is refused. The row with a NUL shows that the whole length must be
    // checked, since reading it as a C string would see only a valid address.
    struct Case
    {
        std::string bracketed;
        std::optional<std::string> address;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"0.0.0.0", "0.0.0.0"},
        {"2001:db8::7", "2001:db8::7"},
        {"IPv6:2001:db8::7", "2001:db8::7"},
        {"ipv6:2001:db8::7", "2001:db8::7"},
        {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
        {"", std::nullopt},
        {"203.0.113", std::nullopt},
        {"203.0.113.7.1", std::nullopt},
        {"203.0.113.256", std::nullopt},
        {" 203.0.113.7", std::nullopt},
        {"203.0.113.7\r\n", std::nullopt},
        {"203.0.113.7\0<script>"s, std::nullopt},
        {"<script>alert(1)</script>", std::nullopt},
        {"mail.example", std::nullopt},
        {"IPv6:203.0.113.7", std::nullopt},
        {"IPv6:", std::nullopt},
        {"2001:db8::7%eth0", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WanAddress(c.bracketed), c.address) << c.bracketed;
}

// Only an address someone else can reach is published; a mapped IPv6 address counts as its IPv4 form.
TEST(TraceRules, AddressReachTellsWhatAVisitorCouldReach)
{
    constexpr AddressReach kNone = AddressReach::None;
    constexpr AddressReach kPrivate = AddressReach::Private;
    constexpr AddressReach kPublic = AddressReach::Public;
    struct Case
    {
        std::string text;
        std::string address;
        AddressReach reach;
    } cases[] = {
        {"0.0.0.0", "0.0.0.0", kNone},
        {"0.1.2.3", "0.1.2.3", kNone},
        {"127.0.0.1", "127.0.0.1", kNone},
        {"127.255.0.9", "127.255.0.9", kNone},
        {"255.255.255.255", "255.255.255.255", kNone},
        {"224.0.0.1", "224.0.0.1", kNone},
        {"239.255.255.250", "239.255.255.250", kNone},
        {"169.254.10.20", "169.254.10.20", kNone},
        {"::", "::", kNone},
        {"::1", "::1", kNone},
        {"fe80::1", "fe80::1", kNone},
        {"febf::1", "febf::1", kNone},
        {"ff02::1", "ff02::1", kNone},
        {"::ffff:127.0.0.1", "127.0.0.1", kNone},
        {"10.1.2.3", "10.1.2.3", kPrivate},
        {"172.16.0.1", "172.16.0.1", kPrivate},
        {"172.31.255.255", "172.31.255.255", kPrivate},
        {"192.168.1.1", "192.168.1.1", kPrivate},
        {"100.64.0.1", "100.64.0.1", kPrivate},
        {"100.127.255.254", "100.127.255.254", kPrivate},
        {"fc00::1", "fc00::1", kPrivate},
        {"fd12:3456::1", "fd12:3456::1", kPrivate},
        {"::ffff:10.0.0.1", "10.0.0.1", kPrivate},
        {"172.15.255.255", "172.15.255.255", kPublic},
        {"172.32.0.1", "172.32.0.1", kPublic},
        {"100.63.255.255", "100.63.255.255", kPublic},
        {"100.128.0.1", "100.128.0.1", kPublic},
        {"169.253.0.1", "169.253.0.1", kPublic},
        {"223.255.255.255", "223.255.255.255", kPublic},
        {"1.0.0.1", "1.0.0.1", kPublic},
        {"192.0.2.1", "192.0.2.1", kPublic},
        {"198.51.100.9", "198.51.100.9", kPublic},
        {"203.0.113.7", "203.0.113.7", kPublic},
        {"2001:db8::1", "2001:db8::1", kPublic},
        {"fec0::1", "fec0::1", kPublic},
        {"::ffff:198.51.100.9", "198.51.100.9", kPublic},
        {"::FFFF:C633:6409", "198.51.100.9", kPublic},
        // one text per address, as inet_ntop writes it
        {"2001:DB8:0:0:0:0:0:10", "2001:db8::10", kPublic},
        {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1", kPublic},
        {"FD00:0::7", "fd00::7", kPrivate},
        {"0:0:0:0:0:0:0:1", "::1", kNone},
    };
    for (const Case& c : cases) {
        const std::optional<ReachedAddress> reached = AddressReachOf(c.text);
        // ASSERT rather than EXPECT, because the next checks dereference the optional.
        ASSERT_TRUE(reached) << c.text;
        EXPECT_EQ(reached->address, c.address) << c.text;
        EXPECT_EQ(reached->reach, c.reach) << c.text;
    }
    for (const char* text : {"", "localhost", "1.2.3", "::ffff:1.2.3.4.5", "1.2.3.4\n"})
        EXPECT_FALSE(AddressReachOf(text)) << text;
    // Kept out of the loop above because a `const char*` would lose the NUL, leaving a valid
    // address.
    EXPECT_FALSE(AddressReachOf("127.0.0.1\0"s));
}
