#pragma once

// A stand-in for the backend service on 127.0.0.1, for tests and for trying the
// application without the real service.
//
// It listens on a free port from construction until stop() or destruction,
// records every request, and answers each one with the reply set for its
// method and path (exact match), else the default reply (404, empty body).
// Replies can be delayed, withheld until the backend stops, or cut off
// part-way through the body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/time.h"

namespace fake {

// One request as it arrived.
struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query, still percent-encoded
    std::string query;   // the raw text after "?", "" when none
    std::string body;
    std::string content_type;  // the Content-Type header, "" when none
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Waits this long before answering.
    std::chrono::milliseconds delay{0};
    // Never answers: the request is held until the backend stops.
    bool never_answer = false;
    // Announces the whole body but sends only this many bytes of it, then
    // drops the connection.
    std::optional<std::size_t> cut_after;
    // Extra response headers (name, value).
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply json(int status, std::string body) {
        Reply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static Reply silence() {
        Reply reply;
        reply.never_answer = true;
        return reply;
    }
};

using Handler = std::function<Reply(const Request&)>;

// The value of `key` in an application/x-www-form-urlencoded query ("+" is a blank,
// "%XX" a byte), or nothing when the key is absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// What a live-session service holds per session id: how many history entries it took
// and the newest "t", so that the application sends only newer ones.
struct LiveHistory {
    std::uint64_t count = 0;
    std::uint64_t latest_t = 0;
};
using LiveHistories = std::map<std::string, LiveHistory>;

// Takes the history entries of a live-session post that are newer than the session's
// newest and answers the acknowledgement (400 when the body is not a JSON object).
// The caller keeps `histories` from being used by two requests at once.
Reply live_session_reply(LiveHistories& histories, const Request& request);

class Backend {
  public:
    // Listens on 127.0.0.1 at `port` (0: a free port chosen by the system).
    // Throws std::runtime_error when the port cannot be bound.
    explicit Backend(int port = 0);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;

    // The reply to every request with this method and path from now on.
    void reply(std::string method, std::string path, Reply reply);
    // A handler that builds the reply for each such request.
    void handle(std::string method, std::string path, Handler handler);
    // The reply to requests that match nothing else (at first: 404, empty).
    void reply_default(Reply reply);
    void handle_default(Handler handler);

    // Every request received so far, in arrival order.
    std::vector<Request> requests() const;
    void clear_requests();

    // Stops listening and releases held requests. Called by the destructor.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Replies of a small demonstration service: a classroom with the join code `join_code`
// and three assignments open for every student on the day of `started` (default: now),
// from the start of that hour until three hours after `started` in `zone` — an essay, a
// letter returned with the teacher's feedback and annotations, and research with the study
// browser allowed only this service's own pages (which it serves under /demo/library/) and
// a reference PDF; acknowledgements of live sessions that count the edit-history entries
// received, and success for every other request the application makes.
void serve_demo(Backend& backend, std::string_view join_code = "DEMO42",
                std::optional<support::OffsetDateTime> started = std::nullopt,
                const date::time_zone* zone = support::machine_zone());

// Replies of a scripted service for end-to-end tests, from a scenario in JSON:
//   {"classrooms": [classroom, ...], "assignments": [assignment, ...], "rules": [rule, ...]}
// Classrooms and assignments are the service's records; members a record requires and the
// scenario leaves out get plain defaults. An assignment may also carry "schedule_open",
// "session_end_at" and "linked_references", which go into its assignment answer instead.
// The configuration answer lists a classroom's assignments for its join code (any letter
// case); access and feedback requests are remembered on their assignment and shown in later
// answers; live sessions are acknowledged as serve_demo does; other POSTs succeed.
// A rule {"method"?, "path" (a trailing "*" matches a prefix), "status"?, "body"?,
// "delay_ms"?, "never_answer"?, "times"?} answers the first `times` matching requests (all
// when absent) with its status and body, or only delays the scenario's answer when it has no
// status. The first matching rule wins.
// Control, for the tests: GET /__fake/requests lists every other request received (method,
// path, query, body, and "json" when the body parses); POST /__fake/clear-requests forgets
// them; POST /__fake/scenario replaces the scenario; POST /__fake/rules replaces the rules.
// Event streams: GET /api/edu/student/realtime and /api/edu/student/bootstrap/realtime answer
// as "text/event-stream" (any origin may read them) with the events queued for that path, at
// once when there are some, else after up to 5 s with none; each answer asks the client to
// reconnect after 250 ms, so a stream is a series of short connections. POST /__fake/events
// with {"path", "event", "data"} queues one event (data: JSON, sent compact, or a text).
// Fails with the reason when the scenario cannot be read.
std::expected<void, std::string> serve_scenario(Backend& backend, std::string_view scenario);

}  // namespace fake
