// A scripted backend for end-to-end tests: classrooms and assignments from a scenario, the
// student's access and feedback requests remembered on the assignments they name, scripted
// failures and delays per endpoint, and a small control interface under "/__fake/" through
// which a test reads the requests received and changes the scenario while the application runs.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json/json.h"
#include "support/time.h"
#include "tools/fake_backend.h"

namespace fake {
namespace {

// Turns scenario text into state held in memory and answers requests from it. A request under the
// control prefix goes straight to the control functions. Any other request is tried against the
// rules in list order, and a rule may answer it, silence it or just delay it. What passes the
// rules is answered from the event queue if it opens a stream, otherwise from the classrooms and
// assignments. The installed handler owns the state through a shared pointer; one mutex covers the
// scenario and live histories, a second the queued events, and the two are not held together.
constexpr std::string_view control_prefix = "/__fake/";

// One scripted answer: matched by method (empty: any) and path (exact, or a prefix when the
// rule's path ends in "*"); `remaining` counts the requests it still applies to (-1: all).
struct Rule {
    std::string method;
    std::string path;
    // Without a status the rule doesn't replace the answer, so its body is unused and just the
    // delay takes effect.
    std::optional<int> status;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool never_answer = false;
    // A count that has reached 0 leaves the rule in the list but makes the handler skip it.
    int remaining = -1;

