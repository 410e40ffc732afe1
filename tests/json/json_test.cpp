/*
 * Checks the JSON library through small record types and tables of input with expected output. The
 * structs come first, then specialisations of json::Record, json::Codec and json::Enum that tell
 * the library how to read and write them, then the tests. Most failure tests pass a text through
 * one of three helpers that fold success and failure into a single string, so one comparison
 * covers both. The same records go through two routes, straight from text and by way of a
 * json::Value, and the expected messages differ mainly in the line and column that only the first
 * route can give. Later tests cover writing, and values built, copied, moved and nested in code.
 */
#include "support/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::string_literals;

// Both members are registered without a default, so an object lacking either one is refused:
// {"monday":true} gives "missing field `tuesday`". In array form exactly two elements are needed.
struct Days {
    bool monday = false;
    bool tuesday = false;
};

// Each member is registered as defaulted, so the initialisers here are what reading {} or []
// yields. Being neither empty nor zero, "times" and 12 let a test tell a kept default from a
// member that was reset.
struct Style {
    std::string font = "times";
    std::uint16_t size = 12;
    bool locked = false;
};

// A leaf carried as a string, with the failure texts of a date parser.
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    // Lets the tests compare a whole date, as in the check on end_date, and lets
    // std::optional<Date> be compared with a plain Date.
    friend bool operator==(const Date&, const Date&) = default;
};

// Two enumerators, which gives the "expected `split` or `source`" wording of the failure text. A
// list of three is worded differently, which is why Filter exists as well.
enum class Mode { split, source };

enum class Filter { allow, block, off };

// Combines the cases a record reader has to tell apart: required members, defaulted ones, an
// optional one, a nested record, a string codec and an enumeration. Its Record specialisation, not
// this declaration, fixes the order used for writing and for the array form.
struct Slot {
    std::string label;
    Days days;
    std::optional<Date> end_date;
    std::uint8_t hour = 0;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Mode mode = Mode::split;
    Style style;
};

// One member per number type, so that the limits of each can be tried on their own. The integer
// ones fail with their width in the text, such as "expected i8".
struct Numbers {
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    double f64 = 0;
};

// Gathers the containers. Two kinds of map stand side by side because the ordered one fixes the
// order of its keys in the output while the hashed one does not, so tests put at most one key in
// the latter before comparing text.
struct Bag {
    std::vector<std::optional<std::uint32_t>> counts;
    std::map<std::string, std::uint8_t> ordered;
    std::unordered_map<std::string, std::string> hashed;
    std::vector<json::Value> history;
    std::optional<std::string> flagged;
    bool suspicious = false;
};

// Every kind of member a dynamic value's record may have, keys in ascending order.
struct Stroke {
    bool done = false;
    std::optional<std::uint8_t> level;
    std::int32_t offset = 0;
    std::string text;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

}  // namespace

// A specialisation has to be declared in a namespace enclosing json and before the first use that
// would instantiate the template. That is why the unnamed namespace is closed above and opened
// again for the tests.
template <>
struct json::Record<Days> {
    // Appears in failure texts, as in "expected struct Days with 2 elements", so changing it
    // breaks the expected strings below.
    static constexpr std::string_view name = "Days";
    static constexpr auto members =
        std::tuple{json::member("monday", &Days::monday), json::member("tuesday", &Days::tuesday)};
};

template <>
struct json::Record<Style> {
    static constexpr std::string_view name = "Style";
    static constexpr auto members = std::tuple{
        json::member("font", &Style::font, json::defaulted),
        json::member("size", &Style::size, json::defaulted),
        json::member("locked", &Style::locked, json::defaulted),
    };
};

// The ascending key order matters here. A dynamic value held as a Stroke must write the same text
// as the json::Value it stands for, and a Value writes its keys sorted. Leaving out a level of
// none serves the same end, since a Value without that key writes nothing for it either.
template <>
struct json::Record<Stroke> {
    static constexpr std::string_view name = "Stroke";
    static constexpr auto members = std::tuple{
        json::member("done", &Stroke::done),
        json::member("level", &Stroke::level, json::optional, json::Emit::skip_when_none),
        json::member("offset", &Stroke::offset),
        json::member("text", &Stroke::text),
    };
};

template <>
struct json::Codec<Date> {
    // Completes the message when something other than a string is found: 5 gives "invalid type:
    // integer `5`, expected a formatted date string".
    static constexpr std::string_view expected = "a formatted date string";
    static std::expected<Date, std::string> from_string(std::string_view s) {
        // The two length checks leave exactly ten characters, so the fixed positions used below,
        // up to index 9, are inside the view. They also pick the message: "2026-05" has 7
        // characters and ends early, "2026-05-01T" has 11 and runs over.
        if (s.size() < 10) return std::unexpected("premature end of input");
        if (s.size() > 10) return std::unexpected("trailing input");
        Date d;
        // from_chars stops at the first character that does not belong to the number, so comparing
        // its end pointer with at + n demands that the whole field was used. For "5a" it stops
        // after one character instead of two and the field is refused.
        auto digits = [&](std::size_t at, std::size_t n, int& out) {
            return std::from_chars(s.data() + at, s.data() + at + n, out).ptr == s.data() + at + n;
        };
        // Works from left to right and stops at the first mismatch. "2026/05/01" has the right
        // length and a good year, but s[4] is '/', so it ends in the invalid characters message.
        if (!digits(0, 4, d.year) || s[4] != '-' || !digits(5, 2, d.month) || s[7] != '-' ||
            !digits(8, 2, d.day)) {
            return std::unexpected("input contains invalid characters");
        }
        return d;
    }
    // Zero padding gives the fixed layout that from_string expects: {2026, 1, 2} becomes
    // "2026-01-02". Without it the result would be "2026-1-2", 8 characters long, and would be
    // refused as too short.
    static std::string to_string(const Date& d) {
        // A date with a four-digit year takes 10 characters and the terminator. snprintf is given
        // the size, so a longer result would be cut rather than written past the end.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        return buf;
    }
};

// The order of the variants is the order in which the failure text names them. The strings are
// matched by case, so "Split" is an unknown variant.
template <>
struct json::Enum<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array variants = {std::pair{Mode::split, std::string_view{"split"}},
                                            std::pair{Mode::source, std::string_view{"source"}}};
};

template <>
struct json::Enum<Filter> {
    static constexpr std::string_view name = "Filter";
    static constexpr std::array variants = {std::pair{Filter::allow, std::string_view{"allow"}},
                                            std::pair{Filter::block, std::string_view{"block"}},
                                            std::pair{Filter::off, std::string_view{"off"}}};
};

// The position here is also the index in the array form: label is 0, hour is 3, style is 7.
// Inserting or moving a member therefore changes which arrays are accepted, the lengths named in
// failure texts and the order of the written keys. end_date is written as null when none, whereas
// note and tags are left out when there is nothing to write.
template <>
struct json::Record<Slot> {
    static constexpr std::string_view name = "Slot";
    static constexpr auto members = std::tuple{
        json::member("label", &Slot::label),
        json::member("days", &Slot::days),
        json::member("end_date", &Slot::end_date, json::defaulted),
        json::member("hour", &Slot::hour),
        json::member("note", &Slot::note, json::optional, json::Emit::skip_when_none),
        json::member("tags", &Slot::tags, json::defaulted, json::Emit::skip_when_empty),
        json::member("mode", &Slot::mode, json::defaulted),
        json::member("style", &Slot::style, json::defaulted),
    };
};

