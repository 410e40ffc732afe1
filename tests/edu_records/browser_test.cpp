// The study browser's address rules (url_allowed, normalize_url) and the JSON
// forms of its policy and reader-view records.

#include "edu/records/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/edu_records/test_support.h"

namespace {

using edu::BrowserPolicy;
using edu_test::failure;
using edu_test::read;

BrowserPolicy allow(std::vector<std::string> domains, std::string mode = "whitelist") {
    BrowserPolicy policy;
    policy.mode = std::move(mode);
    policy.allowed_domains = std::move(domains);
    return policy;
}

struct UrlCase {
    const char* url;
    bool allowed;
};

void expect_urls(const BrowserPolicy& policy, const std::vector<UrlCase>& cases, const char* what) {
    for (const auto& c : cases) {
        EXPECT_EQ(edu::url_allowed(policy, c.url), c.allowed) << what << ": " << c.url;
    }
}

TEST(UrlAllowedTest, AllowListMatchesTheHostOrItsSubdomains) {
    expect_urls(allow({"  EXAMPLE.com\t"}),
                {
                    {"https://www.example.com/page", true},
                    {"https://EXAMPLE.COM:8443/x", true},
                    {"https://example.com", true},
                    {"https://user:secret@docs.example.com:8080/a?b#c", true},
                    {"https://example.org/", false},
                    {"https://badexample.com/", false},
                    {"https://example.com.example.org/", false},
                    {"https://example.com./", false},  // a trailing dot is part of the host
                },
                "allow list");
}

TEST(UrlAllowedTest, BlockListInvertsOnlyForExactModeText) {
    expect_urls(allow({"example.com"}, "blacklist"),
                {
                    {"https://www.example.com/", false},
                    {"https://example.org/", true},
                    // The same site written as a fully qualified name stays blocked.
                    {"https://example.com./", false},
                    {"https://www.example.com./", false},
                    {"https://example.com../", false},
                    {"about:blank", false},
                    {"data:text/html,hi", false},
                    {"not a url", false},
                },
                "block list");
    expect_urls(allow({"example.com"}, "Blacklist"),
                {{"https://www.example.com/", true}, {"https://example.org/", false}},
                "mode in other case is an allow list");
    expect_urls(allow({"example.com"}, ""), {{"https://example.com/", true}}, "empty mode");
}

TEST(UrlAllowedTest, DisabledPolicyAndHostlessUrlsAreRefusedInBothModes) {
    for (const char* mode : {"whitelist", "blacklist"}) {
        BrowserPolicy policy = allow({"example.com"}, mode);
        policy.browser_enabled = false;
        expect_urls(policy, {{"https://example.com/", false}, {"https://example.org/", false}},
                    mode);
        expect_urls(allow({"example.com"}, mode),
                    {{"about:blank", false},
                     {"data:text/plain,example.com", false},
                     {"mailto:a@example.com", false},
                     {"https://", false},
                     // Only web pages: other schemes refused even when they carry a host.
                     {"file:///home/student/notes.txt", false},
                     {"file://example.org/share/notes.txt", false},
                     {"javascript://example.org/%0Aalert(1)", false},
                     {"ftp://example.org/", false},
                     {"", false}},
                    mode);
    }
}

TEST(UrlAllowedTest, EmptyListRefusesAllOrAllowsEveryHost) {
    expect_urls(allow({}), {{"https://example.com/", false}}, "allow list");
    expect_urls(
        allow({}, "blacklist"),
        {{"https://example.com/", true}, {"http://127.0.0.1:9/", true}, {"about:blank", false}},
        "block list");
}

TEST(UrlAllowedTest, EntriesArePlainSuffixes) {
    for (const char* entry : {"*.example.com", ".example.com", "https://example.com",
                              "example.com:443", "example.com/"}) {
        expect_urls(allow({entry}),
                    {{"https://example.com/", false}, {"https://www.example.com/", false}}, entry);
    }
    // An entry empty after trimming matches only a host ending in a dot (web
    // URLs have no empty host).
    expect_urls(allow({" \u3000"}),
                {{"https://example.com/", false}, {"https://example.com./", true}}, "blank entry");
    // Only ASCII letters are lower-cased: a non-ASCII entry never matches a
    // parsed (Punycode) host.
    expect_urls(allow({"bücher.example"}), {{"https://bücher.example/", false}}, "non-ASCII");
    expect_urls(allow({"xn--bcher-kva.example"}), {{"https://BÜCHER.example/", true}},
                "Punycode entry");
}

TEST(UrlAllowedTest, AddressesAreComparedAsText) {
    expect_urls(allow({"127.0.0.1"}),
                {{"http://127.0.0.1:3000/x", true},
                 {"http://127.0.0.1/", true},
                 {"http://0x7f.0.0.1/", true},
                 {"http://127.0.0.2/", false}},
                "IPv4");
    expect_urls(allow({"[::1]"}), {{"http://[::1]:8080/", true}}, "IPv6 with brackets");
    expect_urls(allow({"::1"}), {{"http://[::1]:8080/", false}}, "IPv6 without brackets");
}

TEST(NormalizeUrlTest, CompletesAndSerialises) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"example.com", "https://example.com/"},
        {"http://Example.COM", "http://example.com/"},
        {"localhost:8080/notes?q=1", "https://localhost:8080/notes?q=1"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"https://example.com/a b\t", "https://example.com/a%20b"},  // the parser's own clean-up
    };
    for (const auto& [address, url] : cases) {
        const auto normalized = edu::normalize_url(address);
        ASSERT_TRUE(normalized.has_value()) << address << " -> " << normalized.error();
        EXPECT_EQ(*normalized, url) << address;
    }
}

