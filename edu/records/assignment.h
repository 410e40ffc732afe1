#pragma once

// The assignment record and its parts (rule flags, editor settings, rubric,
// weekly access windows, reference documents), with the access-time rules that
// decide whether an assignment is open, for everyone or for one student, and
// until when.
//
// Moments are local date-times (support::OffsetDateTime): instants compare by
// their UTC value alone; the window rules read the wall clock as the instant
// plus the offset paired with it. Rules whose results are times take the time
// zone whose offsets those results carry (the machine's zone by default).

#include <date/date.h>
#include <date/tz.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "edu/records/browser.h"
#include "edu/records/feedback.h"
#include "support/codec.h"
#include "support/json/json.h"
#include "support/time.h"

// A calendar date travels as its text YYYY-MM-DD.
template <>
struct json::Codec<date::year_month_day> {
    static constexpr std::string_view expected = "a formatted date string";
    static std::expected<date::year_month_day, std::string> from_string(std::string_view text) {
        return support::parse_calendar_date(text);
    }
    static std::string to_string(const date::year_month_day& day) {
        return support::format_calendar_date(day);
    }
};

namespace edu {

// The nine rule flags of an assignment; all false by default.
struct AssignmentPolicy {
    bool allow_dictation = false;
    bool allow_offline_editing = false;
    bool copy_paste_allowed = false;  // carried only
    bool export_allowed = false;
    bool images_allowed = false;  // carried only
    bool require_lockdown = false;
    bool require_permission_to_rejoin = false;
    bool require_fullscreen = false;
    bool show_rubric_to_student = false;

    friend bool operator==(const AssignmentPolicy&, const AssignmentPolicy&) = default;
};

// The editor's font and spacing settings.
struct EditorPolicy {
    std::string font_family = "times";
    std::uint16_t font_size = 12;
    std::string line_height = "double";
    bool font_locked = false;

    friend bool operator==(const EditorPolicy&, const EditorPolicy&) = default;
};

// One criterion of an assignment's rubric. A criterion read without an "id"
// draws a fresh random identifier each time it is read.
struct RubricCriterion {
    std::string id = support::uuid_v4();
    std::string title = "Criterion";
    std::string description;
    std::uint16_t points = 4;

    friend bool operator==(const RubricCriterion&, const RubricCriterion&) = default;
};

// The weekdays on which an occurrence of an access window may begin.
struct ActiveDays {
    bool monday = false;
    bool tuesday = false;
    bool wednesday = false;
    bool thursday = false;
    bool friday = false;
    bool saturday = false;
    bool sunday = false;

    // The flag of a weekday.
    bool on(date::weekday day) const;

    friend bool operator==(const ActiveDays&, const ActiveDays&) = default;
};

// The local date on which the occurrence of a window that matters at a moment
// began, with that date's weekday.
struct WindowAnchor {
    date::year_month_day day;
    date::weekday weekday;

    friend bool operator==(const WindowAnchor&, const WindowAnchor&) = default;
};

// One weekly access window. Hours and minutes are carried as read (0 to 255);
// an hour of 24 or more or a minute of 60 or more makes that bound 00:00. An end
// before the start makes the window overnight: it closes on the following day.
struct AssignmentWindow {
    std::string label;
    ActiveDays days;
    std::optional<date::year_month_day> end_date;  // last day an occurrence may begin
    std::uint8_t start_hour = 0;
    std::uint8_t start_minute = 0;
    std::uint8_t end_hour = 0;
    std::uint8_t end_minute = 0;

    // The anchor of the occurrence that matters at `now`, or none after `end_date`.
    std::optional<WindowAnchor> active_anchor(const support::OffsetDateTime& now) const;

    // Whether an occurrence contains `now`; both bounds hh:mm:00.000000000 are inside.
    bool contains(const support::OffsetDateTime& now) const;

    // The end of the occurrence that contains `now`, in `zone`; none when no
    // occurrence contains it or that end does not exist on the wall clock. An end
    // that occurs twice (clocks set back) is the later instant.
    std::optional<support::OffsetDateTime> active_deadline(
        const support::OffsetDateTime& now,
        const date::time_zone* zone = support::machine_zone()) const;