// With defaults throughout, a test can give a single member and reach the failure it is after,
// with no missing field getting in the way.
template <>
struct json::Record<Numbers> {
    static constexpr std::string_view name = "Numbers";
    static constexpr auto members = std::tuple{
        json::member("i8", &Numbers::i8, json::defaulted),
        json::member("u16", &Numbers::u16, json::defaulted),
        json::member("i32", &Numbers::i32, json::defaulted),
        json::member("u32", &Numbers::u32, json::defaulted),
        json::member("i64", &Numbers::i64, json::defaulted),
        json::member("u64", &Numbers::u64, json::defaulted),
        json::member("f64", &Numbers::f64, json::defaulted),
    };
};

// flagged and suspicious show two ways of writing nothing: a flagged of none is still written as
// null, while a suspicious of false counts as empty and its key is dropped.
template <>
struct json::Record<Bag> {
    static constexpr std::string_view name = "Bag";
    static constexpr auto members = std::tuple{
        json::member("counts", &Bag::counts, json::defaulted),
        json::member("ordered", &Bag::ordered, json::defaulted),
        json::member("hashed", &Bag::hashed, json::defaulted),
        json::member("history", &Bag::history, json::defaulted),
        json::member("flagged", &Bag::flagged, json::optional, json::Emit::null_when_none),
        json::member("suspicious", &Bag::suspicious, json::defaulted, json::Emit::skip_when_empty),
    };
};

