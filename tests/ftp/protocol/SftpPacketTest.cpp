// The SFTP packets: requests as the wire carries them, and replies read within their bounds.
#include "ftp/protocol/SftpPacket.h"

#include <gtest/gtest.h>

using namespace pelio;
using namespace std::string_literals;

namespace {

// Gives the four bytes of `v`, most significant first, as SFTP sends its integers: 0x1a becomes 00
// 00 00 1a. The expected packets are built by hand here, so an error in the request writer can't
// cancel itself out.
std::string U32(std::uint32_t v)
{
    // The braces pick the character-list constructor, which keeps zero bytes; the casts are needed
    // because narrowing is an error inside braces.
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>(v & 0xff)};
}
// An SFTP string is its length, then its bytes with no terminator, so Str("a") takes five bytes
// and an empty string four zero bytes.
std::string Str(const std::string& s)
{
    return U32(static_cast<std::uint32_t>(s.size())) + s;
}
// One name entry: name, long name, attributes with size, permissions and times.
std::string Entry(const std::string& name, std::uint64_t size, std::uint32_t mode, std::uint32_t mtime)
{
    // The flags come to 0x0d and the fields must follow in this order: size as two words,
    // permissions, access time, modification time. Owner ids (0x02) aren't flagged, so none are
    // written.
    return Str(name) + Str("-rw-r--r-- " + name) + U32(0x01 | 0x04 | 0x08) +
           U32(static_cast<std::uint32_t>(size >> 32)) + U32(static_cast<std::uint32_t>(size)) + U32(mode) + U32(1) +
           U32(mtime);
}

TEST(SftpRequest, CarriesItsLengthTypeIdAndFields)
{
    SftpRequest request(SSH_FXP_OPEN, 7);
    request.String("a").U32(0x1a).NoAttributes();
    // 18 counts type 1, id 4, string 5, number 4 and the empty attributes' flag word 4; the length
    // field doesn't count itself.
    EXPECT_EQ(request.Take(), U32(18) + "\x03"s + U32(7) + Str("a") + U32(0x1a) + U32(0));
    // The opening packet has no id: its version stands right behind the type, which makes 1 + 4 =
    // 5.
    EXPECT_EQ(SftpRequest::Init(3).Take(), U32(5) + "\x01"s + U32(3));
    // a write's data follows the packet apart, counted in its length
    SftpRequest write(SSH_FXP_WRITE, 1);
    write.String("h").U64(0x100000002ull).U32(10);
    // 32 is 1 + 4 + 5 + 8 + 4 for what is present, plus the 10 data bytes announced to Take(). The
    // 64-bit offset goes out high word first, as 1 and then 2.
    EXPECT_EQ(write.Take(10), U32(32) + "\x06"s + U32(1) + Str("h") + U32(1) + U32(2) + U32(10));
}

