#pragma once
// The study browser's session state: which assignment and browser policy the browser is set up
// for, the source label of the next page visit, and the last placement the page asked for.
// One mutex guards it; it is held only to read or write fields.

#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "edu/records/browser.h"
#include "support/json/json.h"

namespace app {

// Where and how the page wants the study browser shown (logical points; 1.0 = 100 % zoom).
struct BrowserViewportRequest {
    std::string assignment_id;
    std::optional<std::string> url;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double zoom_factor = 1.0;
    bool visible = false;

    friend bool operator==(const BrowserViewportRequest&, const BrowserViewportRequest&) = default;
};

struct BrowserSessionState {
    std::optional<std::string> current_assignment_id;
    std::optional<edu::BrowserPolicy> browser_policy;
    // Source label for the next page that starts loading.
    std::optional<std::string> queued_source;
    // The last request given to sync_browser_view.
    std::optional<BrowserViewportRequest> presentation;
};

// Managed state of the study browser: one mutex around its session state.
struct BrowserRuntime {
    std::mutex mutex;
    BrowserSessionState state;
};

}  // namespace app

template <>
struct json::Record<app::BrowserViewportRequest> {
    using T = app::BrowserViewportRequest;
    static constexpr std::string_view name = "BrowserViewportRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("url", &T::url, json::optional),
        json::member("x", &T::x),
        json::member("y", &T::y),
        json::member("width", &T::width),
        json::member("height", &T::height),
        json::member("zoom_factor", &T::zoom_factor),
        json::member("visible", &T::visible),
    };
};
