/*
 * Supplies the values the application starts with: release identifier, support address, content
 * security policy and shell configuration. build_app_config ties most of them together: it fills
 * in the identity and the main window from the constants of config.h, has the built-in backend
 * origin admitted to the policy, then checks the assets. A malformed origin merely leaves the
 * policy as it was, while a bad asset list makes the whole configuration fail.
 */
#include "app/config.h"

#include "edu/store/backend.h"
#include "support/unicode.h"

#ifndef INKWARDEN_BUILD_TAG
#define INKWARDEN_BUILD_TAG ""
#endif
#ifndef INKWARDEN_SUPPORT_EMAIL
#define INKWARDEN_SUPPORT_EMAIL ""
#endif

namespace app {

std::string release_id_from(std::string_view build_tag) {
    // Only the test trims; a tag that passes is returned with any white space around it.
    if (support::trim_white_space(build_tag).empty()) return std::string(app_version);
    return std::string(build_tag);
}

std::string release_id() { return release_id_from(INKWARDEN_BUILD_TAG); }

std::string_view support_email() { return INKWARDEN_SUPPORT_EMAIL; }

namespace {

bool plain_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else if (origin.starts_with("http://"))
        rest = origin.substr(7);
    else
        return false;
    if (rest.empty()) return false;
    // The first colon ends the host, so "host:80:90" gives the port "80:90", which then fails the
    // digit test.
    const auto host_end = rest.find(':');
    const std::string_view host = rest.substr(0, host_end);
    if (host.empty()) return false;
    // With these characters alone a blank, ";", "/" or "@" cannot reach the policy text. A
    // bracketed IPv6 host is refused as well.
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    if (host_end == std::string_view::npos) return true;
    const std::string_view port = rest.substr(host_end + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string content_security_policy_for(std::string_view backend_origin) {
    std::string policy(content_security_policy);
    if (!plain_origin(backend_origin)) return policy;
    // This text has to occur in the policy constant, since the position found is where the origin
    // goes in: "connect-src ipc:" becomes "connect-src ipc: ORIGIN" and the ";" after it stays in
    // place.
    constexpr std::string_view connect = "connect-src ipc:";
    const auto at = policy.find(connect);
    policy.insert(at + connect.size(), " " + std::string(backend_origin));
    return policy;
}

std::expected<platform::AppConfig, std::string> build_app_config(
    std::span<const platform::ServedAsset> assets, bool automation) {
    platform::AppConfig config;
    config.product_name = std::string(product_name);
    config.identifier = std::string(app_identifier);
    config.version = std::string(app_version);

    platform::WindowConfig main;
    main.label = std::string(main_label);
    main.title = std::string(product_name);
    main.page = "/index.html";
    main.width = main_window_width;
    main.height = main_window_height;
    main.resizable = true;
    main.visible = true;
    main.focused = true;
    config.windows.push_back(std::move(main));

    config.content_security_policy = content_security_policy_for(edu::built_in_backend_origin());
    config.assets.assign(assets.begin(), assets.end());
    bool has_page = false;
    for (const platform::ServedAsset& asset : config.assets) {
        // The emptiness test comes first because front() on an empty string is undefined.
        if (asset.path.empty() || asset.path.front() != '/')
            return std::unexpected("asset path must begin with /: " + std::string(asset.path));
        if (asset.path == "/index.html") has_page = true;
        // The logo the page shows is also the windows' icon.
        if (asset.path == "/icon.png") config.icon = "/icon.png";
    }
    // The main window's page names this asset, so a configuration without it is refused here.
    if (!has_page) return std::unexpected("the embedded assets have no /index.html");
    config.automation = automation;
    return config;
}

}  // namespace app
