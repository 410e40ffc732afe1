#include "edu/store/backend.h"

#include <fmt/format.h>

#include <cstdlib>

#include "edu/store/http.h"
#include "support/unicode.h"

#ifndef INKWARDEN_BACKEND_ORIGIN
#error "INKWARDEN_BACKEND_ORIGIN must name the backend origin"
#endif

namespace edu {
namespace {

// Whose answer bodies are read: a GET reads only a success body, the live
// session also the body of a 409, the other POSTs none at all.
bool success_body(long status) { return status >= 200 && status <= 299; }
bool live_session_body(long status) { return status == 409 || success_body(status); }
bool no_body(long) { return false; }

// The query of the configuration and assignment requests.
std::string student_query(std::string_view join_code, std::optional<std::string_view> student_name,
                          bool joining) {
    std::string query;
    http::append_query_pair(query, "join_code", join_code);
    if (student_name) {
        const std::string trimmed = support::trim_white_space(*student_name);
        if (!trimmed.empty()) http::append_query_pair(query, "student_name", trimmed);
    }
    if (joining) http::append_query_pair(query, "joining", "1");
    return query;
}

// A JSON object of text members, written in ascending key order.
std::string text_object(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    json::Value::Object object;
    for (const auto& [key, value] : members)
        object.emplace(std::string{key}, json::Value{std::string{value}});
    return json::to_string(json::Value{std::move(object)});
}

// GET of a record: a status outside 200-299 fails with `what`, a body that is
// not the record with the decoding failure alone.
template <class T>
std::expected<T, std::string> get_record(const std::string& url, std::chrono::milliseconds limit,
                                         std::string_view what) {
    auto answer = http::send_web_request(url, std::nullopt, limit, success_body);
    if (!answer) return std::unexpected{std::move(answer.error())};
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected{
            fmt::format("{} failed: {}", what, http::status_text(answer->status))};
    }
    if (answer->body_failure) return std::unexpected{std::move(*answer->body_failure)};
    auto record = json::from_str<T>(answer->body);
    if (!record) return std::unexpected{"error decoding response body: " + record.error()};
    return record;
}

// POST whose answer body is not read.
std::expected<void, std::string> post(const std::string& url, std::string_view body,
                                      std::chrono::milliseconds limit, std::string_view what) {
    auto answer = http::send_web_request(url, body, limit, no_body);
    if (!answer) return std::unexpected{std::move(answer.error())};
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected{
            fmt::format("{} failed: {}", what, http::status_text(answer->status))};
    }
    return {};
}

}  // namespace

std::string_view built_in_backend_origin() {
#ifdef INKWARDEN_AUTOMATION
    // Test builds only: each end-to-end scenario runs its own application against its own
    // fake backend, whose origin it names here. A release build has no such override.
    static const std::string overridden = [] {
        const char* value = std::getenv("INKWARDEN_E2E_BACKEND_ORIGIN");
        return value ? std::string{value} : std::string{};
    }();
    if (!overridden.empty()) return overridden;
#endif
    return INKWARDEN_BACKEND_ORIGIN;
}

std::string BackendClient::student_config_url_with_mode(
    std::string_view join_code, std::optional<std::string_view> student_name, bool joining) const {
    return fmt::format("{}/api/edu/student/config?{}", origin_,
                       student_query(join_code, student_name, joining));
}

std::expected<StudentConfigResponse, std::string> BackendClient::fetch_student_config(
    std::string_view join_code, std::optional<std::string_view> student_name) const {
    return get_record<StudentConfigResponse>(
        student_config_url_with_mode(join_code, student_name, false), time_limit_,
        "student config request");
}

std::expected<StudentConfigResponse, std::string> BackendClient::fetch_student_join_config(
    std::string_view join_code, std::optional<std::string_view> student_name) const {
    return get_record<StudentConfigResponse>(
        student_config_url_with_mode(join_code, student_name, true), time_limit_,
        "student config request");
}