TEST(SftpFrame, TellsWholePacketsWaitingOnesAndImpossibleOnes)
{
    struct Row
    {
        std::string bytes;
        // 0 asks for more bytes and nullopt means no packet can begin this way. Otherwise it is
        // the whole frame with its four length bytes, so a length of 5 gives 9, whatever follows.
        std::optional<std::size_t> length;
    };
    const Row rows[] = {
        {"", 0},
        {U32(5).substr(0, 3), 0},
        {U32(5) + "abcd", 0},
        {U32(5) + "abcde", 9},
        {U32(5) + "abcdeXYZ", 9},
        {U32(0), std::nullopt},                  // no type even
        {U32(kSftpMaxPacket + 1), std::nullopt}, // more than any reply may be
        {U32(0xffffffffu), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SftpFrameLength(row.bytes), row.length) << ::testing::PrintToString(row.bytes);
}

TEST(SftpReplies, StatusWithAndWithoutItsMessage)
{
    EXPECT_EQ(ParseSftpStatus(U32(2) + Str("No such file") + Str("en"))->message, "No such file");
    // A body that ends after its code is still accepted, and the text then comes from the code.
    const auto bare = ParseSftpStatus(U32(3));
    ASSERT_TRUE(bare);
    EXPECT_EQ(SftpStatusText(*bare), "Permission denied");
    EXPECT_FALSE(ParseSftpStatus("\x00\x00"s));
    // A message that claims 100 bytes where 5 remain fails the whole parse; it isn't shortened to
    // fit.
    EXPECT_FALSE(ParseSftpStatus(U32(4) + U32(100) + "short"));
}

TEST(SftpReplies, NamesWithTheirAttributes)
{
    const auto names =
        ParseSftpNames(U32(2) + Entry("index.html", 5, 0100644, 1700000000) + Entry("img", 4096, 040755, 1));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    const FtpEntry page = SftpEntry((*names)[0]);
    // Mode 0100644 holds both the file type and the permission bits; the expected entry keeps only
    // 0644.
    EXPECT_EQ(page, (FtpEntry{"index.html", 5, 1700000000, false, false, true, 0644}));
    EXPECT_TRUE(SftpEntry((*names)[1]).isDirectory);
    EXPECT_TRUE(SftpEntry({"l", {SftpAttributes::kPermissions, 0, 0120777, 0}}).isLink);
    EXPECT_FALSE(SftpEntry((*names)[1]).isLink);
    // without attributes: no size, no time, no folder
    const auto bare = ParseSftpNames(U32(1) + Str("x") + Str("") + U32(0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(SftpEntry(bare->front()), (FtpEntry{"x", 0, 0, false, false, true}));
}

TEST(SftpReplies, MalformedNamesAreRefusedNotReadPastTheirEnd)
{
    const std::string one = Entry("a", 1, 0100644, 1);
    const std::string cases[] = {
        U32(2) + one,                                                     // a count the packet does not hold
        U32(0x7fffffff) + one,                                            // a count no packet could hold
        U32(1) + one.substr(0, one.size() - 1),                           // attributes cut
        U32(1) + U32(100) + "a",                                          // a name longer than the packet
        U32(1) + Str("a") + Str("") + U32(0x80000000u) + U32(0x10000000), // extended pairs that cannot be there
    };
    for (const std::string& body : cases)
        EXPECT_FALSE(ParseSftpNames(body)) << ::testing::PrintToString(body);
}

TEST(SftpReplies, VersionExtensionsAndWriteLimit)
{
    const auto extensions =
        ParseSftpVersion(Str("posix-rename@openssh.com") + Str("1") + Str("limits@openssh.com") + Str("1"));
    ASSERT_TRUE(extensions);
    ASSERT_EQ(extensions->size(), 2u);
    EXPECT_EQ((*extensions)[0], (std::pair<std::string, std::string>{"posix-rename@openssh.com", "1"}));
    EXPECT_FALSE(ParseSftpVersion(Str("name-without-data")));
    // Each limit is a 64-bit number written as two words, high word first. The fourth, 64, isn't
    // checked here.
    const SftpLimits limits =
        ParseSftpLimits(U32(0) + U32(262144) + U32(0) + U32(32768) + U32(0) + U32(261120) + U32(0) + U32(64));
    EXPECT_EQ(limits.packet, 262144u);
    EXPECT_EQ(limits.read, 32768u);
    EXPECT_EQ(limits.write, 261120u);
    // Four bytes can't hold even the first 64-bit number, and the write limit then reads as 0.
    EXPECT_EQ(ParseSftpLimits(U32(0)).write, 0u);
}

TEST(SftpReplies, AReplyNeedsItsTypeAndId)
{
    // The packet starts at its type, without the length field that framing uses; 0x65 is 101, the
    // status type.
    const std::string packet = "\x65"s + U32(9) + U32(0); // the reply views it
    const auto reply = ParseSftpReply(packet);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, SSH_FXP_STATUS);
    EXPECT_EQ(reply->id, 9u);
    EXPECT_EQ(reply->body, U32(0));
    // Type and id take five bytes together, so three are too few.
    EXPECT_FALSE(ParseSftpReply("\x65\x00\x00"s));
}

} // namespace