    friend bool operator==(const AssignmentWindow&, const AssignmentWindow&) = default;
};

// A document attached to an assignment, carried whole as a data URL. Nothing of
// its content is checked here.
struct ReferenceDocument {
    std::string id;
    std::string title;
    std::string mime_type;
    std::string data_url;
    std::uint64_t size_bytes = 0;

    friend bool operator==(const ReferenceDocument&, const ReferenceDocument&) = default;
};

// One assignment as the backend publishes it and the local store keeps it.
struct Assignment {
    std::string id;
    std::string title;
    std::string course;
    std::optional<std::string> classroom_id;
    std::optional<std::string> classroom_name;
    std::string prompt;
    std::string instructions;
    std::string starter_document;
    std::vector<AssignmentWindow> windows;
    AssignmentPolicy policy;
    EditorPolicy editor_policy;
    BrowserPolicy browser_policy;
    std::vector<std::string> assigned_students;
    std::vector<std::string> linked_assignment_ids;
    std::vector<ReferenceDocument> reference_documents;
    std::vector<RubricCriterion> rubric;
    std::optional<StudentFeedback> student_feedback;
    std::optional<StudentAccessRequest> student_access_request;
    std::optional<StudentFeedbackRequest> student_feedback_request;
    std::optional<std::string> temporary_access_until;  // RFC 3339, for everyone
    // Normalised student name to RFC 3339 time; written in the map's own order.
    std::unordered_map<std::string, std::string> student_temporary_access_until;
    bool access_revoked = false;
    std::string created_at;
    std::string updated_at;

    // Open for everyone at `now`: not revoked, and the assignment-wide temporary
    // access not yet past or a window containing `now`.
    bool is_open_at(const support::OffsetDateTime& now) const;

    // As is_open_at, with the later of the student's own and the assignment-wide
    // temporary access in place of the assignment-wide one.
    bool is_open_at_for_student(const support::OffsetDateTime& now,
                                std::optional<std::string_view> student_name) const;

    // The key under which a student name is looked up: Unicode white space
    // trimmed from both ends, then the full lower-case mapping.
    static std::string normalized_student_key(std::string_view name);

    // The later of the student's own and the assignment-wide temporary access,
    // each counted only when its text parses as RFC 3339; paired with the offset
    // of `zone` in force at that instant.
    std::optional<support::OffsetDateTime> effective_temporary_access_until(
        std::optional<std::string_view> student_name,
        const date::time_zone* zone = support::machine_zone()) const;

    // Until when the student's present access lasts: the latest of the deadlines
    // of the windows containing `now` and of a temporary access not yet past;
    // none when revoked or when nothing counts.
    std::optional<support::OffsetDateTime> current_access_deadline_for_student(
        const support::OffsetDateTime& now, std::optional<std::string_view> student_name,
        const date::time_zone* zone = support::machine_zone()) const;

    friend bool operator==(const Assignment&, const Assignment&) = default;
};

}  // namespace edu

template <>
struct json::Record<edu::AssignmentPolicy> {
    using T = edu::AssignmentPolicy;
    static constexpr std::string_view name = "AssignmentPolicy";
    static constexpr auto members = std::tuple{
        json::member("allow_dictation", &T::allow_dictation, json::defaulted),
        json::member("allow_offline_editing", &T::allow_offline_editing, json::defaulted),
        json::member("copy_paste_allowed", &T::copy_paste_allowed, json::defaulted),
        json::member("export_allowed", &T::export_allowed, json::defaulted),
        json::member("images_allowed", &T::images_allowed, json::defaulted),
        json::member("require_lockdown", &T::require_lockdown, json::defaulted),
        json::member("require_permission_to_rejoin", &T::require_permission_to_rejoin,
                     json::defaulted),
        json::member("require_fullscreen", &T::require_fullscreen, json::defaulted),
        json::member("show_rubric_to_student", &T::show_rubric_to_student, json::defaulted),
    };
};

