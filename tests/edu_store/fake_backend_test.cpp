#include "tools/fake_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "edu/store/backend.h"
#include "support/time.h"

using namespace std::chrono_literals;

namespace {

// The demonstration service answers what the application's readers accept,
// so that a person can try the application against it.
TEST(DemoBackend, ServesAClassroomWithAnOpenAssignment) {
    fake::Backend server;
    fake::serve_demo(server, "Q 7");
    const edu::BackendClient client{server.origin(), 60s};

    const auto config = client.fetch_student_join_config("Q 7", " Ana \"A\" ");
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(config->classroom);
    EXPECT_EQ(config->classroom->join_code, "Q 7");
    EXPECT_EQ(config->canonical_student_name, "Ana \"A\"");
    ASSERT_EQ(config->assignments.size(), 1u);
    const auto& assignment = config->assignments[0];
    EXPECT_EQ(assignment.classroom_id, config->classroom->id);
    EXPECT_TRUE(assignment.is_open_at_for_student(support::now_local(), "Ana"));

    const auto wrong = client.fetch_student_config("Q 8", std::nullopt);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "student config request failed: 404 Not Found");

    const auto one = client.fetch_student_assignment(assignment.id, "Q 7", "Ana");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(one->schedule_open);
    ASSERT_TRUE(one->assignment);
    EXPECT_EQ(one->assignment->id, assignment.id);

    EXPECT_TRUE(client.record_student_assignment_open(assignment.id, "Q 7", "Ana"));
    EXPECT_TRUE(client.submit_assignment_access_request(assignment.id, "Ana", std::nullopt));
}

TEST(DemoBackend, AcknowledgesTheHistoryItHolds) {
    fake::Backend server;
    fake::serve_demo(server);
    const edu::BackendClient client{server.origin(), 60s};

    edu::LiveStudentSession session;
    session.id = "s1";
    const auto entry = [](std::uint64_t t) {
        return json::Value::object({{"t", t}, {"pos", 0u}, {"del", ""}, {"ins", "x"}});
    };
    session.document_history = {entry(10), entry(20)};
    auto ack = client.submit_live_session(session);
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_EQ(*ack, (edu::LiveSessionPublishAck{2, 20, false, false}));

    session.document_history = {entry(20), entry(35)};  // 20 is held already
    ack = client.submit_live_session(session);
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_EQ(*ack, (edu::LiveSessionPublishAck{3, 35, false, false}));
}

}  // namespace

namespace {

// The scripted service reads as the application's records, scripts failures for a number of
// requests, shows requests made back on the assignment, and refuses a scenario it cannot read.
TEST(ScenarioBackend, ServesRecordsAndScriptedFailures) {
    fake::Backend server;
    const auto served = fake::serve_scenario(server, R"({
        "classrooms": [{"id": "c1", "name": "Biology", "join_code": "BIO-1"}],
        "assignments": [{"id": "a1", "title": "Cells", "classroom_id": "c1", "schedule_open": false},
                        {"id": "x1", "title": "Elsewhere", "classroom_id": "c2"}],
        "rules": [{"method": "GET", "path": "/api/edu/student/assign*", "status": 503, "times": 2}]})");
    ASSERT_TRUE(served) << served.error();
    const edu::BackendClient client{server.origin(), 60s};

    const auto config = client.fetch_student_config("bio-1", "Ada Lovelace");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->assignments.size(), 1u);
    EXPECT_EQ(config->assignments[0].title, "Cells");
    EXPECT_FALSE(config->assignments[0].student_access_request);

    for (int i = 0; i < 2; ++i) {
        const auto failed = client.fetch_student_assignment("a1", "BIO-1", "Ada Lovelace");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "student assignment request failed: 503 Service Unavailable");
    }
    ASSERT_TRUE(client.submit_assignment_access_request("a1", "Ada Lovelace", "please"));
    const auto one = client.fetch_student_assignment("a1", "BIO-1", "Ada Lovelace");
    ASSERT_TRUE(one) << one.error();
    EXPECT_FALSE(one->schedule_open);
    ASSERT_TRUE(one->assignment && one->assignment->student_access_request);
    EXPECT_EQ(one->assignment->student_access_request->note, "please");
    EXPECT_FALSE(client.fetch_student_assignment("x1", "BIO-1", std::nullopt));

    EXPECT_FALSE(fake::serve_scenario(server, R"({"rules": [{"status": 500}]})"));
    EXPECT_FALSE(fake::serve_scenario(server, "[1"));
}

// Queued events reach the next connection to their own stream, as server-sent events that a
// page of another origin may read.
TEST(ScenarioBackend, StreamsQueuedEventsToTheirPathOnly) {
    fake::Backend server;
    ASSERT_TRUE(fake::serve_scenario(server, R"({"classrooms": [], "assignments": []})"));
    httplib::Client http{"127.0.0.1", server.port()};
    const auto queue = [&](const char* body) {
        const auto answer = http.Post("/__fake/events", body, "application/json");
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(
        queue(R"({"path": "/api/edu/student/realtime", "event": "student-assignment-invalidated",
                        "data": {"deleted": true, "assignment_id": "a1"}})"),
        200);
    EXPECT_EQ(queue(R"({"path": "/api/edu/student/bootstrap/realtime",
                        "event": "student-bootstrap-invalidated", "data": "one\ntwo"})"),
              200);
    EXPECT_EQ(queue(R"({"path": "/api/edu/student/realtime"})"), 400);

    const auto stream = http.Get("/api/edu/student/realtime?join_code=J&assignment_id=a1");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    EXPECT_EQ(stream->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(stream->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(stream->body,
              "retry: 250\n\nevent: student-assignment-invalidated\n"
              "data: {\"assignment_id\":\"a1\",\"deleted\":true}\n\n");

    const auto bootstrap = http.Get("/api/edu/student/bootstrap/realtime?join_code=J");
    ASSERT_TRUE(bootstrap);
    EXPECT_EQ(bootstrap->body,
              "retry: 250\n\nevent: student-bootstrap-invalidated\ndata: one\ndata: two\n\n");
}

}  // namespace
