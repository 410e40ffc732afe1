#pragma once
// What the session commands share: the request records of the assignment commands, the
// document path and document payload of an assignment, its schedule state for a student, the
// lookup of the stored classroom membership, and the process-wide close record of the open
// session (kept in memory only, behind its own mutex).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "edu/document/document.h"
#include "edu/records/records.h"
#include "support/json/json.h"
#include "support/time.h"

namespace app {

// The "request" argument of load_assignment, start_assignment_session and
// refresh_active_assignment.
struct LoadAssignmentRequest {
    std::string assignment_id;
    std::string student_name;

    friend bool operator==(const LoadAssignmentRequest&, const LoadAssignmentRequest&) = default;
};

// The optional "request" argument of close_assignment_session.
struct CloseAssignmentSessionRequest {
    std::string assignment_id;
    std::string student_name;

    friend bool operator==(const CloseAssignmentSessionRequest&,
                           const CloseAssignmentSessionRequest&) = default;
};

// What tells the backend that the open session was closed.
struct ActiveAssignmentCloseRecord {
    std::string assignment_id;
    std::string join_code;
    std::string student_name;

    friend bool operator==(const ActiveAssignmentCloseRecord&,
                           const ActiveAssignmentCloseRecord&) = default;
};

// Whether an assignment is open for a student now, and until when the present access lasts
// (RFC 3339 in the local offset).
struct ScheduleState {
    bool open = false;
    std::optional<std::string> session_end_at;

    friend bool operator==(const ScheduleState&, const ScheduleState&) = default;
};

// The refusal for an assignment whose identifier cannot name a document file of its own.
std::string invalid_document_id_error(std::string_view assignment_id);

// <student documents>/<id>.iwe with the identifier unchanged; refused when the identifier
// would name a file elsewhere (it holds "/" or a NUL byte).
std::expected<std::filesystem::path, std::string> document_path_for(
    const edu::Assignment& assignment);

// The assignment's document payload as stored (a pristine one takes the current starter text),
// or a new one of the starter text when there is no document file. Writes nothing, apart from
// the re-signing of a document whose signature check failed.
std::expected<edu::EduDocumentPayload, std::string> payload_for_assignment(
    const edu::Assignment& assignment, std::string_view student_name);

// The schedule state at the present instant, read once from the clock.
ScheduleState schedule_state_for(const edu::Assignment& assignment, std::string_view student_name,
                                 const date::time_zone* zone = support::machine_zone());
// The same at a given instant.
ScheduleState schedule_state_at(const edu::Assignment& assignment, std::string_view student_name,
                                const support::OffsetDateTime& now,
                                const date::time_zone* zone = support::machine_zone());

// The first stored membership, in listing order, of the classroom; else
// "Classroom membership not found: <id>".
std::expected<edu::ClassroomMembership, std::string> find_membership_for_classroom_id(
    std::string_view classroom_id);

// The process-wide close record: replaced, cleared, taken out, or looked at.
void remember_active_assignment_close_record(std::string assignment_id, std::string join_code,
                                             std::string student_name);
void clear_active_assignment_close_record();
std::optional<ActiveAssignmentCloseRecord> take_active_assignment_close_record();
std::optional<ActiveAssignmentCloseRecord> active_assignment_close_record();

}  // namespace app

template <>
struct json::Record<app::LoadAssignmentRequest> {
    using T = app::LoadAssignmentRequest;
    static constexpr std::string_view name = "LoadAssignmentRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
    };
};

template <>
struct json::Record<app::CloseAssignmentSessionRequest> {
    using T = app::CloseAssignmentSessionRequest;
    static constexpr std::string_view name = "CloseAssignmentSessionRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
    };
};