namespace {

// One row of a table: a text to read and the string the helper must return for it. Both are views,
// so the rows have to be built from literals or other storage that outlives the table.
struct Case {
    std::string_view input;
    // Usually a failure text, but some tables put the expected output of a successful read here,
    // such as the written number or a line starting with "read: ".
    std::string_view failure;
};

// Returns the error, or on success the value written out behind a prefix. A text that parses
// against expectation thus fails the comparison and shows what came out of it, with no need to
// test the result separately.
std::string parse_failure(std::string_view text) {
    auto r = json::parse(text);
    return r ? "parsed: " + json::to_string(*r) : r.error();
}

// The counterpart for typed reads. Since success gives "read: " and the record as written, a table
// can mix rows that must fail with rows that must succeed.
template <class T>
std::string read_failure(std::string_view text) {
    auto r = json::from_str<T>(text);
    return r ? "read: " + json::to_string(*r) : r.error();
}

// Takes the longer route, text to Value to T. The parse step has its own prefix, so a row with
// broken JSON cannot be mistaken for a failure of the conversion, which is what its callers are
// after.
template <class T>
std::string value_failure(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "not JSON: " + v.error();
    auto r = json::from_value<T>(*v);
    return r ? "read: " + json::to_string(*r) : r.error();
}

// Holds just the three members of Slot that have neither a default nor the optional mark, so it is
// the smallest object that reads successfully.
constexpr std::string_view good_slot =
    R"({"label":"Mon","days":{"monday":true,"tuesday":false},"hour":8})";

// ---------------------------------------------------------------------------------------------
// Grammar

TEST(JsonSyntax, FailureTextsAndPlaces) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1, 2, 3,]", "trailing comma at line 1 column 10"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[]a", "trailing characters at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{1", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1", "expected `:` at line 1 column 6"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"truex", "trailing characters at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"\"", "EOF while parsing a string at line 1 column 1"},
        {"\"lol", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD83Cx\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD83C\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD83C", "EOF while parsing a string at line 1 column 7"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"[\"a\nb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
         "column 0"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"00", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.a", "invalid number at line 1 column 3"},
        {"1.e1", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1a", "trailing characters at line 1 column 2"},
        {"1e309", "number out of range at line 1 column 5"},
        {"-1e309", "number out of range at line 1 column 6"},
        {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
        {"{\n  \"a\": [1,\n    2,,\n  ]\n}", "expected value at line 3 column 7"},
        {"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
    };
    // The input is added to the message because the failure text alone does not tell which row
    // went wrong, several rows sharing the same one. EXPECT lets the remaining rows run.
    for (const auto& c : cases) EXPECT_EQ(parse_failure(c.input), c.failure) << c.input;
}

// Integer text stays an integer as long as it fits 64 bits: 18446744073709551615 is the largest
// unsigned value, and one more turns into the float 1.8446744073709552e19. "-0" becomes a float
// because an integer cannot hold the sign of zero. Numbers too small for a double become zero with
// their sign kept, unlike numbers too large, which are errors.
TEST(JsonSyntax, NumbersKeepTheirKind) {
    const Case cases[] = {
        {"0", "0"},
        {"-0", "-0.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"1.0", "1.0"},
        {"1e2", "100.0"},
        {"2.5E-3", "0.0025"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0e999999999999", "0.0"},
        {"123456789012345678901234567890", "1.2345678901234568e29"},
        {"0.30000000000000004441", "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.input);
        // Stops the test before the empty result would be dereferenced on the next line.
        ASSERT_TRUE(v) << c.input << ": " << v.error();
        EXPECT_EQ(json::to_string(*v), c.failure) << c.input;
    }
    // The kind follows the spelling and the sign, not the size: 5 is unsigned, -5 is signed, and
    // 5.0 is a float although it is whole.
    EXPECT_TRUE(json::parse("5")->is_u64());
    EXPECT_TRUE(json::parse("-5")->is_i64());
    EXPECT_FALSE(json::parse("-5")->is_u64());
    EXPECT_TRUE(json::parse("5.0")->is_f64());
}

// Every finite double written and read back is the same double, bit for bit, in both readers
// (dynamic values and typed members).
TEST(JsonNumbers, RandomDoublesRoundTripExactly) {
    // The seed is fixed and the standard defines the output of this engine, so each run draws the
    // same numbers and a mismatch can be reproduced.
    std::mt19937_64 bits(20261216);
    std::size_t mismatches = 0;
    std::string first_mismatch;
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) {
        // Random bit patterns spread over the whole exponent range, subnormal numbers included.
        // Drawing evenly from an interval would almost always give large magnitudes and leave the
        // small ones untested.
        const double d = std::bit_cast<double>(bits());
        // Infinities and NaNs have no spelling as a JSON number. They are the patterns whose
        // eleven exponent bits are all set, 1 in 2048, so roughly 490 of the million are passed
        // over.
        if (!std::isfinite(d)) continue;
        // append_float adds to the end of the string, so without this the digits of the previous
        // number would stay in front.
        text.clear();
        json::detail::append_float(text, d);
        // Stays zero when the text does not parse or holds no number, so such a failure is counted
        // as a mismatch below for any number other than zero itself.
        double back = 0;
        const auto parsed = json::parse(text);
        if (parsed && parsed->as_f64()) back = *parsed->as_f64();
        // Compares bits rather than values, because 0.0 == -0.0 holds and a lost sign would go
        // unseen.
        if (std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(d)) {
            // Keeps the first offending text and counts the others, so a broken writer gives one
            // readable message instead of up to a million.
            if (mismatches++ == 0) first_mismatch = text;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << first_mismatch;

    // Picked edges, read through the typed reader: 5e-324 is the smallest subnormal,
    // 2.2250738585072014e-308 the smallest normal number with its lower neighbour beside it, and
    // 1.7976931348623157e308 the largest finite one. Comparing the returned std::expected with a
    // double is true only if it holds a value and that value is equal.
    for (const double d : {1.9934908051011654e189, 5e-324, 2.2250738585072014e-308,
                           2.225073858507201e-308, 1.7976931348623157e308, 0.1, 1e23}) {
        EXPECT_EQ(json::from_str<double>(json::to_string(d)), d) << json::to_string(d);
        EXPECT_EQ(json::from_str<double>(json::to_string(-d)), -d) << json::to_string(-d);
    }
}

// Text from elsewhere is rounded once, to the nearest double (ties to even), however many digits
// it has.
TEST(JsonNumbers, TextIsRoundedToTheNearestDouble) {
    // At 2^53 neighbouring doubles are 2 apart, so 9007199254740993 lies midway between ...992 and
    // ...994 and goes to ...992. A lone 1 twenty places after the point tips it to ...994, which
    // is lost if digits are dropped early. Likewise half of the smallest double is about
    // 2.47032822920623272e-324, so a text ending in 327 falls to zero and one ending in 328 rises
    // to 5e-324.
    const std::pair<std::string_view, double> cases[] = {
        {"1.9934908051011654e189", 1.9934908051011654e189},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        // Halfway between two doubles: ties go to the even one; a digit past the 19th breaks the
        // tie.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740993.0", 9007199254740992.0},
        {"9007199254740993.00000000000000000001", 9007199254740994.0},
        {"900719925474099300000000000000000000001e-23", 9007199254740994.0},
        {"2.4703282292062328e-324", 5e-324},
        {"2.4703282292062327e-324", 0.0},
        {"1.7976931348623158e308", 1.7976931348623157e308},
        {"8.98846567431158e307", 8.98846567431158e307},
        {"1e-320", 1e-320},
        {"123.456e-2", 1.23456},
        {"0.000000000000000000000000000000000000000000001e45", 1.0},
    };
    for (const auto& [text, expected] : cases) {
        const auto v = json::from_str<double>(text);
        ASSERT_TRUE(v) << text << ": " << v.error();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(expected)) << text;
    }
    // The largest double is about 1.79769313486231571e308 and the limit for rounding down to it
    // about 1.79769313486231581e308. The ...158e308 in the table is below that limit and is
    // accepted; this one is above it and is refused.
    EXPECT_EQ(json::from_str<double>("1.7976931348623159e308").error(),
              "number out of range at line 1 column 22");
    // The number is judged as a whole: 0.00001e314 is 1e309, too large. The opposite case is in
    // the table, where a long run of zeros and e45 cancel out to 1.0.
    EXPECT_EQ(json::from_str<double>("0.00001e314").error(),
              "number out of range at line 1 column 11");
}

TEST(JsonSyntax, RecursionLimit) {
    // 127 open levels are the most that are accepted. The next check adds one more and must fail
    // at the 128th bracket.
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(ok));
    EXPECT_EQ(parse_failure(std::string(128, '[') + std::string(128, ']')),
              "recursion limit exceeded at line 1 column 128");
    // With no closing brackets at all, the limit still has to be reported at column 128. An end of
    // input message would mean that the reader had gone through all 100000 levels first.
    EXPECT_EQ(parse_failure(std::string(100000, '[')),
              "recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    // Each {"a": is 5 bytes, so 127 levels take 635 and the brace that opens the 128th is at
    // column 636.
    EXPECT_EQ(parse_failure(objects), "recursion limit exceeded at line 1 column 636");
    // Records count toward the same limit.
    std::vector<json::Value> deep_history;
    // The record itself takes the first level. Its opening {"history": is 11 bytes long, and the
    // 127th bracket after it opens level 128, at column 11 + 127 = 138.
    EXPECT_EQ(read_failure<Bag>("{\"history\":" + std::string(200, '[')),
              "recursion limit exceeded at line 1 column 138");
}

TEST(JsonSyntax, InvalidUtf8IsRefused) {
    // Inside a string the place given is the closing quote, not the bad byte: in "ab\xc3" the
    // stray byte is the 4th and the error is at column 5. A byte order mark is not skipped and
    // counts as an unexpected first character, and a bad byte after the value is reported as
    // trailing, not as bad Unicode.
    const Case cases[] = {
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"ab\xc3\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},          // overlong
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},      // surrogate
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // > U+10FFFF
        {"\"\xe2\x82\\n\"", "invalid unicode code point at line 1 column 6"},
        {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
        {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
        {"[1]\xff", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_failure(c.input), c.failure) << c.input;
    // Skipped members are checked as well.
    EXPECT_EQ(read_failure<Days>("{\"x\":\"\xff\",\"monday\":true,\"tuesday\":true}"),
              "invalid unicode code point at line 1 column 8");
    // Well-formed text of every length passes unchanged.
    EXPECT_EQ(*json::parse("\"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""),
              json::Value("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
}

TEST(JsonSyntax, EscapesDecode) {
    // The raw literal hands the backslashes to the JSON reader untouched. The last two escapes
    // form one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is the four bytes f0 9f
    // 98 80.
    EXPECT_EQ(*json::parse(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")"),
              json::Value("\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80"));
}

TEST(JsonSyntax, TruncatedTextAlwaysFails) {
    // The text is an object, so it is incomplete until its last brace and each shorter piece has
    // to fail. A bare number would not do, since 12 is a valid beginning of 123. The "extra"
    // member is unknown to Slot, so the cuts also fall inside a skipped value.
    const std::string whole =
        R"({"label":"Mon \u00e9\ud83d\ude00","days":[true,false],"end_date":"2026-05-01",)"
        R"("hour":8,"note":null,"tags":["a","b"],"mode":{"source":null},)"
        R"("style":{"font":"serif","size":14},"extra":[1.5e3,-2,{"x":[null,true]}]})";
    // The whole text has to be readable by both routes first; otherwise the failures in the loop
    // would prove nothing about the cuts.
    ASSERT_TRUE(json::from_str<Slot>(whole));
    ASSERT_TRUE(json::parse(whole));
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // A view of the first n bytes with the rest of the text still behind it in memory. A
        // reader that looked past the given length would find the missing part and succeed.
        const std::string_view part(whole.data(), n);
        EXPECT_FALSE(json::from_str<Slot>(part)) << part;
        EXPECT_FALSE(json::parse(part)) << part;
    }
}

TEST(JsonSyntax, DamagedTextFailsWithAPlace) {
    const std::string whole =
        R"({"label":"Mon \u00e9","days":[true,false],"end_date":"2026-05-01","hour":8,)"
        R"("note":null,"tags":["a"],"mode":{"source":null},"style":{"size":14},)"
        R"("extra":[1.5e3,-2,{"x":[null,true,"\ud83d\ude00"]}]})";
    // Mostly characters with a meaning in the grammar, plus a zero byte, a byte that cannot occur
    // in UTF-8 and a line break.
    const char replacements[] = {'"', '\\', '[', '{',  ']',    '}',  ',', ':',
                                 '0', '-',  'e', '\0', '\xff', '\n', 'u', '.'};
    // [\s\S] is used because a dot does not match line breaks in this regex dialect.
    const std::regex placed("[\\s\\S]* at line [0-9]+ column [0-9]+$");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        for (const char c : replacements) {
            std::string damaged = whole;
            damaged[i] = c;
            auto record = json::from_str<Slot>(damaged);
            // Some replacements leave the text valid, for instance another letter inside the
            // label, so success is allowed. What is checked is that a failure carries a line and a
            // column.
            if (!record) {
                EXPECT_TRUE(std::regex_match(record.error(), placed)) << record.error();
            }
            auto value = json::parse(damaged);
            if (!value) {
                EXPECT_TRUE(std::regex_match(value.error(), placed)) << value.error();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Records

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    // The keys are out of declaration order and one is unknown to the record, with a nested value
    // that has to be stepped over before the next member can be read.
    auto s = json::from_str<Slot>(
        R"({"hour":23,"days":[false,true],"label":"L","unknown":{"a":[1,{"b":null}]},)"
        R"("end_date":"2026-12-01","tags":["x"],"mode":"source","note":"n"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->label, "L");
    EXPECT_TRUE(s->days.tuesday);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(s->end_date, (Date{2026, 12, 1}));
    EXPECT_EQ(s->hour, 23);
    EXPECT_EQ(s->note, "n");
    EXPECT_EQ(s->mode, Mode::source);
    EXPECT_EQ(s->style.font, "times");  // defaulted members keep the struct's default
    EXPECT_EQ(s->style.size, 12);

    // Optional members read absent or null as none; defaulted ones take null when optional.
    auto absent = json::from_str<Slot>(good_slot);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->note);
    EXPECT_FALSE(absent->end_date);
    auto nulls = json::from_str<Slot>(
        R"({"label":"a","days":[true,true],"hour":1,"note":null,"end_date":null})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->note);

    // Array form: a trailing defaulted member may be left out; the optional one may not.
    auto arr = json::from_str<Slot>(R"(["a",[true,false],null,7,"n",["t"],"source"])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->mode, Mode::source);
    EXPECT_EQ(arr->style.size, 12);
    // The first position that cannot be left out decides the length reported. Four elements stop
    // at index 4, note, so the length is 4. In the next check two elements are given, but index 2
    // is end_date, which has a default, so reading gets as far as hour at index 3 and the length
    // is 3.
    EXPECT_EQ(read_failure<Slot>(R"(["a",[true,false],null,7])"),
              "invalid length 4, expected struct Slot with 8 elements at line 1 column 25");
    EXPECT_EQ(read_failure<Slot>(R"(["a",[true,false]])"),
              "invalid length 3, expected struct Slot with 8 elements at line 1 column 18");
    // An empty array is enough for Style, since each of its members has a default.
    EXPECT_EQ(read_failure<Style>("[]"), "read: {\"font\":\"times\",\"size\":12,\"locked\":false}");
    EXPECT_EQ(read_failure<Style>(R"({"size":12.5})"),
              "invalid type: floating point `12.5`, expected u16 at line 1 column 12");
}

TEST(JsonRecord, FailureTextsAndPlaces) {
    const Case cases[] = {
        // Wrong shape of the record itself.
        {"null", "invalid type: null, expected struct Slot at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Slot at line 1 column 3"},
        {"true", "invalid type: boolean `true`, expected struct Slot at line 1 column 4"},
        {"-12", "invalid type: integer `-12`, expected struct Slot at line 1 column 3"},
        {"1e2", "invalid type: floating point `100.0`, expected struct Slot at line 1 column 3"},
        // Missing and duplicate members.
        {"{}", "missing field `label` at line 1 column 2"},
        {R"({"label":"a","hour":1,
  "days":{"monday":true}})",
         "missing field `tuesday` at line 2 column 24"},
        {R"({"label":"a","days":[true,true]   })", "missing field `hour` at line 1 column 35"},
        {R"({"label":"a","label":"b"})", "duplicate field `label` at line 1 column 20"},
        {R"({"label":"a","label"  :"b"})", "duplicate field `label` at line 1 column 22"},
        {R"({"label":"a","lab\u0065l":"b"})", "duplicate field `label` at line 1 column 25"},
        {R"({"end_date":null,"end_date":null})", "duplicate field `end_date` at line 1 column 27"},
        // Member types.
        {R"({"label":null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"label":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"label":{"a":1}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"({"label":"a","days":{"monday":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 31"},
        {R"({"label":"a","days":{"monday":null}})",
         "invalid type: null, expected a boolean at line 1 column 34"},
        {R"({"label":"a","days":"x\ny"})",
         "invalid type: string \"x\\ny\", expected struct Days at line 1 column 26"},
        {R"({"label":"a","days":[true,true],"hour":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 42"},
        {R"({"label":"a","days":[true,true],"hour":-1})",
         "invalid value: integer `-1`, expected u8 at line 1 column 41"},
        {R"({"label":"a","days":[true,true],"hour":8.0})",
         "invalid type: floating point `8.0`, expected u8 at line 1 column 42"},
        {R"({"label":"a","days":[true,true],"hour":1e2})",
         "invalid type: floating point `100.0`, expected u8 at line 1 column 42"},
        {R"({"label":"a","days":[true,true],"hour":"8"})",
         "invalid type: string \"8\", expected u8 at line 1 column 42"},
        {R"({"label":"a","days":[true,true],"hour":nul})", "expected ident at line 1 column 43"},
        {R"({"label":"a","days":[true,true],"hour":1,"tags":null})",
         "invalid type: null, expected a sequence at line 1 column 52"},
        {R"({"label":"a","days":[true,true],"hour":1,"tags":["a",2]})",
         "invalid type: integer `2`, expected a string at line 1 column 54"},
        {R"({"label":"a","days":[true,true],"hour":1,"style":null})",
         "invalid type: null, expected struct Style at line 1 column 53"},
        {R"({"label":"a","days":[true,true],"hour":1,"style":{"size":70000}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 62"},
        // Codec leaves: the parser's text at the closing quote.
        {R"({"end_date":"2026-05"})", "premature end of input at line 1 column 21"},
        {R"({"end_date":"2026-05-01T"})", "trailing input at line 1 column 25"},
        {R"({"end_date":"2026/05/01"})", "input contains invalid characters at line 1 column 24"},
        {R"({"end_date":5})",
         "invalid type: integer `5`, expected a formatted date string at line 1 column 13"},
        // Enumerations.
        {R"({"mode":"Split"})",
         "unknown variant `Split`, expected `split` or `source` at line 1 column 15"},
        {R"({"mode":1})", "expected value at line 1 column 9"},
        {R"({"mode":null})", "expected value at line 1 column 9"},
        {R"({"mode":[]})", "expected value at line 1 column 9"},
        {R"({"mode":{"source":1}})",
         "invalid type: integer `1`, expected unit at line 1 column 19"},
        {R"({"mode":{"source":null,"split":null}})", "expected value at line 1 column 22"},
        {R"({"mode":true})", "expected value at line 1 column 9"},
        {R"({"mode":{}})", "expected value at line 1 column 10"},
        {R"({"mode":{1:null}})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
        {R"({"mode":{"x":null}})",
         "unknown variant `x`, expected `split` or `source` at line 1 "
         "column 12"},
        // The array form.
        {R"(["a",[true]])",
         "invalid length 1, expected struct Days with 2 elements at line 1 column 11"},
        {R"(["a",[true,false,true]])", "trailing characters at line 1 column 18"},
        {R"(["a",[true,false,]])", "trailing comma at line 1 column 18"},
        {R"(["a",[true,false],null,1,null,[],"split",{},5])",
         "trailing characters at line 1 column 45"},
        {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        // Unknown keys are skipped but must be well-formed JSON.
        {R"({"zz":[1,2,}, "label":"a"})", "expected value at line 1 column 12"},
        {R"({"zz":{"a":1,}})", "key must be a string at line 1 column 14"},
        {R"({"zz":{"a" 1}})", "expected `:` at line 1 column 12"},
        {R"({"zz":[1 2]})", "expected `,` or `]` at line 1 column 10"},
        {R"({"zz":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 14"},
        {R"({"zz":01})", "invalid number at line 1 column 8"},
        {R"({"zz":1.})", "invalid number at line 1 column 9"},
        {R"({"zz":"\q"})", "invalid escape at line 1 column 9"},
        {R"({"zz":[)", "EOF while parsing a list at line 1 column 7"},
        {R"({"zz":)", "EOF while parsing a value at line 1 column 6"},
        {R"({"zz":[1)", "EOF while parsing a list at line 1 column 8"},
        // Outside the record.
        {R"({"label":"a","days":[true,true],"hour":1} x)",
         "trailing characters at line 1 column 43"},
        {R"({"label":"a","days":[true,true],"hour":1,})", "trailing comma at line 1 column 42"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_failure<Slot>(c.input), c.failure) << c.input;
}

// Skipped values are checked for form only: no depth limit, no number range, no surrogate pairing.
TEST(JsonRecord, SkippedValuesAreCheckedForFormOnly) {
    // A thousand levels, well over the 127 that json::parse accepts, to show that stepping over a
    // value does not use up that limit.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    auto d = json::from_str<Days>(R"({"x":)" + deep +
                                  R"(,"y":[1e999,"\udc00"],"monday":true,"tuesday":false})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->monday);
}

TEST(JsonRecord, IntegerWidths) {
    // The first row holds the limits and must succeed; later rows go one past a limit.
    // 9223372036854775808 is too large for i64 but still an integer, so it is an "invalid value".
    // One past the u64 limit has already become a float, so that message speaks of an "invalid
    // type". The f64 member accepts the integer -1 and writes it as -1.0.
    const Case cases[] = {
        {R"({"i8":-128,"u16":65535,"i32":-2147483648,"u32":4294967295,)"
         R"("i64":-9223372036854775808,"u64":18446744073709551615,"f64":-1})",
         R"(read: {"i8":-128,"u16":65535,"i32":-2147483648,"u32":4294967295,)"
         R"("i64":-9223372036854775808,"u64":18446744073709551615,"f64":-1.0})"},
        {R"({"i8":-129})", "invalid value: integer `-129`, expected i8 at line 1 column 10"},
        {R"({"i8":128})", "invalid value: integer `128`, expected i8 at line 1 column 9"},
        {R"({"u16":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 9"},
        {R"({"u32":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {R"({"i64":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"u64":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
        {R"({"u64":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 9"},
        {R"({"u64":1E+2})",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 11"},
        {R"({"f64":true})", "invalid type: boolean `true`, expected f64 at line 1 column 11"},
        {R"({"f64":1e400})", "number out of range at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_failure<Numbers>(c.input), c.failure) << c.input;
}

TEST(JsonRecord, ContainersAndDynamicMembers) {
    // The maps repeat a key on purpose. In a map the later value replaces the earlier one, whereas
    // a repeated key of a record is a failure.
    auto b = json::from_str<Bag>(
        R"({"counts":[1,null,3],"ordered":{"b":2,"a":1,"b":3},"hashed":{"k":"v","k":"w"},)"
        R"("history":[{"t":5,"pos":1,"del":"","ins":"x"},-1,2.5],"flagged":null})");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->counts, (std::vector<std::optional<std::uint32_t>>{1, std::nullopt, 3}));
    EXPECT_EQ(b->ordered, (std::map<std::string, std::uint8_t>{{"a", 1}, {"b", 3}}));  // last wins
    EXPECT_EQ(b->hashed.at("k"), "w");
    ASSERT_EQ(b->history.size(), 3u);
    EXPECT_EQ(b->history[0].find("t")->as_u64(), 5u);
    // Two orders meet here. The members of Bag keep the order of its Record specialisation, while
    // the object in history comes out sorted, so t, pos, del, ins turns into del, ins, pos, t.
    // suspicious is false and therefore missing.
    EXPECT_EQ(json::to_string(*b),
              R"({"counts":[1,null,3],"ordered":{"a":1,"b":3},"hashed":{"k":"w"},)"
              R"("history":[{"del":"","ins":"x","pos":1,"t":5},-1,2.5],"flagged":null})");
    EXPECT_EQ(read_failure<Bag>(R"({"ordered":{"a":256}})"),
              "invalid value: integer `256`, expected u8 at line 1 column 19");
    EXPECT_EQ(read_failure<Bag>(R"({"ordered":[]})"),
              "invalid type: sequence, expected a map at line 1 column 11");
    EXPECT_EQ(read_failure<Bag>(R"({"counts":[1,-1]})"),
              "invalid value: integer `-1`, expected u32 at line 1 column 15");
}

TEST(JsonRecord, WithTextKeepsTheBytesItsValueWasReadFrom) {
    using Texts = std::vector<json::WithText<Style>>;
    // Each element's text runs from its first byte to its last, white space and commas
    // around it left out, in either form of the record.
    const std::string text = "[ {\"size\" : 9,\n\"font\":\"a\\\"b\"} ,[\"mono\",10,true],\t{}\n]";
    auto read = json::from_str<Texts>(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].text, "{\"size\" : 9,\n\"font\":\"a\\\"b\"}");
    EXPECT_EQ((*read)[0].value.font, "a\"b");
    EXPECT_EQ((*read)[1].text, "[\"mono\",10,true]");
    EXPECT_TRUE((*read)[1].value.locked);
    EXPECT_EQ((*read)[2].text, "{}");
    // The text is a view into the string that was read, not a copy, so that string has to outlive
    // the result. The 2 in the next check is the length of "{}", the text of the last element.
    EXPECT_GE((*read)[0].text.data(), text.data());
    EXPECT_LE((*read)[2].text.data() + 2, text.data() + text.size());
    // Written as the values alone; read from a parsed value, without text.
    EXPECT_EQ(json::to_string(*read),
              R"([{"font":"a\"b","size":9,"locked":false},{"font":"mono","size":10,"locked":true},)"
              R"({"font":"times","size":12,"locked":false}])");
    // A Value does not keep the spelling it came from, so there is nothing for the text to point
    // to and it is left empty, while the records read are the same.
    auto from_value = json::from_value<Texts>(*json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(json::to_string(*from_value), json::to_string(*read));
    EXPECT_TRUE((*from_value)[0].text.empty());
}

TEST(JsonDynamic, HeldAsTheRecordInItsFormAndWrittenAsAValueAlways) {
    // Hides the Case used by the other tests within this one; the second field is a flag here and
    // not an expected text.
    struct Case {
        std::string text;
        bool record;  // held as the record
    };
    // A value is held as a Stroke only where writing the Stroke gives back the same value.
    // "level":null would be dropped, 1.0 would become 1, -0 would lose its sign, "more" would
    // vanish and the array form would turn into an object, so these stay plain values. A repeated
    // key is accepted, with the last one kept, because a Value reads it that way.
    const Case cases[] = {
        {R"({"done":true,"offset":-5,"text":"a"})", true},
        {R"({ "text" : "\u00e9\n\"" , "offset" : 2147483647 , "level":255, "done":false })", true},
        {R"({"done":true,"offset":-2147483648,"text":"a","text":"b"})", true},  // the last "b"
        {R"({"done":true,"offset":-5})", false},
        {R"({"done":true,"offset":-5,"text":"a","level":null})", false},
        {R"({"done":true,"offset":-5,"text":"a","level":256})", false},
        {R"({"done":true,"offset":-5,"text":"a","level":-1})", false},
        {R"({"done":true,"offset":2147483648,"text":"a"})", false},
        {R"({"done":true,"offset":-2147483649,"text":"a"})", false},
        {R"({"done":true,"offset":1.0,"text":"a"})", false},
        {R"({"done":true,"offset":-0,"text":"a"})", false},
        {R"({"done":true,"offset":1e1,"text":"a"})", false},
        {R"({"done":1,"offset":0,"text":"a"})", false},
        {R"({"done":true,"offset":0,"text":7})", false},
        {R"({"done":true,"offset":0,"text":"a","more":{"x":[1]}})", false},
        {R"({"Done":true,"offset":0,"text":"a"})", false},
        {R"([true,null,0,"a"])", false},
        {R"("a")", false},
        {"null", false},
        {"{}", false},
    };
    using Strokes = std::vector<json::Dynamic<Stroke>>;
    for (const Case& c : cases) {
        auto value = json::parse(c.text);
        ASSERT_TRUE(value) << value.error();
        // Twice in a list, so that what follows a value of another form is read too.
        auto read = json::from_str<Strokes>("[" + c.text + "," + c.text + "]");
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        ASSERT_EQ(read->size(), 2u);
        // The second route to the same result. Both routes have to choose the same form for each
        // element, which the next comparison checks.
        auto from_value = json::from_value<Strokes>(json::Value::array({*value, *value}));
        ASSERT_TRUE(from_value) << c.text;
        EXPECT_EQ(*from_value, *read) << c.text;
        for (const json::Dynamic<Stroke>& stroke : *read) {
            // Exactly one of record() and value() is not null, and which one it is tells the form.
            EXPECT_EQ(stroke.record() != nullptr, c.record) << c.text;
            EXPECT_EQ(stroke.value() == nullptr, c.record) << c.text;
            // The plain Value is the yardstick: whichever form is held, both ways of writing and
            // the conversion back must agree with it.
            EXPECT_EQ(json::to_string(stroke), json::to_string(*value)) << c.text;
            EXPECT_EQ(json::to_string_pretty(stroke), json::to_string_pretty(*value)) << c.text;
            EXPECT_EQ(json::to_value(stroke), *value) << c.text;
            EXPECT_EQ(json::Dynamic<Stroke>(*value), stroke) << c.text;
        }
    }
    const json::Dynamic<Stroke> made(Stroke{.done = true, .level = 3, .offset = -1, .text = "x"});
    EXPECT_EQ(json::to_string(made), R"({"done":true,"level":3,"offset":-1,"text":"x"})");
    EXPECT_EQ(json::Dynamic<Stroke>(json::to_value(made)), made);
    // A default-constructed one writes null, not a Stroke with its default members.
    EXPECT_EQ(json::to_string(json::Dynamic<Stroke>()), "null");
}

TEST(JsonDynamic, BrokenTextFailsAsAValueDoes) {
    // Most of these look like a Stroke at first and break only later, so reading as a record may
    // be well under way when the error turns up. In the last row the unknown member "x" nests too
    // deep: a plain record would skip it without a depth limit, but here it has to meet the limit
    // of a Value.
    const std::string texts[] = {
        R"([{"done":true,"offset":01,"text":"a"}])",
        R"([{"done":true,"offset":1,"text":"a\x"}])",
        R"([{"done":true,"offset":1 "text":"a"}])",
        R"([{"done":true,"offset":1,"text":"a",}])",
        R"([{"done":tru,"offset":1,"text":"a"}])",
        R"([{"done":true,"offset":1,"text":"a"])",
        R"([{"done":true,"offset":1,"text":"a"},{"done":true,"offset":1,"text":)",
        "[{\"done\":true,\n\"offset\":1,\"text\":\"\xc3\"}]",
        R"([{"done":true,"offset":1,"text":"a","x":)" + std::string(200, '[') + "]",
    };
    for (const std::string& text : texts) {
        auto dynamic = json::from_str<std::vector<json::Dynamic<Stroke>>>(text);
        auto values = json::from_str<std::vector<json::Value>>(text);
        // The expected error comes from the Value reader, so the text has to be broken for that
        // reader before the two messages can be compared.
        ASSERT_FALSE(values) << text;
        ASSERT_FALSE(dynamic) << text;
        EXPECT_EQ(dynamic.error(), values.error()) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading from a parsed value

TEST(JsonFromValue, SameTextsWithoutPlace) {
    // Mostly the rules of the text reader with the place left off. The rows at the end differ
    // because no bytes are left to point at: a third element for Days is "trailing characters" in
    // text but an "invalid length 3" here, and a mode of 5 names the types it could have been.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Slot"},
        {"{}", "missing field `label`"},
        {R"({"label":"a","days":{"monday":1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"label":"a","days":[true],"hour":1})",
         "invalid length 1, expected struct Days with 2 elements"},
        {R"({"label":"a","days":[true,true],"hour":300})",
         "invalid value: integer `300`, expected u8"},
        {R"({"label":"a","days":[true,true],"hour":8.0})",
         "invalid type: floating point `8.0`, expected u8"},
        {R"({"end_date":"2026"})", "premature end of input"},
        {R"({"mode":"Split"})", "unknown variant `Split`, expected `split` or `source`"},
        {R"({"mode":{"source":1}})", "invalid type: integer `1`, expected unit"},
        {R"(["a",[true,true],null,1])", "invalid length 4, expected struct Slot with 8 elements"},
        // Where the value no longer has the shape of the text:
        {R"(["a",[true,true,true]])", "invalid length 3, expected fewer elements in array"},
        {R"({"mode":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"mode":{}})", "invalid value: map, expected map with a single key"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_failure<Slot>(c.input), c.failure) << c.input;

    // Keys read twice in the text keep their last value once parsed.
    EXPECT_EQ(value_failure<Days>(R"({"monday":1,"monday":true,"tuesday":false})"),
              R"(read: {"monday":true,"tuesday":false})");
}

// A string found where another type was expected is shown as written, except for what does not
// print or would merge with the character before it.
TEST(JsonFromValue, FoundStringsShowWhatDoesNotPrintEscaped) {
    const Case cases[] = {
        {R"("plain \u00e9 \u00fc \u2713 \ud83d\ude00 ' /")",
         "invalid type: string \"plain é ü ✓ 😀 ' /\", expected u16"},
        {R"("\" \\ \t \r \n \u0000 \u0007 \u007f \u0085")",
         R"(invalid type: string "\" \\ \t \r \n \0 \u{7} \u{7f} \u{85}", expected u16)"},
        // Separators other than the blank, format characters, private use, unassigned.
        {R"("a\u00a0b\u3000c\u2028d\u200de\ue000f\u0378")",
         R"(invalid type: string "a\u{a0}b\u{3000}c\u{2028}d\u{200d}e\u{e000}f\u{378}", expected u16)"},
        // Combining marks and variation selectors.
        {R"("e\u0301 \u2764\ufe0f")", R"(invalid type: string "e\u{301} ❤\u{fe0f}", expected u16)"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.input);
        ASSERT_TRUE(v) << c.input;
        // The type read does not matter beyond being one that a string cannot become; the failure
        // then quotes the string, and the quoting is under test.
        auto r = json::from_value<std::uint16_t>(*v);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error(), c.failure) << c.input;
    }
}

// Enumerations with more than two variants list them all.
TEST(JsonFromValue, UnknownVariantListsEveryName) {
    // Three variants are introduced with "one of" and separated by commas, whereas two are joined
    // by "or". The column is that of the closing quote: five letters and two quotes make 7.
    EXPECT_EQ(
        json::from_str<Filter>(R"("Allow")").error(),
        "unknown variant `Allow`, expected one of `allow`, `block`, `off` at line 1 column 7");
    EXPECT_EQ(json::from_value<Filter>(json::Value("x")).error(),
              "unknown variant `x`, expected one of `allow`, `block`, `off`");
    // A variant may also be written as a map with a single key and null as its content.
    EXPECT_EQ(json::from_str<Filter>(R"({"off":null})"), Filter::off);
}

TEST(JsonFromValue, RoundTripsThroughValue) {
    Slot s;
    s.label = "L";
    s.days = {true, false};
    s.end_date = Date{2026, 1, 2};
    s.hour = 9;
    s.tags = {"a"};
    s.mode = Mode::source;
    const json::Value v = json::to_value(s);
    // Going through a Value sorts the keys at each level, so days comes before label and locked
    // before size, unlike writing the Slot directly. note is none and leaves no key behind.
    EXPECT_EQ(json::to_string(v),
              R"({"days":{"monday":true,"tuesday":false},"end_date":"2026-01-02","hour":9,)"
              R"("label":"L","mode":"source","style":{"font":"times","locked":false,"size":12},)"
              R"("tags":["a"]})");
    auto back = json::from_value<Slot>(v);
    ASSERT_TRUE(back) << back.error();
    // Slot has no comparison operator, so the two are compared by their written form.
    EXPECT_EQ(json::to_string(*back), json::to_string(s));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(JsonWrite, CompactAndPrettyInDeclarationOrder) {
    Slot s;
    s.label = "Mon";
    s.days = {true, false};
    s.hour = 8;
    // Without note and tags their keys are missing, yet end_date is there as null, because it has
    // no skip rule.
    EXPECT_EQ(json::to_string(s),
              R"({"label":"Mon","days":{"monday":true,"tuesday":false},"end_date":null,"hour":8,)"
              R"("mode":"split","style":{"font":"times","size":12,"locked":false}})");
    // An empty string is a value and not none, so note has to appear from here on.
    s.note = "";
    s.tags = {"x", "y"};
    EXPECT_EQ(json::to_string_pretty(s), R"({
  "label": "Mon",
  "days": {
    "monday": true,
    "tuesday": false
  },
  "end_date": null,
  "hour": 8,
  "note": "",
  "tags": [
    "x",
    "y"
  ],
  "mode": "split",
  "style": {
    "font": "times",
    "size": 12,
    "locked": false
  }
})");
    // Empty containers stay on one line as [] and {} even in the indented form.
    Bag empty;
    EXPECT_EQ(json::to_string_pretty(empty), R"({
  "counts": [],
  "ordered": {},
  "hashed": {},
  "history": [],
  "flagged": null
})");
    empty.suspicious = true;
    EXPECT_EQ(
        json::to_string(empty),
        R"({"counts":[],"ordered":{},"hashed":{},"history":[],"flagged":null,"suspicious":true})");
}

TEST(JsonWrite, StringsEscapeOnlyWhatMust) {
    // The zero byte is appended separately because a string built from a literal ends at the first
    // zero.
    const std::string raw = std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f") + '\0' +
                            "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80";
    // Control characters below 0x20 need an escape, in the short form where there is one. 0x7f,
    // the slash and U+2028 are written as they are, as is other text beyond ASCII.
    const std::string written = json::to_string(json::Value(raw));
    EXPECT_EQ(written,
              "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\\u0000"
              "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"");
    EXPECT_EQ(*json::parse(written), json::Value(raw));
}

TEST(JsonWrite, FloatsInShortestFormThatReadsBackAsFloat) {
    // Whole numbers get ".0" so that they come back as floats and not as integers. The rows mark
    // where the notation changes: 1e15 is written out and 1e16 is not, 0.00001 is written out and
    // 0.000001 becomes 1e-6.
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},
        {-2.0, "-2.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e100, "1e100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
    };
    for (const auto& [d, text] : cases) {
        EXPECT_EQ(json::to_string(d), text);
        auto back = json::parse(json::to_string(d));
        ASSERT_TRUE(back);
        // An exponent alone is enough to make a number a float, so "1e16" needs no point.
        EXPECT_TRUE(back->is_f64()) << text;
    }
    // JSON has no infinity, so null is written, and reading that back gives null and not a number.
    EXPECT_EQ(json::to_string(json::Value(std::numeric_limits<double>::infinity())), "null");
}

// ---------------------------------------------------------------------------------------------
// Dynamic values

TEST(JsonValue, BuildsEditHistoryEntries) {
    // The keys are given out of order and come out sorted.
    json::Value entry = json::Value::object({{"t", std::uint64_t{1700}},
                                             {"pos", 3u},
                                             {"del", ""},
                                             {"ins", "é"},
                                             {"absolute_wall_ms", std::uint64_t{1700}}});
    EXPECT_EQ(json::to_string(entry),
              R"({"absolute_wall_ms":1700,"del":"","ins":"é","pos":3,"t":1700})");
    ASSERT_NE(entry.find("pos"), nullptr);
    EXPECT_TRUE(entry.find("pos")->is_u64());
    EXPECT_EQ(entry.find("missing"), nullptr);
    EXPECT_EQ(*entry.find("ins")->as_string(), "é");

    // Starts as null and takes its shape from use: indexing with a key makes it an object, and
    // push_back on the new null member "c" makes that one an array.
    json::Value built;
    built["b"] = -1;
    built["a"] = 1.0;
    built["c"].push_back(true);
    built["c"].push_back(nullptr);
    EXPECT_EQ(json::to_string(built), R"({"a":1.0,"b":-1,"c":[true,null]})");
    // The change of shape applies to null alone. "c" is an array by now, and indexing it with a
    // key throws instead of discarding its elements.
    EXPECT_THROW(built["c"]["x"], std::logic_error);

    // Integers: non-negative ones are unsigned whatever their C++ type; floats stay floats.
    EXPECT_EQ(json::Value(5), json::Value(5u));
    EXPECT_NE(json::Value(5), json::Value(5.0));
    EXPECT_TRUE(json::Value(-5).is_i64());
    EXPECT_FALSE(json::Value(-5).as_u64());
    // An integer that does not fit the requested type gives no value rather than a wrapped one.
    // as_f64 is more lenient and turns the integer 7 into 7.0.
    EXPECT_EQ(json::Value(std::numeric_limits<std::uint64_t>::max()).as_i64(), std::nullopt);
    EXPECT_EQ(json::Value(2.5).as_u64(), std::nullopt);
    EXPECT_EQ(json::Value(7).as_f64(), 7.0);
}

TEST(JsonValue, StringsOfEveryLengthCopyCompareAndOutliveTheirCopies) {
    // The empty string and one ASCII character are held once for all values; longer strings,
    // and a character of several bytes, by each value.
    for (std::string text : {""s, "w"s, "\x7f"s, "\0"s, "é"s, "ab"s, std::string(40, 'x')}) {
        // Kept in an optional so that it can be destroyed while its copies live on. They are
        // looked at only after the reset, which would expose a copy that merely pointed at the
        // original's storage.
        std::optional<json::Value> original(json::Value{text});
        json::Value copy = *original;
        json::Value parsed = *json::parse(json::to_string(*original));
        EXPECT_EQ(copy, *original);
        EXPECT_EQ(parsed, *original);
        original.reset();
        ASSERT_TRUE(copy.is_string());
        EXPECT_EQ(*copy.as_string(), text);
        // Overwriting one holder of a shared string must leave the others intact, so parsed is
        // checked again afterwards.
        copy = json::Value(1);
        EXPECT_EQ(*parsed.as_string(), text);
    }
}

TEST(JsonValue, ParsedObjectsKeepLastKeyAndSortByBytes) {
    auto v = json::parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"Z":5})");
    ASSERT_TRUE(v);
    // Sorted by byte value: Z is 0x5a, a is 0x61, and the accented letter begins with 0xc3, so it
    // comes last.
    EXPECT_EQ(json::to_string(*v), "{\"Z\":5,\"a\":2,\"b\":3,\"\xc3\xa9\":4}");
    EXPECT_EQ(json::to_string_pretty(*json::parse("[[],{},[1]]")),
              "[\n  [],\n  {},\n  [\n    1\n  ]\n]");
}

// A value built in code may nest deeper than the stack could follow: copying, comparing, writing,
// reading into a record and destroying it all work without recursion.
TEST(JsonValue, NestsWithoutLimitWhenBuiltInCode) {
    constexpr int depth = 200'000;
    json::Value deep = "bottom";
    // Wraps the value once per step: even steps give [deep, i], odd ones {"k": deep}. After steps
    // 0 to 2 the text is [{"k":["bottom",0]},2]. The last step, 199999, is odd, so the outermost
    // layer is an object, as the checks on the text expect. Moving instead of copying keeps each
    // step cheap.
    for (int i = 0; i < depth; ++i) {
        json::Value outer;
        if (i % 2 == 0) {
            outer.push_back(std::move(deep));
            outer.push_back(i);
        } else {
            outer["k"] = std::move(deep);
        }
        deep = std::move(outer);
    }
    json::Value copy = *json::from_value<json::Value>(deep);
    EXPECT_TRUE(copy == deep);
    // Walks down to the innermost string of the copy and changes it. The two values now differ at
    // the very bottom only, so the comparison has to go through each level to notice.
    json::Value* leaf = &copy;
    while (!leaf->is_string()) leaf = leaf->is_array() ? &(*leaf->as_array())[0] : leaf->find("k");
    *leaf = "changed";
    EXPECT_FALSE(copy == deep);

    const std::string text = json::to_string(deep);
    EXPECT_TRUE(text.starts_with("{\"k\":[{\"k\":[")) << text.substr(0, 40);
    EXPECT_NE(text.find("[\"bottom\",0]},2]},4]}"), std::string::npos);
    EXPECT_TRUE(text.ends_with("]},199998]}")) << text.substr(text.size() - 40);
    // Reading the text back stops at the nesting limit, with its failure.
    EXPECT_TRUE(parse_failure(text).starts_with("recursion limit exceeded at line 1 column "));

    // Reads the deep value once more, this time as an element of a list. What arrives still has to
    // differ from deep, since it came from the changed copy.
    json::Value list;
    list.push_back(std::move(copy));
    const auto held = json::from_value<std::vector<json::Value>>(list);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u);
    EXPECT_FALSE(held->front() == deep);
}

// Containers longer than any buffer the reader gathers elements in, nested in others, read whole
// and in order; objects given out of order are kept in key order with the last of a key.
TEST(JsonValue, LongContainersReadWhole) {
    std::string numbers = "[";
    for (int i = 0; i < 10'000; ++i) numbers += (i ? "," : "") + std::to_string(i);
    numbers += "]";
    const std::string text =
        "[" + numbers + ",[" + numbers + "," + numbers + "],{\"a\":" + numbers + "},true]";
    const auto v = json::parse(text);
    ASSERT_TRUE(v) << v.error();
    // The input has no white space and its one object a single key, so it is already in the form
    // the writer produces and can be compared directly.
    EXPECT_EQ(json::to_string(*v), text);
    const auto& inner = (*v->as_array())[1];
    ASSERT_EQ(inner.as_array()->size(), 2u);
    EXPECT_EQ((*(*inner.as_array())[1].as_array())[9'999], json::Value(9'999));

    std::string members = "{";
    // Keys in descending order, the reverse of how they are kept. Padding to five digits makes
    // byte order agree with numeric order. Each member adds a comma, so the repeated k00007 that
    // ends the text follows one and adds none.
    for (int i = 9'999; i >= 0; --i) {
        members += fmt::format("\"k{:05}\":{},", i, i);
    }
    members += "\"k00007\":\"last\"}";
    const auto o = json::parse(members);
    ASSERT_TRUE(o) << o.error();
    // 10001 members were given and one key was repeated, so 10000 remain.
    ASSERT_EQ(o->as_object()->size(), 10'000u);
    std::string previous;
    for (const auto& [key, value] : *o->as_object()) {
        // Strictly less, so this excludes repeated keys as well as wrong order. The empty string
        // to start with sorts before any key here.
        EXPECT_LT(previous, key);
        previous = key;
    }
    EXPECT_EQ(*o->find("k00007"), json::Value("last"));
    EXPECT_EQ(*o->find("k09999"), json::Value(9'999));
}

// Members added, replaced and removed in code stay in key order; of a key given twice to the
// list constructor the first stays, as in a map.
TEST(JsonValue, ObjectsBuiltInCodeKeepKeyOrder) {
    json::Value::Object o{{"m", 1}, {"b", 2}, {"m", 3}};
    EXPECT_EQ(json::to_string(json::Value(o)), R"({"b":2,"m":1})");
    // The second part of the result tells whether a member was added. It is false for a key that
    // is already there, which includes insert_or_assign below, where the value is replaced all the
    // same.
    EXPECT_FALSE(o.emplace("b", 9).second);
    EXPECT_TRUE(o.emplace("a", "x").second);
    EXPECT_FALSE(o.insert_or_assign("m", nullptr).second);
    o["z"] = json::Value::array({1});
    // Naming a missing key is enough to add it, with null as its value. find and contains below
    // add nothing.
    o["c"];
    EXPECT_EQ(o.erase("b"), 1u);
    EXPECT_EQ(o.erase("b"), 0u);
    EXPECT_EQ(json::to_string(json::Value(o)), R"({"a":"x","c":null,"m":null,"z":[1]})");
    EXPECT_TRUE(o.contains("c"));
    EXPECT_EQ(o.find("y"), o.end());

    json::Value v = json::Value::object({{"t", 1u}});
    // A copy stands on its own: changing w must leave v at 1.
    json::Value w = v;
    w["t"] = 2u;
    EXPECT_EQ(json::to_string(v), R"({"t":1})");
    EXPECT_FALSE(v == w);
    v = w;
    EXPECT_TRUE(v == w);
}

// An object read or copied has room for just its members, in its own allocation: it must grow
// past that, shrink, and give its members up to another object like any other.
TEST(JsonValue, ObjectsReadOrCopiedGrowShrinkAndMove) {
    json::Value read = *json::parse(R"({"b":[1],"d":"x","f":{"g":2}})");
    json::Value copy = read;
    // Both go through the same steps: new keys at the front, in the middle and between others,
    // then a removal. Their texts must match and the values must still be equal at the end.
    for (json::Value* v : {&read, &copy}) {
        json::Value::Object& o = *v->as_object();
        o["a"] = "long enough to need its own allocation";
        o.emplace("c", 3u);
        o.insert_or_assign("e", json::Value::array({4}));
        EXPECT_EQ(o.erase("d"), 1u);
        EXPECT_EQ(json::to_string(*v),
                  R"({"a":"long enough to need its own allocation","b":[1],"c":3,"e":[4],)"
                  R"("f":{"g":2}})");
    }
    EXPECT_EQ(read, copy);

    json::Value small = *json::parse(R"({"k":"v","l":[true]})");
    // Taking the members leaves the source an empty object that can still be used, which the
    // insertion of "n" confirms.
    json::Value::Object taken = std::move(*small.as_object());
    EXPECT_TRUE(small.as_object()->empty());
    (*small.as_object())["n"] = 1;
    EXPECT_EQ(json::to_string(small), R"({"n":1})");
    json::Value::Object assigned;
    assigned = std::move(taken);
    // Move assignment has to empty its source too. The copy into copy comes next and must precede
    // the move into read, which takes the members out of assigned.
    EXPECT_TRUE(taken.empty());
    *copy.as_object() = assigned;
    *read.as_object() = std::move(assigned);
    EXPECT_EQ(json::to_string(read), R"({"k":"v","l":[true]})");
    EXPECT_EQ(read, copy);
}

}  // namespace
