#pragma once
// The launcher's commands: the bootstrap (every cached assignment and stored membership, read
// from the store or first brought up to date with the backend), joining and leaving classes,
// the student's access and feedback requests, and the resolution of a teacher's annotation.
// Nothing is held in memory between calls: each call lists the store again.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/dispatcher.h"
#include "edu/records/records.h"
#include "edu/store/backend.h"
#include "support/json/json.h"

namespace app {

// The answer of the bootstrap, join, leave and request commands.
struct BootstrapPayload {
    std::vector<edu::Assignment> assignments;           // the store's order: by title
    std::vector<edu::ClassroomMembership> memberships;  // the store's order: by classroom name
    std::string app_version;
    std::string app_release_id;
    std::string input_monitoring;
    bool hid_active = false;
};

struct JoinClassroomRequest {
    std::string code;          // as typed
    std::string student_name;  // as typed
};

struct LeaveClassroomRequest {
    std::string classroom_id;
};

struct AssignmentAccessRequestInput {
    std::string assignment_id;
    std::string student_name;
    std::optional<std::string> note;
};

struct AssignmentFeedbackRequestInput {
    std::string assignment_id;
    std::string student_name;
    std::optional<std::string> note;
};

struct ResolveFeedbackAnnotationRequest {
    std::string assignment_id;
    std::string student_name;
    std::string annotation_key;
};

// The payload with empty lists, answered by the bootstrap while the environment integrity check
// reports a problem.
BootstrapPayload empty_bootstrap_payload();

// Every cached assignment and every stored membership, from the store alone.
std::expected<BootstrapPayload, std::string> cached_bootstrap_payload();

// Brings the store up to date with the backend, one stored membership at a time, then answers
// cached_bootstrap_payload. A membership whose request fails is left as cached; a classroom the
// backend no longer returns is removed with its membership, assignments and their documents.
std::expected<BootstrapPayload, std::string> sync_bootstrap_payload(
    const edu::BackendClient& backend);

// The join code as the backend knows it: surrounding Unicode white space removed, ASCII letters
// in upper case, everything else unchanged.
std::string normalize_join_code(std::string_view code);

// Enrols the student: the backend confirms the code, the classroom and its assignments are
// cached and a membership is stored.
std::expected<BootstrapPayload, std::string> join_classroom(const edu::BackendClient& backend,
                                                            const JoinClassroomRequest& request);

// Forgets a classroom locally: its memberships, the cached classroom, its assignments and their
// documents. The backend is not told.
std::expected<BootstrapPayload, std::string> leave_classroom(const LeaveClassroomRequest& request);

// Records the student's request in the cached assignment (the launcher shows it until the
// backend's copy replaces the cache). A blank name marks nothing.
std::expected<void, std::string> mark_cached_assignment_access_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note);
std::expected<void, std::string> mark_cached_assignment_feedback_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note);

// Sends the request to the backend, marks the cached assignment, answers the bootstrap.
std::expected<BootstrapPayload, std::string> request_assignment_access(
    const edu::BackendClient& backend, const AssignmentAccessRequestInput& request);
std::expected<BootstrapPayload, std::string> request_assignment_feedback(
    const edu::BackendClient& backend, const AssignmentFeedbackRequestInput& request);

// Tells the backend, through the stored membership of the assignment's classroom, that the
// student dealt with an annotation. Nothing is recorded locally.
std::expected<void, std::string> resolve_feedback_annotation(
    const edu::BackendClient& backend, const ResolveFeedbackAnnotationRequest& request);

// Adds this group's commands to the dispatcher.
void register_class_commands(Dispatcher& dispatcher);

}  // namespace app

template <>
struct json::Record<app::BootstrapPayload> {
    using T = app::BootstrapPayload;
    static constexpr std::string_view name = "BootstrapPayload";
    static constexpr auto members = std::tuple{
        json::member("assignments", &T::assignments),
        json::member("memberships", &T::memberships),
        json::member("app_version", &T::app_version),
        json::member("app_release_id", &T::app_release_id),
        json::member("input_monitoring", &T::input_monitoring),
        json::member("hid_active", &T::hid_active),
    };
};

template <>
struct json::Record<app::JoinClassroomRequest> {
    using T = app::JoinClassroomRequest;
    static constexpr std::string_view name = "JoinClassroomRequest";
    static constexpr auto members = std::tuple{
        json::member("code", &T::code),
        json::member("student_name", &T::student_name),
    };
};

template <>
struct json::Record<app::LeaveClassroomRequest> {
    using T = app::LeaveClassroomRequest;
    static constexpr std::string_view name = "LeaveClassroomRequest";
    static constexpr auto members = std::tuple{
        json::member("classroom_id", &T::classroom_id),
    };
};

template <>
struct json::Record<app::AssignmentAccessRequestInput> {
    using T = app::AssignmentAccessRequestInput;
    static constexpr std::string_view name = "AssignmentAccessRequestInput";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("note", &T::note, json::optional),
    };
};

template <>
struct json::Record<app::AssignmentFeedbackRequestInput> {
    using T = app::AssignmentFeedbackRequestInput;
    static constexpr std::string_view name = "AssignmentFeedbackRequestInput";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("note", &T::note, json::optional),
    };
};

template <>
struct json::Record<app::ResolveFeedbackAnnotationRequest> {
    using T = app::ResolveFeedbackAnnotationRequest;
    static constexpr std::string_view name = "ResolveFeedbackAnnotationRequest";
    static constexpr auto members = std::tuple{
        json::member("assignment_id", &T::assignment_id),
        json::member("student_name", &T::student_name),
        json::member("annotation_key", &T::annotation_key),
    };
};
