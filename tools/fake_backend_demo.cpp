// The demonstration service of the fake backend: one classroom, one assignment
// that is open for everyone, and acknowledgements for everything sent.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/json/json.h"
#include "tools/fake_backend.h"

namespace fake {
namespace {

constexpr std::string_view demo_assignment_id = "demo-essay";

// A JSON string literal of the text.
std::string json_string(std::string_view text) { return json::to_string(json::Value{text}); }

std::string classroom_json(std::string_view join_code) {
    return fmt::format(
        R"({{"id":"demo-class","name":"Demo Class","join_code":{},"teacher_name":"Demo Teacher",)"
        R"("students":[],"removed_students":[],"student_aliases":{{}},)"
        R"("created_at":"2026-01-05T08:00:00+00:00","updated_at":"2026-01-05T08:00:00+00:00"}})",
        json_string(join_code));
}

std::string assignment_json() {
    return fmt::format(
        R"({{"id":"{}","title":"Demo Essay","course":"English","classroom_id":"demo-class",)"
        R"("classroom_name":"Demo Class","prompt":"Describe a place you know well.",)"
        R"("instructions":"Write at least three paragraphs.","starter_document":"",)"
        R"("windows":[{{"label":"Every day","days":{{"monday":true,"tuesday":true,"wednesday":true,)"
        R"("thursday":true,"friday":true,"saturday":true,"sunday":true}},"end_date":null,)"
        R"("start_hour":0,"start_minute":0,"end_hour":23,"end_minute":59}}],)"
        R"("temporary_access_until":"2099-12-31T23:59:59+00:00",)"
        R"("created_at":"2026-01-05T08:00:00+00:00","updated_at":"2026-01-05T08:00:00+00:00"}})",
        demo_assignment_id);
}

std::string name_json(const Request& request) {
    const auto name = query_value(request.query, "student_name");
    return name ? json_string(*name) : "null";
}

}  // namespace

void serve_demo(Backend& backend, std::string_view join_code) {
    const std::string code{join_code};
    backend.handle("GET", "/api/edu/student/config", [code](const Request& request) {
        if (query_value(request.query, "join_code") != code) return Reply::json(404, "");
        return Reply::json(
            200, fmt::format(R"({{"classroom":{},"assignments":[{}],"canonical_student_name":{}}})",
                             classroom_json(code), assignment_json(), name_json(request)));
    });
    const std::string assignment_path =
        fmt::format("/api/edu/student/assignments/{}", demo_assignment_id);
    backend.handle("GET", assignment_path, [code](const Request& request) {
        if (query_value(request.query, "join_code") != code) return Reply::json(404, "");
        return Reply::json(
            200,
            fmt::format(
                R"({{"classroom":{},"assignment":{},"linked_references":[],"schedule_open":true,)"
                R"("session_end_at":null,"canonical_student_name":{}}})",
                classroom_json(code), assignment_json(), name_json(request)));
    });
    auto histories = std::make_shared<std::pair<std::mutex, LiveHistories>>();
    backend.handle("POST", "/api/edu/live-sessions", [histories](const Request& request) {
        std::lock_guard lock{histories->first};
        return live_session_reply(histories->second, request);
    });
    // Replays, opening and closing records, requests and resolutions.
    backend.handle_default([](const Request& request) {
        return request.method == "POST" ? Reply::json(200, "{}") : Reply::json(404, "");
    });
}

}  // namespace fake
