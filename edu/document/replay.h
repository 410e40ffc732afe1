#pragma once

// The edit history of a document and the replay record that carries a session's
// whole history to the backend.
//
// An edit-history entry is a JSON object {absolute_wall_ms?, del, ins, pos, t}:
// at `pos` (code points) `del` was removed and `ins` inserted, at `t`
// milliseconds on the time line of whoever made it; `absolute_wall_ms` is the
// wall-clock time in milliseconds since 1970.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/document.h"
#include "edu/records/records.h"
#include "support/json/json.h"

namespace edu {

// The entry with only its known members, or none when `t` or `pos` is not an
// unsigned 64-bit integer or `del` or `ins` is not a text. An `absolute_wall_ms`
// that is no unsigned 64-bit integer is left out.
std::optional<core::HistoryEdit> normalize_doc_history_entry(const json::Value& entry);

// Appends the cleaned form of every acceptable entry, in order; answers how many.
std::uint64_t append_doc_history_entries(std::vector<core::HistoryEntry>& history,
                                         std::span<const json::Value> entries);

// The `t` of the last entry that has an unsigned 64-bit integer `t`; 0 when none has.
std::uint64_t history_last_t_ms(std::span<const core::HistoryEntry> entries);

// A session's edit history as the teacher's replay gets it; written compact only.
struct EduReplayRecord {
    std::string id;
    std::string live_session_id;
    std::string assignment_id;
    std::string assignment_title;
    std::string course;
    std::optional<std::string> classroom;
    std::string student_name;
    std::string current_text;
    std::vector<core::HistoryEntry> document_history;
    std::string keystroke_log;
    std::vector<FocusEvent> focus_events;
    std::optional<std::string> current_url;
    std::optional<std::string> current_url_title;
    std::vector<UrlVisit> url_history;
    std::uint64_t violation_count = 0;
    std::vector<PolicyViolationRecord> violations;
    std::string last_activity_at;
    bool focused = false;
    bool hid_active = false;
    std::uint64_t start_wall_ns = 0;
    std::string updated_at;

    friend bool operator==(const EduReplayRecord&, const EduReplayRecord&) = default;
};

}  // namespace edu

template <>
struct json::Record<edu::EduReplayRecord> {
    using T = edu::EduReplayRecord;
    static constexpr std::string_view name = "EduReplayRecord";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id),
        json::member("live_session_id", &T::live_session_id),
        json::member("assignment_id", &T::assignment_id),
        json::member("assignment_title", &T::assignment_title),
        json::member("course", &T::course),
        json::member("classroom", &T::classroom, json::optional, json::Emit::null_when_none),
        json::member("student_name", &T::student_name),
        json::member("current_text", &T::current_text),
        json::member("document_history", &T::document_history),
        json::member("keystroke_log", &T::keystroke_log),
        json::member("focus_events", &T::focus_events),
        json::member("current_url", &T::current_url, json::optional, json::Emit::null_when_none),
        json::member("current_url_title", &T::current_url_title, json::optional,
                     json::Emit::null_when_none),
        json::member("url_history", &T::url_history),
        json::member("violation_count", &T::violation_count),
        json::member("violations", &T::violations),
        json::member("last_activity_at", &T::last_activity_at),
        json::member("focused", &T::focused),
        json::member("hid_active", &T::hid_active),
        json::member("start_wall_ns", &T::start_wall_ns),
        json::member("updated_at", &T::updated_at),
    };
};
