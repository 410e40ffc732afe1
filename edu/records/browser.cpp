#include "edu/records/browser.h"

#include <algorithm>

#include "support/unicode.h"
#include "support/url/url.h"

namespace edu {
namespace {

// Lower-cases the ASCII letters A to Z only; every other byte stays as it is.
std::string ascii_lower(std::string_view text) {
    std::string out{text};
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// The host equals the entry, or is a subdomain of it (ends with "." + entry).
bool host_matches(std::string_view host, std::string_view entry) {
    if (host == entry) return true;
    return host.size() > entry.size() && host.ends_with(entry) &&
           host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool url_allowed(const BrowserPolicy& policy, std::string_view url) {
    if (!policy.browser_enabled) return false;
    const auto parsed = support::url::parse(url);
    if (!parsed || !parsed->host) return false;
    // The study browser shows web pages only. Other schemes that carry a host
    // (file:///, javascript://host/...) would otherwise pass every block list.
    if (parsed->scheme != "http" && parsed->scheme != "https") return false;

    const std::string host = ascii_lower(*parsed->host);
    const bool block_list = policy.mode == "blacklist";
    // A fully qualified name ("site.example.") reaches the same site as the name
    // without its final dots; a block list must not be passed by adding them.
    std::string_view bare_host = host;
    while (block_list && bare_host.ends_with('.')) bare_host.remove_suffix(1);

    const bool matched = std::ranges::any_of(policy.allowed_domains, [&](const std::string& raw) {
        const std::string entry = ascii_lower(support::trim_white_space(raw));
        return host_matches(host, entry) || (block_list && host_matches(bare_host, entry));
    });
    return block_list ? !matched : matched;
}

std::expected<std::string, std::string> normalize_url(std::string_view address) {
    std::string candidate;
    if (address.find("://") == std::string_view::npos) candidate = "https://";
    candidate += address;
    auto parsed = support::url::parse(candidate);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(parsed->href);
}

}  // namespace edu
