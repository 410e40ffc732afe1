#pragma once

// The study browser's records: the teacher's policy, the visits the browser
// makes, the reader-view page summary, and the two address rules the browser
// relies on (normalising a typed address, and testing a URL against the policy).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/json/json.h"

namespace edu {

// The teacher's rules for the study browser.
struct BrowserPolicy {
    bool browser_enabled = true;
    std::string home_url;            // as the teacher typed it, never normalised here
    std::string mode = "whitelist";  // exactly "blacklist" turns the list into a block list
    std::vector<std::string> allowed_domains;
    bool log_all_navigation = true;  // carried only

    friend bool operator==(const BrowserPolicy&, const BrowserPolicy&) = default;
};

// One page shown or refused by the study browser.
struct UrlVisit {
    std::uint64_t t = 0;  // nanoseconds since the Unix epoch
    std::string url;
    bool allowed = false;
    std::string source;

    friend bool operator==(const UrlVisit&, const UrlVisit&) = default;
};

// One section of a reader-view page.
struct BrowserSection {
    std::optional<std::string> heading;
    std::string body;

    friend bool operator==(const BrowserSection&, const BrowserSection&) = default;
};

// One link of a reader-view page.
struct BrowserLink {
    std::string title;
    std::string url;

    friend bool operator==(const BrowserLink&, const BrowserLink&) = default;
};

// A reader view of a web page.
struct BrowserPage {
    std::string url;
    std::string title;
    std::string body_preview;
    std::vector<BrowserSection> sections;
    std::vector<BrowserLink> links;
    std::optional<std::string> byline;
    std::optional<std::string> excerpt;
    std::optional<std::string> site_name;
    std::optional<std::string> content_type;
    std::optional<std::uint32_t> read_time_minutes;

    friend bool operator==(const BrowserPage&, const BrowserPage&) = default;
};

// Whether the study browser may show `url` under `policy`. A disabled policy,
// text that does not parse as a URL, a URL without a host and a URL that is not
// http or https are refused in either mode; otherwise the host is matched against the domain
// entries (equal, or a subdomain on a label boundary) and the answer inverted for a block list.
bool url_allowed(const BrowserPolicy& policy, std::string_view url);

// The absolute URL text of an address: "https://" is put in front when the text
// holds no "://" anywhere, and the result is the parsed URL's serialisation. A
// text that does not parse fails with the URL parser's message alone.
std::expected<std::string, std::string> normalize_url(std::string_view address);

}  // namespace edu

template <>
struct json::Record<edu::BrowserPolicy> {
    using T = edu::BrowserPolicy;
    static constexpr std::string_view name = "BrowserPolicy";
    static constexpr auto members = std::tuple{
        json::member("browser_enabled", &T::browser_enabled, json::defaulted),
        json::member("home_url", &T::home_url, json::defaulted),
        json::member("mode", &T::mode, json::defaulted),
        json::member("allowed_domains", &T::allowed_domains, json::defaulted),
        json::member("log_all_navigation", &T::log_all_navigation, json::defaulted),
    };
};

template <>
struct json::Record<edu::UrlVisit> {
    using T = edu::UrlVisit;
    static constexpr std::string_view name = "UrlVisit";
    static constexpr auto members = std::tuple{
        json::member("t", &T::t),
        json::member("url", &T::url),
        json::member("allowed", &T::allowed),
        json::member("source", &T::source),
    };
};

template <>
struct json::Record<edu::BrowserSection> {
    using T = edu::BrowserSection;
    static constexpr std::string_view name = "BrowserSection";
    static constexpr auto members = std::tuple{
        json::member("heading", &T::heading, json::defaulted, json::Emit::null_when_none),
        json::member("body", &T::body),
    };
};

template <>
struct json::Record<edu::BrowserLink> {
    using T = edu::BrowserLink;
    static constexpr std::string_view name = "BrowserLink";
    static constexpr auto members = std::tuple{
        json::member("title", &T::title),
        json::member("url", &T::url),
    };
};

template <>
struct json::Record<edu::BrowserPage> {
    using T = edu::BrowserPage;
    static constexpr std::string_view name = "BrowserPage";
    static constexpr auto members = std::tuple{
        json::member("url", &T::url),
        json::member("title", &T::title),
        json::member("body_preview", &T::body_preview),
        json::member("sections", &T::sections),
        json::member("links", &T::links),
        json::member("byline", &T::byline, json::defaulted, json::Emit::null_when_none),
        json::member("excerpt", &T::excerpt, json::defaulted, json::Emit::null_when_none),
        json::member("site_name", &T::site_name, json::defaulted, json::Emit::null_when_none),
        json::member("content_type", &T::content_type, json::defaulted, json::Emit::null_when_none),
        json::member("read_time_minutes", &T::read_time_minutes, json::defaulted,
                     json::Emit::null_when_none),
    };
};
