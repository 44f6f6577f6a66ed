// The reply reader's assembly of lines into replies, and the parsers of what replies say.
#include "ftp/protocol/FtpReply.h"

#include <gtest/gtest.h>

using namespace pelio;
using State = FtpReplyReader::State;

namespace {

// The code, text and used fields are compared for Complete rows only; in the others they are just
// fillers.
struct ReplyRow
{
    std::string input;
    State state;
    int code;
    std::string text;
    std::size_t used; // bytes taken (npos: all of them)
};

// Each row is fed whole and byte by byte, which must come to the same.
TEST(FtpReplyReader, AssemblesRepliesAndRefusesWhatIsNone)
{
    // The two rows built from this differ by a single x, which must turn Complete into Fault.
    const std::string line8k(kFtpMaxReplyLine - 6, 'x'); // "220 " + it + CR LF: exactly the limit
    // A reply opened by "220-" ends at the first line with 220 followed by a blank or by nothing;
    // "220-not yet" and "230 other" are still part of it. The text joins the lines with LF and
    // drops the CR. In "220 a\r\n221 b\r\n" the first reply takes 5 + 2 = 7 bytes, and the rest is
    // left for the next one. The strings with an explicit length hold a NUL, which a plain literal
    // would end at. The 20000 letters show that an overlong line is refused without waiting for
    // its end.
    const ReplyRow rows[] = {
        {"220 ready\r\n", State::Complete, 220, "220 ready", std::string::npos},
        {"220 ready\n", State::Complete, 220, "220 ready", std::string::npos},
        {"220\r\n", State::Complete, 220, "220", std::string::npos},
        {"220 a\r\n221 b\r\n", State::Complete, 220, "220 a", 7},
        {"220-hello\r\n", State::NeedMore, 0, "", std::string::npos},
        {"220-hello\r\n more\r\n220-not yet\r\n230 other\r\n220 end\r\n", State::Complete, 220,
         "220-hello\n more\n220-not yet\n230 other\n220 end", std::string::npos},
        {"220-a\r\n220\r\n", State::Complete, 220, "220-a\n220", std::string::npos},
        {"220 partial", State::NeedMore, 0, "", std::string::npos},
        {"hello\r\n", State::Fault, 0, "", std::string::npos},
        {"\r\n", State::Fault, 0, "", std::string::npos},
        {"620 no such class\r\n", State::Fault, 0, "", std::string::npos},
        {"22 short\r\n", State::Fault, 0, "", std::string::npos},
        {"220x\r\n", State::Fault, 0, "", std::string::npos},
        {std::string("230 logged\0 in\r\n", 16), State::Fault, 0, "", std::string::npos},
        {std::string("220-a\r\n b\0\r\n220 end\r\n", 21), State::Fault, 0, "", std::string::npos},
        {"220 " + line8k + "\r\n", State::Complete, 220, "220 " + line8k, std::string::npos},
        {"220 " + line8k + "x\r\n", State::Fault, 0, "", std::string::npos},
        {"220 " + std::string(20000, 'a'), State::Fault, 0, "", std::string::npos},
    };
    for (const ReplyRow& row : rows) {
        SCOPED_TRACE(row.input.substr(0, 40));
        for (const bool bytewise : {false, true}) {
            // A new reader for each pass, so that nothing left from the whole feed can help the
            // bytewise one.
            FtpReplyReader reader;
            std::size_t taken = 0;
            State state = State::NeedMore;
            if (bytewise) {
                // Stopping at Complete leaves the bytes of a following reply untouched, as the
                // whole feed does, so taken can be compared in both passes.
                while (state == State::NeedMore && taken < row.input.size()) {
                    std::size_t used = 0;
                    state = reader.Feed(std::string_view(row.input).substr(taken, 1), used);
                    // The loop moves on only by what Feed reports as used. NeedMore therefore has
                    // to mean that the byte was taken, or the loop would not end.
                    taken += used;
                }
            } else {
                state = reader.Feed(row.input, taken);
            }
            EXPECT_EQ(state, row.state);
            if (row.state == State::Complete) {
                EXPECT_EQ(reader.Reply().code, row.code);
                EXPECT_EQ(reader.Reply().text, row.text);
                EXPECT_EQ(taken, row.used == std::string::npos ? row.input.size() : row.used);
            }
        }
    }
}

// Each line stays well under the limit for one line, so the fault can only come from the size of
// the reply as a whole.
TEST(FtpReplyReader, WholeReplyIsLimitedTo64KiB)
{
    FtpReplyReader reader;
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed("250-start\r\n", used), State::NeedMore);
    const std::string line(1000, 'm');
    State state = State::NeedMore;
    // The opening line "250-start" with its CR LF is 9 + 2 = 11 bytes.
    std::size_t total = 11;
    while (state == State::NeedMore) {
        state = reader.Feed(" " + line + "\r\n", used);
        // The 3 are the leading blank, CR and LF, so every round adds 1003 bytes, the refused line
        // included.
        total += line.size() + 3;
    }
    EXPECT_EQ(state, State::Fault);
    EXPECT_GT(total, kFtpMaxReply);
    // Together with the check above this pins down the moment of the fault: it must come with the
    // line that crosses the limit, not a line later. For 65536 bytes, 65 lines make 65206 and the
    // 66th makes 66209.
    EXPECT_LE(total, kFtpMaxReply + line.size() + 3);
}

