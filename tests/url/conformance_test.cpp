// Runs the web-platform-tests URL parsing suite: every absolute-URL entry
// (base null or about:blank) must parse without a base to the expected
// components, or fail when the suite expects a failure.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/url/url.h"

namespace {

using support::url::Url;

// The suite spells lone UTF-16 surrogates as \uD800-style escapes, which a
// strict JSON reader refuses. A browser turns them into U+FFFD before parsing,
// so the same is done to the text here.
std::string replace_lone_surrogates(const std::string& text) {
    auto unit_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        int unit = unit_at(i);
        if (unit < 0) {  // some other escape: copy it whole
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int next = unit_at(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
            out += "\\uFFFD";
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
        } else {
            out.append(text, i, 6);
        }
        i += 6;
    }
    return out;
}

std::string search_of(const Url& url) {
    return url.query && !url.query->empty() ? "?" + *url.query : "";
}

std::string hash_of(const Url& url) {
    return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
}

std::string port_of(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }

nlohmann::json load_suite() {
    std::ifstream file(INKWARDEN_SHARED_DIR "/testdata/url/urltestdata.json", std::ios::binary);
    if (!file) return nlohmann::json::array();
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Parses the entry's input without a base and describes every difference from
// the expected result; "" when there is none.
std::string check_entry(const nlohmann::json& entry) {
    const std::string input = entry["input"];
    const auto result = support::url::parse(input);
    if (entry.value("failure", false)) {
        return result ? "parsed as " + result->href + ", expected failure" : "";
    }
    if (!result) return "failed with \"" + result.error() + "\"";
    const Url& url = *result;
    std::string host{url.host_str()};
    if (url.port) host += fmt::format(":{}", *url.port);
    const std::pair<const char*, std::string> fields[] = {
        {"href", url.href},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", host},
        {"hostname", std::string{url.host_str()}},
        {"port", port_of(url)},
        {"pathname", url.path},
        {"search", search_of(url)},
        {"hash", hash_of(url)},
    };
    std::string mismatch;
    for (const auto& [key, actual] : fields) {
        const std::string expected = entry[key];
        if (actual != expected) {
            mismatch += fmt::format(" {}: got \"{}\", expected \"{}\";", key, actual, expected);
        }
    }
    // A serialisation parses back to itself.
    const auto again = support::url::parse(url.href);
    if (!again || again->href != url.href) mismatch += " does not parse back to its href;";
    return mismatch;
}

// The scheme the parser would read from the start of `input`, lower-cased, or
// "" when the input does not begin with one.
std::string leading_scheme(std::string_view input) {
    std::string cleaned;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    std::size_t start = 0;
    while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20) ++start;
    std::string scheme;
    for (std::size_t i = start; i < cleaned.size(); ++i) {
        const char c = cleaned[i];
        if (c == ':') return scheme;
        const bool alpha = std::isalpha(static_cast<unsigned char>(c)) != 0;
        if (!alpha && (i == start || (std::isdigit(static_cast<unsigned char>(c)) == 0 &&
                                      c != '+' && c != '-' && c != '.'))) {
            return "";
        }
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return "";
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

TEST(UrlConformance, AbsoluteUrlsOfTheWebPlatformSuite) {
    const auto data = load_suite();
    ASSERT_FALSE(data.empty()) << "test data missing";
    int run = 0;
    int passed = 0;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comments
        const auto& base = entry["base"];
        if (!base.is_null() && base != "about:blank") continue;
        // A bare fragment only makes sense against the base.
        if (!base.is_null() && entry["input"].get<std::string>().starts_with('#')) continue;
        ++run;
        const std::string mismatch = check_entry(entry);
        if (mismatch.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << entry["input"].get<std::string>() << "\":" << mismatch;
        }
    }
    std::cout << fmt::format("URL conformance: {} of {} entries pass\n", passed, run);
    EXPECT_EQ(run, 372);
    EXPECT_EQ(passed, run);
}

// Entries given with a real base whose input carries a scheme that takes
// nothing from that base (a non-special scheme, or a scheme other than the
// base's) must come out the same without the base.
TEST(UrlConformance, SchemeBearingInputsGivenWithOtherBases) {
    const auto data = load_suite();
    ASSERT_FALSE(data.empty()) << "test data missing";
    int run = 0;
    int passed = 0;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;
        const auto& base = entry["base"];
        if (base.is_null() || base == "about:blank") continue;
        const std::string scheme = leading_scheme(entry["input"].get<std::string>());
        if (scheme.empty()) continue;
        if (is_special(scheme) && scheme == leading_scheme(base.get<std::string>())) continue;
        ++run;
        const std::string mismatch = check_entry(entry);
        if (mismatch.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << entry["input"].get<std::string>() << "\":" << mismatch;
        }
    }
    std::cout << fmt::format("URL conformance, other bases: {} of {} entries pass\n", passed, run);
    EXPECT_EQ(passed, run);
}

}  // namespace
