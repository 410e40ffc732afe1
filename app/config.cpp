#include "app/config.h"

#include "support/unicode.h"

#ifndef INKWARDEN_BUILD_TAG
#define INKWARDEN_BUILD_TAG ""
#endif
#ifndef INKWARDEN_SUPPORT_EMAIL
#define INKWARDEN_SUPPORT_EMAIL ""
#endif

namespace app {

std::string release_id_from(std::string_view build_tag) {
    if (support::trim_white_space(build_tag).empty()) return std::string(app_version);
    return std::string(build_tag);
}

std::string release_id() { return release_id_from(INKWARDEN_BUILD_TAG); }

std::string_view support_email() { return INKWARDEN_SUPPORT_EMAIL; }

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

    config.content_security_policy = std::string(content_security_policy);
    config.assets.assign(assets.begin(), assets.end());
    bool has_page = false;
    for (const platform::ServedAsset& asset : config.assets) {
        if (asset.path.empty() || asset.path.front() != '/')
            return std::unexpected("asset path must begin with /: " + std::string(asset.path));
        if (asset.path == "/index.html") has_page = true;
    }
    if (!has_page) return std::unexpected("the embedded assets have no /index.html");
    config.automation = automation;
    return config;
}

}  // namespace app