TEST(FtpReplyReader, ResetStartsTheNextReply)
{
    FtpReplyReader reader;
    std::size_t used = 0;
    // Feed stops behind the first reply, so used is 13 here: 11 characters and CR LF.
    ASSERT_EQ(reader.Feed("150 opening\r\n226 done\r\n", used), State::Complete);
    EXPECT_EQ(reader.Reply().code, 150);
    // The finished reply has to be cleared before the reader can assemble another one.
    reader.Reset();
    // The substr argument is worked out before Feed runs, so it still sees the old value of used,
    // although the same variable takes the new one.
    ASSERT_EQ(reader.Feed(std::string_view("150 opening\r\n226 done\r\n").substr(used), used), State::Complete);
    EXPECT_EQ(reader.Reply().code, 226);
    EXPECT_EQ(reader.Reply().LastLine(), "226 done");
}

// The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025. The
// address is not returned, yet its numbers are still held to a byte, so 1000 spoils the reply. The
// parentheses may be missing, and port 0 is refused.
TEST(FtpReplyParsers, PasvGivesOnlyThePort)
{
    const std::pair<std::string, std::optional<std::uint16_t>> rows[] = {
        {"227 Entering Passive Mode (192,0,2,7,4,1)", 1025},
        {"227 Entering Passive Mode (10,0,0,1,255,255).", 65535},
        {"227 =127,0,0,1,0,21", 21},
        {"227 Entering Passive Mode 192,0,2,7,4,1", 1025},
        {"227 Entering Passive Mode (192,0,2,7,0,0)", std::nullopt},
        {"227 Entering Passive Mode (192,0,2,7,4)", std::nullopt},
        {"227 Entering Passive Mode (192,0,2,7,4,256)", std::nullopt},
        {"227 Entering Passive Mode (1000,0,2,7,4,1)", std::nullopt},
        {"227 Entering Passive Mode", std::nullopt},
        {"227 (a,b,c,d,e,f)", std::nullopt},
    };
    for (const auto& [text, port] : rows)
        EXPECT_EQ(ParsePasvPort(text), port) << text;
}

// Any delimiter will do as long as it is not a digit: in (111644611) a delimiter 1 could not be
// told from the port's own digits. The protocol and address fields must be empty, and the port
// must lie in 1 to 65535.
TEST(FtpReplyParsers, EpsvPortBetweenThreeAndOneDelimiters)
{
    const std::pair<std::string, std::optional<std::uint16_t>> rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 ok (!!!21!)", 21},
        {"229 Entering Extended Passive Mode (|||65535|)", 65535},
        {"229 Entering Extended Passive Mode (|||65536|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||0|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||6446)", std::nullopt},
        {"229 Entering Extended Passive Mode (||6446|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|1|192.0.2.7|6446|)", std::nullopt},
        {"229 Entering Extended Passive Mode (111644611)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||", std::nullopt},
        {"229 (|||99999999999999|)", std::nullopt},
    };
    for (const auto& [text, port] : rows)
        EXPECT_EQ(ParseEpsvPort(text), port) << text;
}