std::expected<StudentAssignmentResponse, std::string> BackendClient::fetch_student_assignment(
    std::string_view assignment_id, std::string_view join_code,
    std::optional<std::string_view> student_name) const {
    const std::string url = fmt::format("{}/api/edu/student/assignments/{}?{}", origin_,
                                        http::path_segment(assignment_id),
                                        student_query(join_code, student_name, false));
    return get_record<StudentAssignmentResponse>(url, time_limit_, "student assignment request");
}

std::expected<LiveSessionPublishAck, std::string> BackendClient::submit_live_session(
    const LiveStudentSession& session) const {
    return submit_live_session_to_origin(session, origin_);
}

std::expected<LiveSessionPublishAck, std::string> BackendClient::submit_live_session_to_origin(
    const LiveStudentSession& session, std::string_view origin) const {
    std::string cleaned = support::trim_white_space(origin);
    while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
    if (cleaned.empty())
        return std::unexpected{std::string{"live session publish failed: empty API origin"}};

    auto answer = http::send_web_request(cleaned + "/api/edu/live-sessions",
                                         json::to_string(session), time_limit_, live_session_body);
    if (!answer) return std::unexpected{std::move(answer.error())};
    // A body that does not arrive whole reads as no acknowledgement.
    if (answer->status == 409) {
        // The backend lost track of the session's history: without a readable
        // acknowledgement, ask for a text checkpoint.
        if (auto ack = json::from_str<LiveSessionPublishAck>(answer->body)) return *ack;
        return LiveSessionPublishAck{.needs_checkpoint = true};
    }
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected{"live session publish failed: " + http::status_text(answer->status)};
    }
    if (auto ack = json::from_str<LiveSessionPublishAck>(answer->body)) return *ack;
    return LiveSessionPublishAck{};
}

std::expected<void, std::string> BackendClient::submit_replay_record(
    const EduReplayRecord& record) const {
    return post(origin_ + "/api/edu/replays", json::to_string(record), time_limit_,
                "replay publish");
}

std::expected<void, std::string> BackendClient::record_student_assignment_open(
    std::string_view assignment_id, std::string_view join_code,
    std::string_view student_name) const {
    const std::string name = support::trim_white_space(student_name);
    if (name.empty()) return {};
    return post(fmt::format("{}/api/edu/student/assignments/{}/open", origin_,
                            http::path_segment(assignment_id)),
                text_object({{"join_code", join_code}, {"student_name", name}}), time_limit_,
                "student assignment open log");
}

std::expected<void, std::string> BackendClient::record_student_assignment_close(
    std::string_view assignment_id, std::string_view join_code,
    std::string_view student_name) const {
    const std::string name = support::trim_white_space(student_name);
    if (name.empty()) return {};
    return post(fmt::format("{}/api/edu/student/assignments/{}/close", origin_,
                            http::path_segment(assignment_id)),
                text_object({{"join_code", join_code}, {"student_name", name}}), time_limit_,
                "student assignment close log");
}

std::expected<void, std::string> BackendClient::submit_assignment_access_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note) const {
    return post(fmt::format("{}/api/edu/assignments/{}/access-requests", origin_,
                            http::path_segment(assignment_id)),
                text_object({{"note", note.value_or("")}, {"student_name", student_name}}),
                time_limit_, "access request");
}

std::expected<void, std::string> BackendClient::submit_assignment_feedback_request(
    std::string_view assignment_id, std::string_view student_name,
    std::optional<std::string_view> note) const {
    return post(fmt::format("{}/api/edu/assignments/{}/feedback-requests", origin_,
                            http::path_segment(assignment_id)),
                text_object({{"note", note.value_or("")}, {"student_name", student_name}}),
                time_limit_, "feedback request");
}

std::expected<void, std::string> BackendClient::submit_feedback_annotation_resolution(
    std::string_view assignment_id, std::string_view join_code, std::string_view student_name,
    std::string_view annotation_key) const {
    return post(fmt::format("{}/api/edu/student/assignments/{}/feedback-resolutions", origin_,
                            http::path_segment(assignment_id)),
                text_object({{"annotation_key", annotation_key},
                             {"join_code", join_code},
                             {"student_name", student_name}}),
                time_limit_, "feedback resolution");
}

}  // namespace edu
