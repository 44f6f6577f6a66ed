#include "crypt/Base64.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pelio {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

struct Vector
{
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
constexpr Vector kVectors[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

TEST(Base64Test, PublishedVectorsEncodeAndDecode)
{
    for (const Vector& vector : kVectors) {
        EXPECT_EQ(Base64Encode(Bytes(vector.plain)), vector.encoded) << vector.plain;
        EXPECT_EQ(Base64Decode(vector.encoded), Bytes(vector.plain)) << vector.encoded;
    }
}

// 56 and 57 bytes make exactly 76 characters, so the lengths around them show where the line ends
// fall.
TEST(Base64Test, LineEndFollowsEvery76thCharacter)
{
    for (std::size_t length : {0U, 1U, 56U, 57U, 58U, 113U, 114U, 115U, 300U}) {
        std::vector<std::uint8_t> bytes(length);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
        const std::string text = Base64Encode(bytes);

        std::string unbroken;
        std::size_t column = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (column == 76) {
                ASSERT_EQ(text.substr(i, 2), "\r\n") << "length " << length << " at " << i;
                ++i;
                column = 0;
                continue;
            }
            ASSERT_NE(text[i], '\r') << "length " << length;
            ASSERT_NE(text[i], '\n') << "length " << length;
            unbroken += text[i];
            ++column;
        }
        EXPECT_EQ(unbroken.size(), (length + 2) / 3 * 4) << "length " << length;
        EXPECT_EQ(text.ends_with("\r\n"), !unbroken.empty() && unbroken.size() % 76 == 0) << "length " << length;
        EXPECT_EQ(Base64Decode(text), bytes) << "length " << length;
    }
}

struct Lenient
{
    const char* text;
    const char* plain;
};

TEST(Base64Test, DecodingSkipsEveryCharacterOutsideTheAlphabet)
{
    const Lenient cases[] = {
        {"Zm9v\r\nYmFy", "foobar"},     // line ends
        {"Zm9v=YmFy", "foobar"},        // '=' inside the text is skipped, not an end
        {" Z m9v*Ym~Fy\t", "foobar"},   // stray characters anywhere
        {"Zm9v\xff\x80YmFy", "foobar"}, // bytes above ASCII
        {"-_Zm9v.", "foo"},             // the URL-safe alphabet is not ours
        {"Zg", "f"},                    // missing filling
        {"Zm9vY", "foo"},               // a lone last character gives no byte
        {"\r\n==", ""},
    };
    for (const Lenient& item : cases)
        EXPECT_EQ(Base64Decode(item.text), Bytes(item.plain)) << item.text;
}

} // namespace
} // namespace pelio
