// URL parsing after the WHATWG URL Standard, without a base URL.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace support::url {

// Kind of host a URL carries, when it carries one.
enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// A parsed URL with its serialised components.
struct Url {
    std::string href;                     // the whole serialisation
    std::string scheme;                   // lower case, without ':'
    std::string username;                 // percent-encoded
    std::string password;                 // percent-encoded
    std::optional<std::string> host;      // serialised host; IPv6 in brackets; "" for an empty host
    std::optional<std::uint16_t> port;    // none when absent or the scheme's default
    std::string path;                     // serialised path
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'
    bool has_opaque_path = false;
    HostKind host_kind = HostKind::none;

    // The serialised host, "" when there is none.
    std::string_view host_str() const {
        return host ? std::string_view{*host} : std::string_view{};
    }
    // The host when it is a domain (not an IP address, opaque or empty host).
    std::optional<std::string_view> domain() const {
        if (host_kind != HostKind::domain) return std::nullopt;
        return std::string_view{*host};
    }
    // True for the special schemes: ftp, file, http, https, ws, wss.
    bool is_special() const;
};

// Parses `input` as an absolute URL. Failure texts: "empty host",
// "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "URLs more than 4 GB are not supported".
std::expected<Url, std::string> parse(std::string_view input);

}  // namespace support::url