TEST(NormalizeUrlTest, FailsWithTheParserMessageAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty host"},
        {"example.com/?next=http://example.org", "relative URL without a base"},
        {"example.com:99999", "invalid port number"},
        {"exa mple.com", "invalid domain character"},
        {"  example.com", "invalid domain character"},  // not trimmed: the blanks follow "https://"
        {"[::1", "invalid IPv6 address"},
        {"1.2.3.999", "invalid IPv4 address"},
    };
    for (const auto& [address, message] : cases) {
        const auto normalized = edu::normalize_url(address);
        ASSERT_FALSE(normalized.has_value()) << address << " -> " << *normalized;
        EXPECT_EQ(normalized.error(), message) << address;
    }
}

TEST(BrowserPolicyJsonTest, MissingMembersTakeTheDefaults) {
    EXPECT_EQ(read<BrowserPolicy>("{}"), BrowserPolicy{});
    EXPECT_EQ(json::to_string(BrowserPolicy{}),
              R"({"browser_enabled":true,"home_url":"","mode":"whitelist","allowed_domains":[],)"
              R"("log_all_navigation":true})");

    const auto block = read<BrowserPolicy>(R"({"mode":"blacklist","extra":{"a":[1]}})");
    EXPECT_EQ(block.mode, "blacklist");
    EXPECT_TRUE(block.browser_enabled);
    EXPECT_TRUE(block.log_all_navigation);

    const auto disabled = read<BrowserPolicy>("[false]");
    EXPECT_FALSE(disabled.browser_enabled);
    EXPECT_EQ(disabled.mode, "whitelist");
    EXPECT_TRUE(disabled.log_all_navigation);
}

TEST(BrowserPolicyJsonTest, RefusesNullsRepeatsAndOtherValues) {
    EXPECT_EQ(failure<BrowserPolicy>(R"({"allowed_domains":null})"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(failure<BrowserPolicy>(R"({"mode":"a","mode":"a"})"), "duplicate field `mode`");
    EXPECT_EQ(failure<BrowserPolicy>(R"("policy")"),
              "invalid type: string \"policy\", expected struct BrowserPolicy");
    EXPECT_EQ(failure<BrowserPolicy>("[true,\"\",\"whitelist\",[],true,1]"), "trailing characters");
}

TEST(BrowserPageJsonTest, WritesEveryMemberWithNullsAndEmptyLists) {
    edu::BrowserPage page;
    page.url = "https://example.com/";
    page.title = "T";
    page.body_preview = "b";
    EXPECT_EQ(json::to_string(page),
              R"({"url":"https://example.com/","title":"T","body_preview":"b","sections":[],)"
              R"("links":[],"byline":null,"excerpt":null,"site_name":null,"content_type":null,)"
              R"("read_time_minutes":null})");

    page.sections = {{std::nullopt, "intro"}, {"Part", "more"}};
    page.links = {{"Next", "https://example.com/2"}};
    page.byline = "By A";
    page.read_time_minutes = 4294967295u;
    EXPECT_EQ(
        json::to_string(page),
        R"({"url":"https://example.com/","title":"T","body_preview":"b",)"
        R"("sections":[{"heading":null,"body":"intro"},{"heading":"Part","body":"more"}],)"
        R"("links":[{"title":"Next","url":"https://example.com/2"}],"byline":"By A",)"
        R"("excerpt":null,"site_name":null,"content_type":null,"read_time_minutes":4294967295})");
}

}  // namespace
