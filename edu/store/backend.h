#pragma once

// The backend client: one blocking operation per backend endpoint.
//
// Every call creates its own HTTP client with a total time limit (10 s in the
// application), sends one request and turns the answer into a record, nothing,
// or a failure text: "<what> failed: <code> <reason phrase>" for a status
// outside 200-299, "network error: <client text>" when no answer arrived, the
// client's decoding text alone when a success body is not the record. Nothing
// is retried or logged. Any number of calls may run at once.
//
// The origin comes from the caller: BackendClient::built_in() carries the
// origin built into the program; tests point a client at a fake backend.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "edu/document/replay.h"
#include "edu/records/records.h"
#include "support/json/json.h"

namespace edu {

// The backend's answer to a configuration request: the classroom of a join code
// and its assignments.
struct StudentConfigResponse {
    std::optional<Classroom> classroom;
    std::vector<Assignment> assignments;
    std::optional<std::string> canonical_student_name;
};

// The backend's answer to an assignment request.
struct StudentAssignmentResponse {
    std::optional<Classroom> classroom;
    std::optional<Assignment> assignment;
    std::vector<LinkedAssignmentReference> linked_references;
    bool schedule_open = false;
    std::optional<std::string> session_end_at;  // RFC 3339 text as the backend wrote it
    std::optional<std::string> canonical_student_name;
};

// The backend's acknowledgement of a live-session snapshot.
struct LiveSessionPublishAck {
    std::uint64_t accepted_history_count = 0;
    std::uint64_t latest_history_t = 0;
    bool needs_checkpoint = false;
    bool used_checkpoint = false;

    friend bool operator==(const LiveSessionPublishAck&, const LiveSessionPublishAck&) = default;
};

// The origin built into the program.
std::string_view built_in_backend_origin();

// The time limit of one whole exchange in the application.
inline constexpr std::chrono::milliseconds backend_time_limit{std::chrono::seconds{10}};

class BackendClient {
  public:
    explicit BackendClient(std::string origin,
                           std::chrono::milliseconds time_limit = backend_time_limit)
        : origin_(std::move(origin)), time_limit_(time_limit) {}

    // The client of the built-in origin with the 10-second limit.
    static BackendClient built_in() {
        return BackendClient{std::string{built_in_backend_origin()}};
    }

    const std::string& origin() const { return origin_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }

    // <origin>/api/edu/student/config?join_code=..[&student_name=..][&joining=1]
    // (form-urlencoded; the name trimmed and left out when blank).
    std::string student_config_url_with_mode(std::string_view join_code,
                                             std::optional<std::string_view> student_name,
                                             bool joining) const;

    std::expected<StudentConfigResponse, std::string> fetch_student_config(
        std::string_view join_code, std::optional<std::string_view> student_name) const;
    std::expected<StudentConfigResponse, std::string> fetch_student_join_config(
        std::string_view join_code, std::optional<std::string_view> student_name) const;
    std::expected<StudentAssignmentResponse, std::string> fetch_student_assignment(
        std::string_view assignment_id, std::string_view join_code,
        std::optional<std::string_view> student_name) const;

    // A 409 is no failure: its acknowledgement, or one asking for a text
    // checkpoint when the body is not one. An unreadable success body gives the
    // all-zero acknowledgement.
    std::expected<LiveSessionPublishAck, std::string> submit_live_session(
        const LiveStudentSession& session) const;
    // As submit_live_session to another origin (trimmed, trailing "/" removed);
    // an empty one fails with "live session publish failed: empty API origin".
    std::expected<LiveSessionPublishAck, std::string> submit_live_session_to_origin(
        const LiveStudentSession& session, std::string_view origin) const;

    std::expected<void, std::string> submit_replay_record(const EduReplayRecord& record) const;

    // A name blank after trimming sends nothing and succeeds.
    std::expected<void, std::string> record_student_assignment_open(
        std::string_view assignment_id, std::string_view join_code,
        std::string_view student_name) const;
    std::expected<void, std::string> record_student_assignment_close(
        std::string_view assignment_id, std::string_view join_code,
        std::string_view student_name) const;

    std::expected<void, std::string> submit_assignment_access_request(
        std::string_view assignment_id, std::string_view student_name,
        std::optional<std::string_view> note) const;
    std::expected<void, std::string> submit_assignment_feedback_request(
        std::string_view assignment_id, std::string_view student_name,
        std::optional<std::string_view> note) const;
    std::expected<void, std::string> submit_feedback_annotation_resolution(
        std::string_view assignment_id, std::string_view join_code, std::string_view student_name,
        std::string_view annotation_key) const;

  private:
    std::string origin_;
    std::chrono::milliseconds time_limit_;
};

}  // namespace edu

template <>
struct json::Record<edu::StudentConfigResponse> {
    using T = edu::StudentConfigResponse;
    static constexpr std::string_view name = "StudentConfigResponse";
    static constexpr auto members = std::tuple{
        json::member("classroom", &T::classroom, json::optional),
        json::member("assignments", &T::assignments, json::defaulted),
        json::member("canonical_student_name", &T::canonical_student_name, json::defaulted),
    };
};

template <>
struct json::Record<edu::StudentAssignmentResponse> {
    using T = edu::StudentAssignmentResponse;
    static constexpr std::string_view name = "StudentAssignmentResponse";
    static constexpr auto members = std::tuple{
        json::member("classroom", &T::classroom, json::optional),
        json::member("assignment", &T::assignment, json::optional),
        json::member("linked_references", &T::linked_references, json::defaulted),
        json::member("schedule_open", &T::schedule_open, json::defaulted),
        json::member("session_end_at", &T::session_end_at, json::defaulted),
        json::member("canonical_student_name", &T::canonical_student_name, json::defaulted),
    };
};

template <>
struct json::Record<edu::LiveSessionPublishAck> {
    using T = edu::LiveSessionPublishAck;
    static constexpr std::string_view name = "LiveSessionPublishAck";
    static constexpr auto members = std::tuple{
        json::member("accepted_history_count", &T::accepted_history_count, json::defaulted),
        json::member("latest_history_t", &T::latest_history_t, json::defaulted),
        json::member("needs_checkpoint", &T::needs_checkpoint, json::defaulted),
        json::member("used_checkpoint", &T::used_checkpoint, json::defaulted),
    };
};
