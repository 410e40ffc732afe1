#pragma once

// The live-session snapshot of a student's writing session, and the focus
// changes of the writing window it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "edu/records/browser.h"
#include "edu/records/enforcement.h"
#include "support/json/json.h"

namespace edu {

// One focus change of the writing window.
struct FocusEvent {
    std::int64_t t = 0;  // milliseconds since the Unix epoch
    std::string state;
    std::optional<std::string> reason;  // left out when none

    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

// The snapshot the teacher's side follows live; written to the local file
// (pretty) and to the backend (compact), never read back.
struct LiveStudentSession {
    std::string id;
    std::string assignment_id;
    std::string assignment_title;
    std::string course;
    std::optional<std::string> classroom;
    std::string student_name;
    std::string current_text;
    std::vector<json::Value> document_history;
    std::vector<json::Value> document_history_tail;      // left out when empty
    std::optional<std::uint64_t> history_base_count;     // left out when none
    std::optional<std::uint64_t> history_base_t;         // left out when none
    std::optional<std::string> current_text_checkpoint;  // left out when none
    std::string keystroke_log;
    std::vector<FocusEvent> focus_events;
    std::optional<std::string> current_url;
    std::optional<std::string> current_url_title;
    std::vector<UrlVisit> url_history;
    std::uint64_t violation_count = 0;
    std::vector<PolicyViolationRecord> violations;
    std::string last_activity_at;
    bool schedule_open = false;
    bool focused = false;
    bool hid_active = false;
    bool capture_replay = false;
    std::optional<std::string> replay_session_id;
    std::optional<std::string> client_platform;  // left out when none
    std::optional<std::string> app_version;      // left out when none
    std::string updated_at;
};

}  // namespace edu

template <>
struct json::Record<edu::FocusEvent> {
    using T = edu::FocusEvent;
    static constexpr std::string_view name = "FocusEvent";
    static constexpr auto members = std::tuple{
        json::member("t", &T::t),
        json::member("state", &T::state),
        json::member("reason", &T::reason, json::defaulted, json::Emit::skip_when_none),
    };
};

template <>
struct json::Record<edu::LiveStudentSession> {
    using T = edu::LiveStudentSession;
    static constexpr std::string_view name = "LiveStudentSession";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id),
        json::member("assignment_id", &T::assignment_id),
        json::member("assignment_title", &T::assignment_title),
        json::member("course", &T::course),
        json::member("classroom", &T::classroom, json::defaulted, json::Emit::null_when_none),
        json::member("student_name", &T::student_name),
        json::member("current_text", &T::current_text),
        json::member("document_history", &T::document_history),
        json::member("document_history_tail", &T::document_history_tail, json::defaulted,
                     json::Emit::skip_when_empty),
        json::member("history_base_count", &T::history_base_count, json::defaulted,
                     json::Emit::skip_when_none),
        json::member("history_base_t", &T::history_base_t, json::defaulted,
                     json::Emit::skip_when_none),
        json::member("current_text_checkpoint", &T::current_text_checkpoint, json::defaulted,
                     json::Emit::skip_when_none),
        json::member("keystroke_log", &T::keystroke_log),
        json::member("focus_events", &T::focus_events),
        json::member("current_url", &T::current_url, json::defaulted, json::Emit::null_when_none),
        json::member("current_url_title", &T::current_url_title, json::defaulted,
                     json::Emit::null_when_none),
        json::member("url_history", &T::url_history),
        json::member("violation_count", &T::violation_count),
        json::member("violations", &T::violations),
        json::member("last_activity_at", &T::last_activity_at),
        json::member("schedule_open", &T::schedule_open),
        json::member("focused", &T::focused),
        json::member("hid_active", &T::hid_active),
        json::member("capture_replay", &T::capture_replay),
        json::member("replay_session_id", &T::replay_session_id, json::defaulted,
                     json::Emit::null_when_none),
        json::member("client_platform", &T::client_platform, json::defaulted,
                     json::Emit::skip_when_none),
        json::member("app_version", &T::app_version, json::defaulted, json::Emit::skip_when_none),
        json::member("updated_at", &T::updated_at),
    };
};
