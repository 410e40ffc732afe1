#pragma once
// The application's built-in configuration: identity, the main window, the content security
// policy and the page assets the shell serves.

#include <span>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace app {

inline constexpr std::string_view product_name = "Inkwarden EDU Student";
inline constexpr std::string_view app_version = "0.1.1";
inline constexpr std::string_view app_identifier = "com.inkwarden.edu.student";
inline constexpr std::string_view package_name = "inkwarden-edu";
inline constexpr std::string_view main_label = "main";
inline constexpr int main_window_width = 1400;
inline constexpr int main_window_height = 920;

// The policy sent with the page and every asset. The page reaches the native side only through
// the command bridge; the one other origin it may connect to is the backend's, for the event
// streams that bring a teacher's changes at once (see content_security_policy_for).
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset:; connect-src ipc:; font-src 'self' data:; "
    "frame-src 'self' blob: data: asset:; object-src 'self' blob: data: asset:; "
    "base-uri 'self'; frame-ancestors 'none'";

// The policy with `backend_origin` admitted as a connection source. An origin that is not
// a plain http or https scheme, host and optional port (nothing else, no blank or ";")
// is left out, so the policy cannot be widened by a malformed value.
std::string content_security_policy_for(std::string_view backend_origin);

// The build tag when it is not blank after trimming white space, else the version.
std::string release_id_from(std::string_view build_tag);
// The release identifier of this build.
std::string release_id();

// The support address links of the support form must go to.
std::string_view support_email();

// The configuration of the application around the given page assets.
std::expected<platform::AppConfig, std::string> build_app_config(
    std::span<const platform::ServedAsset> assets, bool automation);

}  // namespace app
