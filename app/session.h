#pragma once
// Session commands: load, start, close and refresh of an assignment, the linked earlier work of
// the student, and the close record sent when the application quits under lockdown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/async_runtime.h"
#include "app/browser_state.h"
#include "app/dispatcher.h"
#include "app/session_helpers.h"
#include "edu/records/records.h"
#include "edu/store/backend.h"
#include "platform/shell/shell.h"
#include "support/json/json.h"

namespace app {

// The answer of load_assignment: what the workspace needs to open the assignment.
struct LoadedAssignment {
    edu::Assignment assignment;
    std::string student_name;
    std::string markdown;
    std::uint64_t doc_history_count = 0;
    std::uint64_t doc_history_last_t_ms = 0;
    std::vector<edu::UrlVisit> url_history;
    std::vector<edu::PolicyViolationRecord> violations;
    edu::BrowserPage browser_page;
    std::optional<std::string> current_url;
    std::optional<std::string> current_url_title;
    std::vector<edu::LinkedAssignmentReference> linked_references;
    bool schedule_open = false;
    std::optional<std::string> session_end_at;
    std::string input_monitoring;
    bool hid_active = false;
};

// The answer of refresh_active_assignment: the assignment as now cached and its schedule.
struct ActiveAssignmentState {
    edu::Assignment assignment;
    std::vector<edu::LinkedAssignmentReference> linked_references;
    bool schedule_open = false;
    std::optional<std::string> session_end_at;
    std::string input_monitoring;
    bool hid_active = false;
};

inline constexpr std::string_view assignment_closed_message = "Assignment is closed right now.";
inline constexpr std::string_view missing_classroom_message = "Assignment is missing a classroom.";
inline constexpr std::string_view browser_placeholder_title = "Study browser ready";
inline constexpr std::string_view browser_placeholder_preview =
    "The embedded browser will open here when the student enables the research pane.";

// The number of maximal runs of characters outside Unicode White_Space.
std::uint64_t linked_word_count(std::string_view text);

// The study browser's page before the student opens it: a placeholder at the home address, or
// the empty page when there is none.
edu::BrowserPage browser_placeholder_page(const std::optional<std::string>& home_url);

// The normalised home address of the browser policy, when the browser is enabled and the
// address is not blank and normalises.
std::optional<std::string> browser_home_url(const edu::BrowserPolicy& policy);

// For each linked assignment in order (not the assignment itself, only those cached): the
// student's own text in it, trimmed, with its word count. Never fails.
std::vector<edu::LinkedAssignmentReference> linked_assignment_references_for(
    const edu::Assignment& assignment, std::string_view student_name);

// Asks the backend for the assignment on behalf of the classroom membership, rewrites the cached
// copy, keeps the membership's student name in line with the backend's spelling, and answers the
// assignment with the linked work and the schedule.
std::expected<ActiveAssignmentState, std::string> refresh_active_assignment_from_backend(
    const edu::BackendClient& backend, std::string_view assignment_id,
    std::string_view student_name);

// Opens the assignment: refreshes it when its rules ask, binds the study browser, applies the
// environment, reads or starts the document, remembers the close record and tells the backend in
// the background (on `runtime`). Main thread.
std::expected<LoadedAssignment, std::string> load_assignment(platform::Shell& shell,
                                                             AsyncRuntime& runtime,
                                                             BrowserRuntime& browser,
                                                             const edu::BackendClient& backend,
                                                             const LoadAssignmentRequest& request);

// Applies the assignment's environment shortly after (on `runtime`, cancelled by a later start or
// close), or releases it at once when the assignment is not open for the student. Main thread.
std::expected<void, std::string> start_assignment_session(platform::Shell& shell,
                                                          AsyncRuntime& runtime,
                                                          const LoadAssignmentRequest& request);

// The delayed apply of a start: after 80 ms, applies the environment unless another start or a
// close moved the epoch on meanwhile.
void apply_environment_after_delay(std::uint64_t epoch, edu::Assignment assignment,
                                   platform::Shell& shell);

// Ends the session: records the close with the backend (when the request names a cached
// assignment with a stored membership), clears the close record, unbinds and blanks the study
// browser and releases the environment. Main thread.
std::expected<void, std::string> close_assignment_session(
    platform::Shell& shell, BrowserRuntime& browser, const edu::BackendClient& backend,
    const std::optional<CloseAssignmentSessionRequest>& request);

// On the application's exit request, under lockdown: sends the remembered close record.
void record_active_assignment_close_for_app_quit(const edu::BackendClient& backend);

// Adds this group's commands to the dispatcher.
void register_session_commands(Dispatcher& dispatcher);

}  // namespace app

template <>
struct json::Record<app::LoadedAssignment> {
    using T = app::LoadedAssignment;
    static constexpr std::string_view name = "LoadedAssignment";
    static constexpr auto members = std::tuple{
        json::member("assignment", &T::assignment),
        json::member("student_name", &T::student_name),
        json::member("markdown", &T::markdown),
        json::member("doc_history_count", &T::doc_history_count),
        json::member("doc_history_last_t_ms", &T::doc_history_last_t_ms),
        json::member("url_history", &T::url_history),
        json::member("violations", &T::violations),
        json::member("browser_page", &T::browser_page),
        json::member("current_url", &T::current_url, json::optional, json::Emit::null_when_none),
        json::member("current_url_title", &T::current_url_title, json::optional,
                     json::Emit::null_when_none),
        json::member("linked_references", &T::linked_references),
        json::member("schedule_open", &T::schedule_open),
        json::member("session_end_at", &T::session_end_at, json::optional,
                     json::Emit::null_when_none),
        json::member("input_monitoring", &T::input_monitoring),
        json::member("hid_active", &T::hid_active),
    };
};

template <>
struct json::Record<app::ActiveAssignmentState> {
    using T = app::ActiveAssignmentState;
    static constexpr std::string_view name = "ActiveAssignmentState";
    static constexpr auto members = std::tuple{
        json::member("assignment", &T::assignment),
        json::member("linked_references", &T::linked_references),
        json::member("schedule_open", &T::schedule_open),
        json::member("session_end_at", &T::session_end_at, json::optional,
                     json::Emit::null_when_none),
        json::member("input_monitoring", &T::input_monitoring),
        json::member("hid_active", &T::hid_active),
    };
};
