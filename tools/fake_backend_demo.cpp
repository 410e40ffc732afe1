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
    // The history the demo service holds per live session: how many entries
    // and the newest "t", so that the application sends only newer ones.
    struct History {
        std::uint64_t count = 0;
        std::uint64_t latest_t = 0;
    };
    auto histories = std::make_shared<std::pair<std::mutex, std::map<std::string, History>>>();
    backend.handle("POST", "/api/edu/live-sessions", [histories](const Request& request) {
        const auto session = json::parse(request.body);
        if (!session || !session->is_object()) return Reply::json(400, "");
        const auto* id = session->find("id");
        std::lock_guard lock{histories->first};
        History& history =
            histories->second[id && id->is_string() ? *id->as_string() : std::string{}];
        for (const char* key : {"document_history", "document_history_tail"}) {
            const auto* entries = session->find(key);
            if (entries == nullptr || !entries->is_array()) continue;
            for (const auto& entry : *entries->as_array()) {
                const auto* t = entry.find("t");
                const auto value = t ? t->as_u64() : std::nullopt;
                if (!value || *value <= history.latest_t) continue;
                history.latest_t = *value;
                ++history.count;
            }
        }
        const auto ack = json::Value::object(
            {{"accepted_history_count", history.count},
             {"latest_history_t", history.latest_t},
             {"needs_checkpoint", false},
             {"used_checkpoint", session->find("current_text_checkpoint") != nullptr}});
        return Reply::json(200, json::to_string(ack));
    });
    // Replays, opening and closing records, requests and resolutions.
    backend.handle_default([](const Request& request) {
        return request.method == "POST" ? Reply::json(200, "{}") : Reply::json(404, "");
    });
}

}  // namespace fake
