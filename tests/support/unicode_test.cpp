#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(TrimWhiteSpace, RemovesWhiteSpacePropertyCharactersAtBothEndsOnly) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\r", ""},
        {"  a b  ", "a b"},
        // no-break space, ideographic space, line separator, next line
        {"\u00a0\u3000x\u2028\u0085", "x"},
        {"\u2003inner \u00a0 kept\u2003", "inner \u00a0 kept"},
        // zero-width space and BOM have no White_Space property
        {"\u200bx\ufeff", "\u200bx\ufeff"},
        // bytes that are not UTF-8 are not white space and stay
        {" \xff a \xfe ", "\xff a \xfe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::trim_white_space(c.input), c.expected) << c.input;
    }
}

TEST(ToLowerFull, MapsFullyWithFinalSigma) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"Hello WORLD", "hello world"},
        {"ÅNGSTRÖM", "ångström"},
        // a capital sigma at the end of a word becomes final sigma, elsewhere not
        {"ΟΔΟΣ", "οδος"},
        {"ΣΑΣ ΣΑΣ.", "σας σας."},
        {"Σ", "σ"},
        // one code point to two: capital I with dot above
        {"İ", "i\u0307"},
        {"ẞ", "ß"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::to_lower_full(c.input), c.expected) << c.input;
    }
}

TEST(ToLowerFull, ReplacesIllFormedBytesAndStaysValid) {
    const std::string out = support::to_lower_full("A\xffZ");
    EXPECT_EQ(out, "a\ufffdz");
}

TEST(CodePoints, CountsAndUtf16LengthsAgree) {
    struct Case {
        std::string input;
        std::u32string points;
        std::size_t utf16;
    };
    const Case cases[] = {
        {"", U"", 0},
        {"abc", U"abc", 3},
        {"é€", U"é€", 2},
        {"a😀b", U"a😀b", 4},
        // each ill-formed sequence is one U+FFFD
        {"\xff", U"\ufffd", 1},
        {"a\xe2\x82", U"a\ufffd", 2},
        {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd", 3},
        {"x\0y"s, U"x\0y"s, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::code_points(c.input), c.points) << c.input;
        EXPECT_EQ(support::code_point_count(c.input), c.points.size()) << c.input;
        EXPECT_EQ(support::utf16_length(c.input), c.utf16) << c.input;
    }
}

TEST(CodePoints, RoundTripAndInvalidScalarsBecomeReplacement) {
    const std::string text = "Grüße, 世界 😀\n";
    EXPECT_EQ(support::from_code_points(support::code_points(text)), text);
    EXPECT_EQ(support::from_code_points(U"a\xD800"
                                        "b"),
              "a\ufffdb");
    EXPECT_EQ(support::from_code_points(std::u32string{char32_t{0x110000}}), "\ufffd");
}

TEST(Utf16Offsets, MapBothWaysAroundSurrogatePairs) {
    // "a😀b€": a = 1 byte / 1 unit, 😀 = 4 bytes / 2 units, b = 1 / 1, € = 3 / 1
    const std::string text = "a😀b€";
    struct Case {
        std::size_t utf16;
        std::size_t byte;
    };
    const Case to_byte[] = {{0, 0}, {1, 1}, {2, 1}, {3, 5}, {4, 6}, {5, 9}, {100, 9}};
    for (const auto& c : to_byte) {
        EXPECT_EQ(support::utf16_to_byte_offset(text, c.utf16), c.byte) << c.utf16;
    }
    const Case to_utf16[] = {{0, 0}, {1, 1}, {1, 3}, {3, 5}, {4, 6}, {4, 8}, {5, 9}, {5, 100}};
    for (const auto& c : to_utf16) {
        EXPECT_EQ(support::byte_to_utf16_offset(text, c.byte), c.utf16) << c.byte;
    }
}

TEST(IsValidUtf8, RejectsEveryIllFormedKind) {
    struct Case {
        std::string input;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\0"s, true},
        {"é€😀", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"abc\xe2\x82", false},       // cut short at the end
        {"\x80", false},              // lone continuation byte
        {"\xfe", false},
        // Long runs of ASCII go eight bytes at a time: a fault must be found wherever it
        // falls in or after such a run, and a sequence may straddle the word boundary.
        {"0123456789abcdef", true},
        {"0123456\xc3\xa9xyzwvuts", true},
        {"0123456789abcdef\xff", false},
        {"01234567\x80", false},
        {"0123456\xe2\x82", false},
        {"0123456789a\xed\xa0\x80xyzwvuts", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::is_valid_utf8(c.input), c.valid) << testing::PrintToString(c.input);
    }
}

}  // namespace