    bool matches(const Request& request) const {
        if (!method.empty() && method != request.method) return false;
        if (path.ends_with('*')) return request.path.starts_with(path.substr(0, path.size() - 1));
        return path == request.path;
    }
};

// The assignment answer's own members, kept beside the assignment record.
struct AssignmentEntry {
    json::Value record;  // the Assignment as sent
    // An assignment that doesn't mention its schedule counts as open.
    json::Value schedule_open{true};
    json::Value session_end_at;
    json::Value linked_references{json::Value::Array{}};
};

struct Scenario {
    std::vector<json::Value> classrooms;
    std::vector<AssignmentEntry> assignments;
    std::vector<Rule> rules;
};

// One server-sent event waiting for the next connection to its stream.
struct StreamEvent {
    std::string path;
    std::string text;  // "event: ...\ndata: ...\n\n"
};

struct Shared {
    // Guards scenario and histories. The handler takes it for ordinary requests, while the control
    // functions lock it themselves when they replace something.
    std::mutex mutex;
    Scenario scenario;
    LiveHistories histories;
    // Queued stream events, under their own lock: a stream waits for them without
    // holding up the other answers.
    std::mutex events_mutex;
    std::condition_variable events_queued;
    std::vector<StreamEvent> events;
};

constexpr std::string_view assignment_stream = "/api/edu/student/realtime";
constexpr std::string_view bootstrap_stream = "/api/edu/student/bootstrap/realtime";
// Longest time a stream request is held when nothing is queued for it. After that it gets a reply
// without events and the client has to reconnect.
constexpr std::chrono::seconds stream_wait{5};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out{text};
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Fills the members a record requires and the scenario left out.
void default_member(json::Value& object, std::string_view key, json::Value value) {
    // Tests for presence, not content, so an empty string given in the scenario is kept.
    if (object.find(key) == nullptr) object[key] = std::move(value);
}

// A constant instead of the clock keeps default records the same from run to run.
constexpr std::string_view fixed_time = "2026-01-05T08:00:00+00:00";

json::Value classroom_record(json::Value classroom) {
    default_member(classroom, "name", "Class");
    // The lookup treats a missing join_code query as an empty code, so a classroom left with this
    // default is the one found by a request without a code.
    default_member(classroom, "join_code", "");
    default_member(classroom, "teacher_name", "Teacher");
    default_member(classroom, "students", json::Value::Array{});
    default_member(classroom, "removed_students", json::Value::Array{});
    default_member(classroom, "student_aliases", json::Value::Object{});
    default_member(classroom, "created_at", fixed_time);
    default_member(classroom, "updated_at", fixed_time);
    return classroom;
}

// Splits one scenario object in two: the three members named in the loop move into the entry's own
// fields, and what is left becomes the record. The config answer sends the record alone; the
// assignment answer puts the three back beside it.
AssignmentEntry assignment_entry(json::Value assignment) {
    AssignmentEntry entry;
    if (auto* object = assignment.as_object()) {
        for (const char* key : {"schedule_open", "session_end_at", "linked_references"}) {
            const auto found = object->find(key);
            if (found == object->end()) continue;
            json::Value& target = std::string_view{key} == "schedule_open" ? entry.schedule_open
                                  : std::string_view{key} == "session_end_at"
                                      ? entry.session_end_at
                                      : entry.linked_references;
            // The value must be moved out before the erase, which destroys the element and
            // invalidates the iterator.
            target = std::move(found->second);
            object->erase(found);
        }
    }
    default_member(assignment, "title", "Assignment");
    default_member(assignment, "course", "");
    default_member(assignment, "prompt", "");
    default_member(assignment, "instructions", "");
    default_member(assignment, "windows", json::Value::Array{});
    default_member(assignment, "created_at", fixed_time);
    default_member(assignment, "updated_at", fixed_time);
    entry.record = std::move(assignment);
    return entry;
}

// A missing or null list gives no rules, and one bad item rejects the whole list, so callers never
// install part of it. Optional members of the wrong type are ignored and keep their defaults.
std::expected<std::vector<Rule>, std::string> read_rules(const json::Value* list) {
    std::vector<Rule> rules;
    if (list == nullptr || list->is_null()) return rules;
    if (!list->is_array()) return std::unexpected{std::string{"rules must be a list"}};
    for (const auto& item : *list->as_array()) {
        if (!item.is_object()) return std::unexpected{std::string{"a rule must be an object"}};
        Rule rule;
        if (const auto* v = item.find("method"); v && v->as_string()) rule.method = *v->as_string();
        if (const auto* v = item.find("path"); v && v->as_string()) rule.path = *v->as_string();
        if (rule.path.empty()) return std::unexpected{std::string{"a rule needs a path"}};
        if (const auto* v = item.find("status"); v && v->as_i64())
            rule.status = static_cast<int>(*v->as_i64());
        // A string is used as the body verbatim, without quotes, which allows bodies that are not
        // JSON. Any other value is written out as JSON text.
        if (const auto* v = item.find("body"); v && !v->is_null())
            rule.body = v->as_string() ? *v->as_string() : json::to_string(*v);
        if (const auto* v = item.find("delay_ms"); v && v->as_i64())
            rule.delay = std::chrono::milliseconds{*v->as_i64()};
        if (const auto* v = item.find("never_answer"); v && v->as_bool())
            rule.never_answer = *v->as_bool();
        // With "times": 2 the rule applies to two matching requests and is then passed over;
        // leaving it out keeps -1, which is never counted down.
        if (const auto* v = item.find("times"); v && v->as_i64())
            rule.remaining = static_cast<int>(*v->as_i64());
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::expected<Scenario, std::string> read_scenario(std::string_view text) {
    // Empty text is read as an empty object, giving a valid scenario without classrooms,
    // assignments or rules.
    auto parsed = json::parse(text.empty() ? std::string_view{"{}"} : text);
    if (!parsed) return std::unexpected{"scenario: " + parsed.error()};
    if (!parsed->is_object()) return std::unexpected{std::string{"scenario: not an object"}};
    Scenario scenario;
    if (const auto* list = parsed->find("classrooms"); list && list->is_array()) {
        for (const auto& item : *list->as_array())
            scenario.classrooms.push_back(classroom_record(item));
    }
    if (const auto* list = parsed->find("assignments"); list && list->is_array()) {
        for (const auto& item : *list->as_array())
            scenario.assignments.push_back(assignment_entry(item));
    }
    auto rules = read_rules(parsed->find("rules"));
    if (!rules) return std::unexpected{"scenario: " + rules.error()};
    scenario.rules = std::move(*rules);
    return scenario;
}

// Missing and non-string members both read as "", so an id written as a number in the scenario
// compares as empty, not as its digits.
std::string text_member(const json::Value& object, std::string_view key) {
    const auto* v = object.find(key);
    return v && v->as_string() ? *v->as_string() : std::string{};
}

// Ignores case, and the first classroom wins if two share a code. The pointer refers into the
// scenario's vector, so it is good only until the scenario is replaced; callers use it under the
// lock.
const json::Value* classroom_by_code(const Scenario& scenario, std::string_view code) {
    for (const auto& classroom : scenario.classrooms) {
        if (lower(text_member(classroom, "join_code")) == lower(code)) return &classroom;
    }
    return nullptr;
}

// Echoes the name from the query without looking it up among the classroom's students.
json::Value canonical_name(const Request& request) {
    auto name = query_value(request.query, "student_name");
    return name ? json::Value{*name} : json::Value{};
}

Reply config_answer(const Scenario& scenario, const Request& request) {
    const auto code = query_value(request.query, "join_code").value_or("");
    const json::Value* classroom = classroom_by_code(scenario, code);
    if (classroom == nullptr) return Reply::json(404, "");
    const std::string id = text_member(*classroom, "id");
    json::Value::Array assignments;
    for (const auto& entry : scenario.assignments) {
        if (text_member(entry.record, "classroom_id") == id) assignments.push_back(entry.record);
    }
    json::Value answer = json::Value::Object{};
    answer["classroom"] = *classroom;
    answer["assignments"] = std::move(assignments);
    answer["canonical_student_name"] = canonical_name(request);
    return Reply::json(200, json::to_string(answer));
}

AssignmentEntry* assignment_by_id(Scenario& scenario, std::string_view id) {
    for (auto& entry : scenario.assignments) {
        if (text_member(entry.record, "id") == id) return &entry;
    }
    return nullptr;
}

Reply assignment_answer(Scenario& scenario, const Request& request, std::string_view id) {
    const auto code = query_value(request.query, "join_code").value_or("");
    const json::Value* classroom = classroom_by_code(scenario, code);
    AssignmentEntry* entry = assignment_by_id(scenario, id);
    // An assignment belonging to another classroom gets the same 404 as an unknown one, so a valid
    // id with the wrong join code finds nothing.
    if (classroom == nullptr || entry == nullptr ||
        text_member(entry->record, "classroom_id") != text_member(*classroom, "id")) {
        return Reply::json(404, "");
    }
    json::Value answer = json::Value::Object{};
    answer["classroom"] = *classroom;
    answer["assignment"] = entry->record;
    answer["linked_references"] = entry->linked_references;
    answer["schedule_open"] = entry->schedule_open;
    answer["session_end_at"] = entry->session_end_at;
    answer["canonical_student_name"] = canonical_name(request);
    return Reply::json(200, json::to_string(answer));
}

// Remembers an access or feedback request on its assignment, as the service would show it.
Reply mark_request(Scenario& scenario, const Request& request, std::string_view id,
                   std::string_view member) {
    // Looked up by id alone; no join code is needed here, unlike when the assignment is read.
    AssignmentEntry* entry = assignment_by_id(scenario, id);
    if (entry == nullptr) return Reply::json(404, "");
    const auto body = json::parse(request.body);
    if (!body || !body->is_object()) return Reply::json(400, "");
    json::Value mark = json::Value::Object{};
    mark["student_name"] = text_member(*body, "student_name");
    mark["requested_at"] = support::format_rfc3339(support::now_local());
    mark["note"] = text_member(*body, "note");
    // Written into the record itself, so later config and assignment answers both carry it. A
    // repeated request overwrites the earlier mark.
    entry->record[member] = std::move(mark);
    return Reply::json(200, "{}");
}

// The scenario's own answer, without rules.
Reply scenario_answer(Shared& shared, const Request& request) {
    // Expects the caller to hold shared.mutex, because the helpers below keep pointers into the
    // scenario and may change it.
    Scenario& scenario = shared.scenario;
    const std::string_view path = request.path;
    constexpr std::string_view student_assignments = "/api/edu/student/assignments/";
    constexpr std::string_view assignments = "/api/edu/assignments/";
    if (request.method == "GET" && path == "/api/edu/student/config")
        return config_answer(scenario, request);
    if (request.method == "GET" && path.starts_with(student_assignments)) {
        const std::string_view id = path.substr(student_assignments.size());
        // An id followed by a further path segment is not an assignment; it falls through to the
        // 404 at the end.
        if (id.find('/') == std::string_view::npos) return assignment_answer(scenario, request, id);
    }
    if (request.method == "POST" && path.starts_with(assignments)) {
        const std::string_view rest = path.substr(assignments.size());
        const auto slash = rest.find('/');
        // For "/api/edu/assignments/a1/access-requests" the rest is "a1/access-requests", the
        // slash is at 2, id is "a1" and what is "/access-requests". Without a slash the whole rest
        // is the id and what is empty, so neither case below applies.
        const std::string_view id = rest.substr(0, slash);
        const std::string_view what = slash == std::string_view::npos ? "" : rest.substr(slash);
        if (what == "/access-requests")
            return mark_request(scenario, request, id, "student_access_request");
        if (what == "/feedback-requests")
            return mark_request(scenario, request, id, "student_feedback_request");
    }
    if (request.method == "POST" && path == "/api/edu/live-sessions")
        return live_session_reply(shared.histories, request);
    // Other POSTs succeed with an empty object, so the application can carry on while the test
    // reads what it sent through the control interface.
    return request.method == "POST" ? Reply::json(200, "{}") : Reply::json(404, "");
}

bool is_stream(const Request& request) {
    return request.method == "GET" &&
           (request.path == assignment_stream || request.path == bootstrap_stream);
}

// The events queued for the stream's path, or none after a while.
Reply stream_answer(Shared& shared, const Request& request) {
    // Tells an event-stream client to reconnect 250 ms after the connection ends. Each reply here
    // is finite, so a continuous stream is really a chain of short connections.
    std::string body = "retry: 250\n\n";
    {
        std::unique_lock lock{shared.events_mutex};
        const auto queued = [&] {
            return std::ranges::any_of(
                shared.events, [&](const StreamEvent& e) { return e.path == request.path; });
        };
        // The predicate is checked before waiting, so events queued between two connections are
        // delivered at once. A wake-up for the other stream's event just resumes the wait.
        shared.events_queued.wait_for(lock, stream_wait, queued);
        // Collects and removes in one pass under the lock, so an event reaches a single
        // connection. Events for the other path stay queued.
        std::erase_if(shared.events, [&](const StreamEvent& e) {
            if (e.path != request.path) return false;
            body += e.text;
            return true;
        });
    }
    Reply reply;
    reply.status = 200;
    reply.body = std::move(body);
    reply.content_type = "text/event-stream";
    reply.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-cache"}};
    return reply;
}

// Queues {"path", "event", "data"} for the next connection to that stream.
Reply queue_event(Shared& shared, const Request& request) {
    const auto parsed = json::parse(request.body);
    if (!parsed || !parsed->is_object()) return Reply::json(400, "");
    const json::Value* path = parsed->find("path");
    const json::Value* event = parsed->find("event");
    const json::Value* data = parsed->find("data");
    if (!path || !path->is_string() || !event || !event->is_string() || !data)
        return Reply::json(400, "");
    const std::string text = data->is_string() ? *data->as_string() : json::to_string(*data);
    std::string block = "event: " + *event->as_string() + "\n";
    // The event-stream format ends a field at a newline, so each line of the text needs its own
    // data field. "a\nb" gives "data: a" and then "data: b"; on the last piece end is npos and
    // substr stops at the end of the text. The blank line added afterwards closes the event.
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        block += "data: " + text.substr(start, end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    block += "\n";
    {
        std::lock_guard lock{shared.events_mutex};
        shared.events.push_back({*path->as_string(), std::move(block)});
    }
    // Both streams wait on the same condition, so waking just one could pick the wrong stream and
    // leave the right one asleep until its timeout.
    shared.events_queued.notify_all();
    return Reply::json(200, "{}");
}

json::Value request_value(const Request& request) {
    json::Value value = json::Value::Object{};
    value["method"] = request.method;
    value["path"] = request.path;
    value["query"] = request.query;
    value["body"] = request.body;
    // The raw body is reported either way; "json" appears only when a non-empty body parses.
    if (auto parsed = json::parse(request.body); parsed && !request.body.empty())
        value["json"] = std::move(*parsed);
    return value;
}

// Must be called without shared.mutex held: the branches that replace state lock it themselves,
// and std::mutex cannot be locked twice by one thread.
Reply control_answer(Backend& backend, Shared& shared, const Request& request) {
    const std::string_view what = std::string_view{request.path}.substr(control_prefix.size());
    if (request.method == "GET" && what == "requests") {
        json::Value::Array list;
        for (const auto& received : backend.requests()) {
            // Leaves out the test's own control calls, so polling this list doesn't change what it
            // shows.
            if (!received.path.starts_with(control_prefix)) list.push_back(request_value(received));
        }
        return Reply::json(200, json::to_string(json::Value{std::move(list)}));
    }
    if (request.method == "POST" && what == "clear-requests") {
        backend.clear_requests();
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && what == "scenario") {
        // Parsed before the lock is taken, so a rejected text leaves the running scenario as it
        // was.
        auto scenario = read_scenario(request.body);
        if (!scenario) return Reply::json(400, json::to_string(json::Value{scenario.error()}));
        std::lock_guard lock{shared.mutex};
        // Drops remembered access and feedback marks along with the old records; live histories
        // and queued events are kept.
        shared.scenario = std::move(*scenario);
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && what == "events") return queue_event(shared, request);
    if (request.method == "POST" && what == "rules") {
        const auto parsed = json::parse(request.body);
        // The body is the bare list, not an object with a "rules" member. Posting [] removes the
        // rules while classrooms, assignments and their marks stay.
        auto rules = parsed ? read_rules(&*parsed) : std::unexpected{parsed.error()};
        if (!rules) return Reply::json(400, json::to_string(json::Value{rules.error()}));
        std::lock_guard lock{shared.mutex};
        shared.scenario.rules = std::move(*rules);
        return Reply::json(200, "{}");
    }
    return Reply::json(404, "");
}

}  // namespace

std::expected<void, std::string> serve_scenario(Backend& backend, std::string_view scenario_text) {
    auto scenario = read_scenario(scenario_text);
    // Returns before a handler is installed, so a bad scenario leaves the backend unchanged.
    if (!scenario) return std::unexpected{std::move(scenario.error())};
    auto shared = std::make_shared<Shared>();
    shared->scenario = std::move(*scenario);
    // The handler's copy of the shared pointer keeps the state alive after this function returns.
    backend.handle_default([&backend, shared](const Request& request) {
        if (request.path.starts_with(control_prefix))
            return control_answer(backend, *shared, request);
        std::unique_lock lock{shared->mutex};
        std::chrono::milliseconds delay{0};
        for (auto& rule : shared->scenario.rules) {
            // The first matching rule with uses left decides, and later ones are not consulted.
            // With a 503 rule for one use followed by a 200 rule on the same path, the first
            // request gets 503 and the next 200.
            if (rule.remaining == 0 || !rule.matches(request)) continue;
            if (rule.remaining > 0) --rule.remaining;
            // Takes precedence over a status or delay in the same rule.
            if (rule.never_answer) return Reply::silence();
            // Answers without reaching the scenario, so a feedback request failed this way leaves
            // no mark on its assignment.
            if (rule.status) {
                Reply reply = Reply::json(*rule.status, rule.body);
                reply.delay = rule.delay;
                return reply;
            }
            delay = rule.delay;  // only a delay: the scenario answers after it
            break;
        }
        if (is_stream(request)) {
            // The stream may wait for seconds, and holding the lock meanwhile would stall the
            // other answers and any change of scenario. Nothing after this point touches the
            // scenario; the delay was copied out of the rule.
            lock.unlock();
            Reply reply = stream_answer(*shared, request);
            reply.delay = delay;
            return reply;
        }
        Reply reply = scenario_answer(*shared, request);
        // The delay travels with the reply instead of being slept here, so the lock is not held
        // for its length. Any change the request made is already in place before the delay is
        // over.
        reply.delay = delay;
        return reply;
    });
    return {};
}

}  // namespace fake