// Inside the path two quotes stand for one, and a single quote closes it. In "/ends in doubled""
// the last two are therefore content and the path stays open, which refuses it. An empty path is a
// result, not a failure. Control characters, DEL among them, are refused inside the quotes but do
// not matter after them.
TEST(FtpReplyParsers, PwdPathWithDoubledQuotes)
{
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"257 \"/\" is the current directory", "/"},
        {"257 \"/say \"\"hi\"\"\" here", "/say \"hi\""},
        {"257 \"\"", ""},
        {"257 \"/日本語\"", "/日本語"},
        {"257 /no/quotes", std::nullopt},
        {"257 \"/unclosed", std::nullopt},
        {"257 \"/ends in doubled\"\"", std::nullopt},
        {"257 \"/a\rb\"", std::nullopt},
        {"257 \"/a\nb\"", std::nullopt},
        {std::string("257 \"/a\0b\"", 10), std::nullopt},
        {"257 \"/tab\there\"", std::nullopt},
        {"257 \"/del\x7f\"", std::nullopt},
        {"257 \"/ok\" and\rafter", "/ok"},
    };
    for (const auto& [text, path] : rows)
        EXPECT_EQ(ParsePwdPath(text), path) << text;
}

// Lines are separated by LF, the way FtpReplyReader joins them. A feature has to match as a whole
// word, so MLSTX is not MLST, but its case and the blanks around it do not matter, and MLST may be
// followed by its facts.
TEST(FtpReplyParsers, FeatureLinesAfterTheFirst)
{
    const struct
    {
        std::string text;
        bool mlst, epsv, size;
    } rows[] = {
        {"211-Features:\n MLST type*;size*;modify*;\n EPSV\n211 End", true, true, false},
        {"211-Features:\n mlst type*;\n211 End", true, false, false},
        {"211-Features:\n MDTM\n SIZE\n211 End", false, false, true},
        {"211-Features:\n size\n211 End", false, false, true},
        {"211-MLST in the first line\n211 End", false, false, false},
        {"211-SIZE in the first line\n211 End", false, false, false},
        {"211-Features:\n MLSTX\n EPSVS\n SIZES\n211 End", false, false, false},
        {"211 No features", false, false, false},
        {"211-Features:\n    EPSV   \n211 End", false, true, false},
    };
    for (const auto& row : rows) {
        const FtpFeatures f = ParseFeatures(row.text);
        EXPECT_EQ(f.mlst, row.mlst) << row.text;
        EXPECT_EQ(f.epsv, row.epsv) << row.text;
        EXPECT_EQ(f.size, row.size) << row.text;
    }
}

// Exactly one blank separates the code from the digits, while blanks after them are ignored.
// Signs, another code, the "213-" form and a second line are all refused.
TEST(FtpReplyParsers, SizeIsDigitsAfterTheCode)
{
    const std::pair<std::string, std::optional<std::uint64_t>> rows[] = {
        {"213 0", 0},
        {"213 1234", 1234},
        {"213 1234  ", 1234},
        {"213 18446744073709551615", UINT64_MAX},
        {"213 18446744073709551616", std::nullopt}, // one past 64 bits
        {"213 99999999999999999999", std::nullopt},
        {"213 ", std::nullopt},
        {"213 12a", std::nullopt},
        {"213 -1", std::nullopt},
        {"213 +1", std::nullopt},
        {"213  12", std::nullopt},
        {"213-12", std::nullopt},
        {"212 12", std::nullopt},
        {"213 12\n213 13", std::nullopt},
    };
    for (const auto& [text, size] : rows)
        EXPECT_EQ(ParseSizeReply(text), size) << text;
}

} // namespace