template <>
struct json::Record<edu::EditorPolicy> {
    using T = edu::EditorPolicy;
    static constexpr std::string_view name = "EditorPolicy";
    static constexpr auto members = std::tuple{
        json::member("font_family", &T::font_family, json::defaulted),
        json::member("font_size", &T::font_size, json::defaulted),
        json::member("line_height", &T::line_height, json::defaulted),
        json::member("font_locked", &T::font_locked, json::defaulted),
    };
};

template <>
struct json::Record<edu::RubricCriterion> {
    using T = edu::RubricCriterion;
    static constexpr std::string_view name = "RubricCriterion";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id, json::defaulted),
        json::member("title", &T::title, json::defaulted),
        json::member("description", &T::description, json::defaulted),
        json::member("points", &T::points, json::defaulted),
    };
};

template <>
struct json::Record<edu::ActiveDays> {
    using T = edu::ActiveDays;
    static constexpr std::string_view name = "ActiveDays";
    static constexpr auto members = std::tuple{
        json::member("monday", &T::monday),       json::member("tuesday", &T::tuesday),
        json::member("wednesday", &T::wednesday), json::member("thursday", &T::thursday),
        json::member("friday", &T::friday),       json::member("saturday", &T::saturday),
        json::member("sunday", &T::sunday),
    };
};

template <>
struct json::Record<edu::AssignmentWindow> {
    using T = edu::AssignmentWindow;
    static constexpr std::string_view name = "AssignmentWindow";
    static constexpr auto members = std::tuple{
        json::member("label", &T::label),
        json::member("days", &T::days),
        json::member("end_date", &T::end_date, json::defaulted, json::Emit::null_when_none),
        json::member("start_hour", &T::start_hour),
        json::member("start_minute", &T::start_minute),
        json::member("end_hour", &T::end_hour),
        json::member("end_minute", &T::end_minute),
    };
};

template <>
struct json::Record<edu::ReferenceDocument> {
    using T = edu::ReferenceDocument;
    static constexpr std::string_view name = "ReferenceDocument";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id, json::defaulted),
        json::member("title", &T::title, json::defaulted),
        json::member("mime_type", &T::mime_type, json::defaulted),
        json::member("data_url", &T::data_url, json::defaulted),
        json::member("size_bytes", &T::size_bytes, json::defaulted),
    };
};

template <>
struct json::Record<edu::Assignment> {
    using T = edu::Assignment;
    static constexpr std::string_view name = "Assignment";
    static constexpr auto members = std::tuple{
        json::member("id", &T::id),
        json::member("title", &T::title),
        json::member("course", &T::course),
        json::member("classroom_id", &T::classroom_id, json::defaulted, json::Emit::null_when_none),
        json::member("classroom_name", &T::classroom_name, json::defaulted,
                     json::Emit::null_when_none),
        json::member("prompt", &T::prompt),
        json::member("instructions", &T::instructions),
        json::member("starter_document", &T::starter_document, json::defaulted),
        json::member("windows", &T::windows),
        json::member("policy", &T::policy, json::defaulted),
        json::member("editor_policy", &T::editor_policy, json::defaulted),
        json::member("browser_policy", &T::browser_policy, json::defaulted),
        json::member("assigned_students", &T::assigned_students, json::defaulted),
        json::member("linked_assignment_ids", &T::linked_assignment_ids, json::defaulted),
        json::member("reference_documents", &T::reference_documents, json::defaulted),
        json::member("rubric", &T::rubric, json::defaulted),
        json::member("student_feedback", &T::student_feedback, json::defaulted,
                     json::Emit::null_when_none),
        json::member("student_access_request", &T::student_access_request, json::defaulted,
                     json::Emit::null_when_none),
        json::member("student_feedback_request", &T::student_feedback_request, json::defaulted,
                     json::Emit::null_when_none),
        json::member("temporary_access_until", &T::temporary_access_until, json::defaulted,
                     json::Emit::null_when_none),
        json::member("student_temporary_access_until", &T::student_temporary_access_until,
                     json::defaulted),
        json::member("access_revoked", &T::access_revoked, json::defaulted),
        json::member("created_at", &T::created_at),
        json::member("updated_at", &T::updated_at),
    };
};
