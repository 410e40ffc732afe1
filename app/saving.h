#pragma once
// Saving and live publishing of the student's document.
//
// save_document merges the page's current text, its new edit-history entries and its complete
// lists of visits and violations into the stored document and writes it again, signed and
// encrypted; a change of text is refused while the assignment is not editable for the student.
// publish_live_session turns the page's state into the live-session snapshot (stored locally
// and posted to the backend) and, when asked, posts the replay record of the whole history.
// Both read the store and the document from disk on every call and keep nothing in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatcher.h"
#include "edu/document/replay.h"
#include "edu/records/records.h"
#include "edu/store/backend.h"
#include "support/json/json.h"

namespace app {

// The "request" argument of save_document.
struct SaveDocumentRequest {
    std::string assignment_id;
    std::string student_name;
    std::string markdown;                                // the whole current text
    std::vector<json::Value> doc_history_entries;        // recorded since the last save
    std::vector<edu::UrlVisit> url_history;              // the page's complete list
    std::vector<edu::PolicyViolationRecord> violations;  // the page's complete list
    bool focused = false;                                // the writing window has focus
};

// The answer of save_document.
struct SaveResult {
    std::string status;
    bool persisted = false;  // the document file was written
    bool schedule_open = false;
    std::optional<std::string> session_end_at;  // written as null when none
    bool hid_active = false;
    std::string input_monitoring;

    friend bool operator==(const SaveResult&, const SaveResult&) = default;
};

inline constexpr std::string_view save_complete_status = "Encrypted autosave complete.";
inline constexpr std::string_view editing_locked_status = "Editing is locked right now.";

// The "request" argument of publish_live_session.
struct PublishLiveSessionRequest {
    std::string assignment_id;
    std::string student_name;
    std::optional<std::string> markdown;
    std::vector<json::Value> doc_history_entries;  // the entries the backend has not acknowledged
    std::optional<std::uint64_t> history_base_count;
    std::optional<std::uint64_t> history_base_t;
    std::optional<std::string> current_text_checkpoint;
    std::optional<std::string> current_text;
    std::optional<std::string> last_activity_at;
    std::vector<edu::UrlVisit> url_history;
    std::vector<edu::PolicyViolationRecord> violations;
    std::optional<std::string> current_url;
    std::optional<std::string> current_url_title;
    std::vector<edu::FocusEvent> focus_events;
    bool focused = false;
    bool include_replay = false;
};

// The answer of publish_live_session: the backend's acknowledgement.
struct PresencePublishResult {
    std::string status;
    std::uint64_t accepted_history_count = 0;
    std::uint64_t latest_history_t = 0;
    bool needs_checkpoint = false;
    bool used_checkpoint = false;

    friend bool operator==(const PresencePublishResult&, const PresencePublishResult&) = default;
};

inline constexpr std::string_view presence_updated_status = "Presence updated.";
// What the snapshots name as the platform they come from; the backend expects this value.
inline constexpr std::string_view live_client_platform = "macos";

// The whole save, on a blocking thread: the answer, or the failure text of the step that failed
// (the file on disk then stays as it was).
std::expected<SaveResult, std::string> save_document_blocking(SaveDocumentRequest request,
                                                              std::string input_monitoring,
                                                              bool hid_active);

// The two records a publish sends, built from the request and the stored assignment: the
// live-session snapshot and the replay record.
struct LivePublication {
    edu::LiveStudentSession session;
    edu::EduReplayRecord replay;
};
std::expected<LivePublication, std::string> build_live_publication(
    const PublishLiveSessionRequest& request);

// The whole publish, on a blocking thread: builds the records, stores the snapshot (a failure is
// ignored), posts it (a failure ends the publish with the backend's text) and, when the request
// asks for it, posts the replay record (a failure is ignored).
std::expected<PresencePublishResult, std::string> publish_live_session_blocking(
    const edu::BackendClient& backend, PublishLiveSessionRequest request);

// Adds this group's commands to the dispatcher.
void register_saving_commands(Dispatcher& dispatcher);

}  // namespace app

template <>
struct json::Record<app::SaveDocumentRequest> {
    using T = app::SaveDocumentRequest;
    static constexpr std::string_view name = "SaveDocumentRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("markdown", &T::markdown),
        json::member("doc_history_entries", &T::doc_history_entries, json::defaulted),
        json::member("url_history", &T::url_history),
        json::member("violations", &T::violations),
        json::member("focused", &T::focused),
    };
};

template <>
struct json::Record<app::SaveResult> {
    using T = app::SaveResult;
    static constexpr std::string_view name = "SaveResult";
    static constexpr auto members = std::tuple{
        json::member("status", &T::status),
        json::member("persisted", &T::persisted),
        json::member("schedule_open", &T::schedule_open),
        json::member("session_end_at", &T::session_end_at, json::optional,
                     json::Emit::null_when_none),
        json::member("hid_active", &T::hid_active),
        json::member("input_monitoring", &T::input_monitoring),
    };
};

template <>
struct json::Record<app::PublishLiveSessionRequest> {
    using T = app::PublishLiveSessionRequest;
    static constexpr std::string_view name = "PublishLiveSessionRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("markdown", &T::markdown, json::optional),
        json::member("doc_history_entries", &T::doc_history_entries, json::defaulted),
        json::member("history_base_count", &T::history_base_count, json::optional),
        json::member("history_base_t", &T::history_base_t, json::optional),
        json::member("current_text_checkpoint", &T::current_text_checkpoint, json::optional),
        json::member("current_text", &T::current_text, json::optional),
        json::member("last_activity_at", &T::last_activity_at, json::optional),
        json::member("url_history", &T::url_history),
        json::member("violations", &T::violations),
        json::member("current_url", &T::current_url, json::optional),
        json::member("current_url_title", &T::current_url_title, json::optional),
        json::member("focus_events", &T::focus_events, json::defaulted),
        json::member("focused", &T::focused),
        json::member("include_replay", &T::include_replay, json::defaulted),
    };
};

template <>
struct json::Record<app::PresencePublishResult> {
    using T = app::PresencePublishResult;
    static constexpr std::string_view name = "PresencePublishResult";
    static constexpr auto members = std::tuple{
        json::member("status", &T::status),
        json::member("accepted_history_count", &T::accepted_history_count),
        json::member("latest_history_t", &T::latest_history_t),
        json::member("needs_checkpoint", &T::needs_checkpoint),
        json::member("used_checkpoint", &T::used_checkpoint),
    };
};
