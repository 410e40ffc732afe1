/*
 * Pins the exact output and error texts of the hex and base64 codecs, and checks the shape and
 * freshness of UUIDs and random bytes. The decoders return either bytes or an error string, so the
 * refusal tables assert that there is no value before they read the error.
 */
#include "support/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    const Bytes data = {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_EQ(support::hex_encode(data), "0001abcdefff");
    // Where char is signed, 0x80 is negative; it must still print as "80", without sign extension.
    EXPECT_EQ(support::hex_encode(std::string_view{"\x7f\x80"}), "7f80");
    EXPECT_EQ(support::hex_decode("0001ABCDefFF"), data);
    EXPECT_EQ(support::hex_decode(""), Bytes{});
}

TEST(Hex, EveryByteValueAndEveryDigitByte) {
    Bytes all(256);
    std::string expected;
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        all[b] = static_cast<std::uint8_t>(b);
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        expected += digits;
    }
    EXPECT_EQ(support::hex_encode(all), expected);
    EXPECT_EQ(support::hex_decode(expected), all);

    // Exactly the sixteen digits of either case read, as the value they name.
    for (int c = 0; c < 256; ++c) {
        // The leading '0' makes the length even and adds nothing to the value, so the second
        // character alone decides the result: "0a" reads as 10. Built from a character list, the
        // string also keeps a zero byte.
        const std::string text = {'0', static_cast<char>(c)};
        const auto read = support::hex_decode(text);
        const bool digit = std::isxdigit(c) != 0;
        ASSERT_EQ(read.has_value(), digit) << c;
        if (digit) {
            EXPECT_EQ(read->front(), std::stoi(std::string(1, char(c)), nullptr, 16)) << c;
        }
    }
}

TEST(Hex, RefusesOddLengthFirstThenNamesTheFirstBadCharacter) {
    struct Case {
        std::string input;
        std::string error;
    };
    // Positions count bytes from 0. The zero-byte case passes its length explicitly, since a plain
    // literal would stop at the zero and become the odd-length "0".
    const Case cases[] = {
        {"abc", "Odd number of digits"},
        {"zz1", "Odd number of digits"},  // the length is checked before the digits
        {"abcg12", "Invalid character 'g' at position 3"},
        {"g0", "Invalid character 'g' at position 0"},
        {"00 1", "Invalid character ' ' at position 2"},
        {"0\n", "Invalid character '\\n' at position 1"},
        {"0'", "Invalid character '\\'' at position 1"},
        {std::string("0\0", 2), "Invalid character '\\0' at position 1"},
        // bytes outside ASCII are named as the character of the same value
        {"\xc3\xa9", "Invalid character 'Ã' at position 0"},
        {"0\x85", "Invalid character '\\u{85}' at position 1"},
    };
    for (const auto& c : cases) {
        const auto result = support::hex_decode(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}

TEST(Base64, MatchesTheStandardVectorsBothWays) {
    // The last pair reaches the two non-alphanumeric symbols: the bits of fb ff split into 62, 63
    // and 60, which are '+', '/' and '8'.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(support::base64_encode(plain), encoded);
        EXPECT_EQ(support::base64_decode(encoded), bytes_of(plain)) << encoded;
    }
}

TEST(Base64, RefusesNonCanonicalInputWithADescription) {
    struct Case {
        std::string input;
        std::string error;
    };
    // Symbols are reported by character code, so '!' is 33. In "Zh==" the 'h' stands for 33,
    // binary 100001; one byte needs only its top two bits, and the low four must be zero, as they
    // are in "Zg==".
    const Case cases[] = {
        {"Zm9v!A==", "Invalid symbol 33, offset 4."},
        {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
        {"Zm-_", "Invalid symbol 45, offset 2."},  // the URL-safe alphabet is not this one
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Z", "Invalid input length."},
        {"Zg", "Invalid padding"},  // padding is required
        {"Zg=", "Invalid padding"},
        {"Zm9v====", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // bits beyond the byte are set
    };
    for (const auto& c : cases) {
        const auto result = support::base64_decode(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}

TEST(UuidV4, IsLowerCaseVersionFourAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = support::uuid_v4();
        // The fixed 4 is the version digit; 8, 9, a or b carries the variant bits 10.
        EXPECT_THAT(id, testing::MatchesRegex(
                            "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomBytes, FillsFromManyThreadsAtOnce) {
    // The first use initialises the library; threads race for it here.
    std::vector<std::array<std::uint8_t, 32>> results(8);
    {
        // Each jthread joins when the vector is destroyed, so the block's end guarantees that all
        // arrays are filled before they are compared. The results vector already has its full
        // size, which keeps the captured references valid.
        std::vector<std::jthread> threads;
        for (auto& r : results) threads.emplace_back([&r] { support::random_bytes(r); });
    }
    // Equal arrays collapse in the set, so two left at zero or two filled alike would make it
    // smaller.
    std::set<std::array<std::uint8_t, 32>> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), results.size());
    support::random_bytes({});  // an empty span is fine
}

}  // namespace
