// Runs the web-platform-tests URL parsing suite: every absolute-URL entry
// (base null or about:blank) must parse without a base to the expected
// components, or fail when the suite expects a failure.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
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

TEST(UrlConformance, AbsoluteUrlsOfTheWebPlatformSuite) {
    std::ifstream file(INKWARDEN_SHARED_DIR "/testdata/url/urltestdata.json", std::ios::binary);
    ASSERT_TRUE(file) << "test data missing";
    std::stringstream text;
    text << file.rdbuf();
    const auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));

    int run = 0;
    int passed = 0;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comments
        const auto& base = entry["base"];
        if (!base.is_null() && base != "about:blank") continue;
        const std::string input = entry["input"];
        // A bare fragment only makes sense against the base.
        if (!base.is_null() && input.starts_with('#')) continue;
        ++run;

        const auto result = support::url::parse(input);
        std::string mismatch;
        if (entry.value("failure", false)) {
            if (result) mismatch = "parsed as " + result->href + ", expected failure";
        } else if (!result) {
            mismatch = "failed with \"" + result.error() + "\"";
        } else {
            const Url& url = *result;
            const std::string host =
                std::string{url.host_str()} + (url.port ? ":" + port_of(url) : "");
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
            for (const auto& [key, actual] : fields) {
                const std::string expected = entry[key];
                if (actual != expected) {
                    mismatch +=
                        fmt::format(" {}: got \"{}\", expected \"{}\";", key, actual, expected);
                }
            }
        }
        if (mismatch.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\":" << mismatch;
        }
    }
    std::cout << fmt::format("URL conformance: {} of {} entries pass\n", passed, run);
    EXPECT_EQ(run, 372);
    EXPECT_EQ(passed, run);
}

}  // namespace
