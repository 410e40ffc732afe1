#pragma once
// The study browser: a child web view labelled "student-browser" over the resources pane of the
// main window. Its commands place, show, hide and navigate it; its handlers check every page
// against the teacher's browser policy, refuse downloads and new windows, and report what
// happens to the page with the event "student-browser-event".

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "app/browser_state.h"
#include "app/dispatcher.h"
#include "edu/records/assignment.h"
#include "platform/shell/shell.h"
#include "support/json/json.h"

namespace app {

inline constexpr std::string_view browser_view_label = "student-browser";
inline constexpr std::string_view browser_event_name = "student-browser-event";
inline constexpr std::string_view browser_blocked_message =
    "That site is not on the teacher allowlist.";
inline constexpr std::string_view browser_not_ready_message = "Browser view is not ready yet.";

// Answer of the commands that act on the study browser.
struct BrowserCommandStatus {
    std::string status;
};

struct NavigateBrowserRequest {
    std::string assignment_id;
    std::string url;
};

struct BrowserFindRequest {
    std::string query;
};

struct BrowserEdgeScrollRequest {
    double delta_y = 0;
};

// Sets the browser up for the assignment: its id and a copy of its browser policy. True when
// either differs from what the state held (then the queued source label is dropped too); the
// callers then hide the view and blank it (reset_browser_view).
bool configure_browser_assignment(BrowserRuntime& runtime, const edu::Assignment& assignment);

// Forgets the whole session state: assignment, policy, queued source and presentation.
void clear_browser_session(BrowserRuntime& runtime);

// When the view exists: hides it and loads "about:blank", ignoring failures. Returns whether
// the view existed. Main thread, as every operation on the view.
bool reset_browser_view(platform::Shell& shell);

// The source label the next page that starts loading is reported with.
void queue_browser_source(BrowserRuntime& runtime, std::string label);

// Commands (main thread).
std::expected<BrowserCommandStatus, std::string> sync_browser_view(
    platform::Shell& shell, BrowserRuntime& runtime, const BrowserViewportRequest& request);
std::expected<void, std::string> hide_browser_view(platform::Shell& shell);
std::expected<BrowserCommandStatus, std::string> navigate_browser(
    platform::Shell& shell, BrowserRuntime& runtime, const NavigateBrowserRequest& request);
std::expected<BrowserCommandStatus, std::string> browser_find(platform::Shell& shell,
                                                              const BrowserFindRequest& request);
std::expected<BrowserCommandStatus, std::string> browser_reload(platform::Shell& shell,
                                                                BrowserRuntime& runtime);
std::expected<BrowserCommandStatus, std::string> browser_history_back(platform::Shell& shell,
                                                                      BrowserRuntime& runtime);
std::expected<BrowserCommandStatus, std::string> browser_history_forward(platform::Shell& shell,
                                                                         BrowserRuntime& runtime);
std::expected<void, std::string> browser_edge_scroll(platform::Shell& shell,
                                                     const BrowserEdgeScrollRequest& request);

// The clamped zoom of the request and the presentation script, applied to the view's page.
std::expected<void, std::string> apply_browser_presentation(platform::Shell& shell,
                                                            std::string_view view,
                                                            const BrowserViewportRequest& request);
// The script that fits the page into the pane and relays wheel scrolling at its edges.
std::string_view browser_presentation_script();

// Handlers of the view; they find the browser state among the shell's managed states.
bool handle_browser_navigation(platform::Shell& shell, std::string_view url);
void handle_browser_new_window(platform::Shell& shell, std::string_view url);
void handle_browser_title_change(platform::Shell& shell, std::string_view title);
void handle_browser_page_load(platform::Shell& shell, std::string_view url, bool finished);
bool handle_browser_download(platform::Shell& shell, std::string_view url);
// Reports the refused download; always false.
bool block_browser_download(platform::Shell& shell, std::string_view url);

// Adds this group's commands to the dispatcher.
void register_browser_commands(Dispatcher& dispatcher);

}  // namespace app

template <>
struct json::Record<app::BrowserCommandStatus> {
    static constexpr std::string_view name = "BrowserCommandStatus";
    static constexpr auto members =
        std::tuple{json::member("status", &app::BrowserCommandStatus::status)};
};
template <>
struct json::Record<app::NavigateBrowserRequest> {
    using T = app::NavigateBrowserRequest;
    static constexpr std::string_view name = "NavigateBrowserRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("url", &T::url),
    };
};
template <>
struct json::Record<app::BrowserFindRequest> {
    static constexpr std::string_view name = "BrowserFindRequest";
    static constexpr auto members =
        std::tuple{json::member("query", &app::BrowserFindRequest::query)};
};
template <>
struct json::Record<app::BrowserEdgeScrollRequest> {
    static constexpr std::string_view name = "BrowserEdgeScrollRequest";
    static constexpr auto members =
        std::tuple{json::member("delta_y", &app::BrowserEdgeScrollRequest::delta_y)};
};
