// The mail server's reply reader, fed in every split: whole replies however TCP cuts them, the
// last line found, and its bounds.
#include "trace/SmtpReplyReader.h"

#include <gtest/gtest.h>

using namespace pelio;
using State = SmtpReplyReader::State;

namespace {

// One row of the table: the bytes fed and what the reader must hold afterwards. Failed rows leave
// `used` at 0, since the count is not compared for them.
struct ReplyCase
{
    const char* name;
    std::string bytes;
    State state;
    std::string text; // Text() at the end
    int code;
    std::size_t used = 0; // of all the bytes, the rest not taken (a failure takes what it saw)
};

// GoogleTest finds this by argument-dependent lookup, so a failing row shows its name instead of a
// dump of its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmtpReplyTable : public ::testing::TestWithParam<ReplyCase>
{};

// The same end whether the bytes come at once, one by one, or cut anywhere in two.
TEST_P(SmtpReplyTable, EndsAlikeHoweverTheBytesAreSplit)
{
    const ReplyCase& c = GetParam();
    // `cut` runs up to and including the size, so the first and last turns feed one empty piece,
    // which must change nothing.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        SmtpReplyReader reader;
        std::size_t first = 0;
        std::size_t second = 0;
        reader.Feed(std::string_view(c.bytes).substr(0, cut), first);
        reader.Feed(std::string_view(c.bytes).substr(cut), second);
        EXPECT_EQ(reader.GetState(), c.state);
        EXPECT_EQ(reader.Text(), c.text);
        EXPECT_EQ(reader.Code(), c.code);
        // The sum shows that a finished reader takes nothing more: "250 ok\r\n221 bye\r\n" cut at
        // 12 must give 8 from the first call and 0 from the second.
        if (c.state != State::Failed) {
            EXPECT_EQ(first + second, c.used);
        }
        EXPECT_EQ(reader.Failure().empty(), c.state != State::Failed);
    }
    // Feeding goes on after the reply has ended or failed, so Done and Failed must both hold
    // against further bytes.
    SmtpReplyReader bytewise;
    for (char byte : c.bytes) {
        std::size_t used = 0;
        bytewise.Feed(std::string_view(&byte, 1), used);
    }
    EXPECT_EQ(bytewise.GetState(), c.state);
    EXPECT_EQ(bytewise.Text(), c.text);
}

// 4 + 1019 + 2 bytes, one more than the 1024 the row expects to be kept.
const std::string kLongLine = "250 " + std::string(1019, 'x') + "\r\n"; // 1025 bytes
// Nine lines of 1006 bytes, within the line bound, make 9054 bytes, so only the bound of 8192 on
// the whole reply can stop them, 144 bytes into the ninth line.
const std::string kLongReply = [] {
    std::string reply;
    for (int i = 0; i < 9; ++i)
        reply += "220-" + std::string(1000, 'a' + static_cast<char>(i)) + "\r\n";
    return reply + "220 end\r\n";
}();

// The code column follows whole lines: "220 mail.exa" still has code 0 because its line has not
// ended, while a reply that fails after a good first line keeps that line's 220.
INSTANTIATE_TEST_SUITE_P(
    Table, SmtpReplyTable,
    ::testing::Values(
        ReplyCase{"OneLine", "220 mail.example ESMTP\r\n", State::Done, "220 mail.example ESMTP\r\n", 220, 24},
        ReplyCase{"CodeAlone", "250\r\n", State::Done, "250\r\n", 250, 5},
        ReplyCase{"BareLineFeed", "250 ok\n", State::Done, "250 ok\n", 250, 7},
        ReplyCase{"MultiLine", "220-one\r\n220-two\r\n220 three\r\n", State::Done,
                  "220-one\r\n220-two\r\n220 three\r\n", 220, 29},
        ReplyCase{"BytesAfterTheLastLineAreNotTaken", "250 ok\r\n221 bye\r\n", State::Done, "250 ok\r\n", 250, 8},
        ReplyCase{"ContinuationWithoutItsEnd", "220-one\r\n220-two\r\n", State::More, "220-one\r\n220-two\r\n", 220,
                  18},
        ReplyCase{"LineWithoutItsEnd", "220 mail.exa", State::More, "220 mail.exa", 0, 12},
        ReplyCase{"NoCode", "hello\r\n", State::Failed, "hello\r\n", 0},
        ReplyCase{"OneXxIsNoMailReply", "150 ok\r\n", State::Failed, "150 ok\r\n", 0},
        ReplyCase{"CodeRunsOn", "2500 ok\r\n", State::Failed, "2500 ok\r\n", 0},
        ReplyCase{"ContinuationOutOfForm", "220-one\r\nmore\r\n220 end\r\n", State::Failed, "220-one\r\nmore\r\n", 220},
        ReplyCase{"LineOverItsBound", kLongLine, State::Failed, kLongLine.substr(0, 1024), 0},
        ReplyCase{"ReplyOverItsBound", kLongReply, State::Failed, kLongReply.substr(0, 8192), 220}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
