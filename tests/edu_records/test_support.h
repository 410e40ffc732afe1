#pragma once

// Helpers shared by the record tests: reading a record from JSON text and
// looking at its failures without the position, and building moments.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/time.h"

namespace edu_test {

// The failure text of reading `text` as a T, with its " at line L column C"
// suffix checked and removed; "<read>" when the text reads.
template <class T>
std::string failure(std::string_view text) {
    auto read = json::from_str<T>(text);
    if (read) return "<read>";
    static const std::regex position{R"((.*) at line \d+ column \d+)"};
    std::smatch match;
    if (!std::regex_match(read.error(), match, position)) {
        return read.error() + " <without position>";
    }
    return match[1].str();
}

struct FailureCase {
    std::string text;
    std::string failure;
};

// Checks the failure text, without its position, of reading each case's text as a T.
template <class T>
void expect_failures(const std::vector<FailureCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(failure<T>(c.text), c.failure) << c.text;
}

// Reads `text` as a T, failing the test when it does not read.
template <class T>
T read(std::string_view text) {
    auto read = json::from_str<T>(text);
    EXPECT_TRUE(read.has_value()) << text << "\n -> " << read.error();
    return read ? std::move(*read) : T{};
}

// A moment from RFC 3339 text: its instant with the offset written in it.
inline support::OffsetDateTime moment(std::string_view text) {
    auto parsed = support::parse_rfc3339(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : support::OffsetDateTime{};
}

}  // namespace edu_test
