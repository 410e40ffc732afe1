/*
 * Runs the application's BackendClient against the two fake services, the demonstration class and
 * the scripted scenario, over real local HTTP. Each test starts a fake::Backend, installs a
 * service on it, and then sends requests and checks the decoded records or the raw answer. The
 * server keeps state between requests, so order matters: history entries add up, scripted failures
 * are used up, and queued events wait for a connection to their path.
 */
#include "tools/fake_backend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "edu/store/backend.h"
#include "support/codec.h"
#include "support/time.h"

using namespace std::chrono_literals;

namespace {

// The demonstration service answers what the application's readers accept,
// so that a person can try the application against it.
TEST(DemoBackend, ServesAClassroomWithAnOpenAssignment) {
    fake::Backend server;
    fake::serve_demo(server, "Q 7");
    const edu::BackendClient client{server.origin(), 60s};

    // The blank in the join code and the quotes in the name have to survive encoding on the way
    // out and decoding on the way back. Only the blanks around the name are dropped.
    const auto config = client.fetch_student_join_config("Q 7", " Ana \"A\" ");
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(config->classroom);
    EXPECT_EQ(config->classroom->join_code, "Q 7");
    EXPECT_EQ(config->canonical_student_name, "Ana \"A\"");
    ASSERT_EQ(config->assignments.size(), 3u);
    const auto& assignment = config->assignments[0];
    EXPECT_EQ(assignment.classroom_id, config->classroom->id);
    // No start time was given to serve_demo here, so the assignment has to be open by the real
    // clock.
    EXPECT_TRUE(assignment.is_open_at_for_student(support::now_local(), "Ana"));

    // A join code that differs in one digit gets a 404, which the client turns into an error made
    // of its own text and the status.
    const auto wrong = client.fetch_student_config("Q 8", std::nullopt);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "student config request failed: 404 Not Found");

    const auto one = client.fetch_student_assignment(assignment.id, "Q 7", "Ana");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(one->schedule_open);
    ASSERT_TRUE(one->assignment);
    EXPECT_EQ(one->assignment->id, assignment.id);

    // These two calls only have to be accepted; std::nullopt sends the access request without a
    // note.
    EXPECT_TRUE(client.record_student_assignment_open(assignment.id, "Q 7", "Ana"));
    EXPECT_TRUE(client.submit_assignment_access_request(assignment.id, "Ana", std::nullopt));
}

// The demo class shows what the application does: an essay open for a few hours from the
// start of the demo, a letter the teacher returned with feedback and annotations on its text,
// and research with the study browser kept to this service's own pages and a reference PDF.
TEST(DemoBackend, ShowsAnOpenEssayFeedbackAndResearchForAFewHours) {
    // A fixed zone keeps the expected wall-clock times independent of the machine that runs the
    // test.
    const auto* zone = support::zone_named("Europe/Paris");
    ASSERT_NE(zone, nullptr);
    // Parses the text and expresses the same instant in the chosen zone, since the schedule is
    // judged by local day and time.
    const auto at = [zone](const char* text) {
        auto time = support::parse_rfc3339(text);
        EXPECT_TRUE(time) << text;
        return support::in_zone(time->utc, zone);
    };
    struct Case {
        const char* started;
        const char* still_open;
        const char* closed;
        const char* deadline;
    };
    // The window lasts three hours: 14:40 gives a deadline of 17:40, probed one minute before at
    // 17:39 and one minute after at 17:41. In the second case 22:30 plus three hours falls at
    // 01:30 on the next day.
    const Case cases[] = {
        {"2026-12-17T14:40:00+01:00", "2026-12-17T17:39:00+01:00", "2026-12-17T17:41:00+01:00",
         "2026-12-17T17:40:00+01:00"},
        // Started late in the evening: the window runs past midnight.
        {"2026-12-17T22:30:00+01:00", "2026-12-18T01:29:00+01:00", "2026-12-18T01:31:00+01:00",
         "2026-12-18T01:30:00+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started);
        fake::Backend server;
        // Passing the start time pins the schedule, so the checks below hold whatever the date of
        // the test run.
        fake::serve_demo(server, "DEMO42", at(c.started), zone);
        const edu::BackendClient client{server.origin(), 60s};
        const auto config = client.fetch_student_join_config("DEMO42", "Ana Lee");
        ASSERT_TRUE(config) << config.error();
        ASSERT_EQ(config->assignments.size(), 3u);
        for (const auto& assignment : config->assignments) {
            SCOPED_TRACE(assignment.id);
            // Without a temporary grant, the open and closed answers below must come from the
            // assignment's schedule.
            EXPECT_FALSE(assignment.temporary_access_until);
            EXPECT_TRUE(assignment.is_open_at_for_student(at(c.started), "Ana Lee"));
            EXPECT_TRUE(assignment.is_open_at_for_student(at(c.still_open), "Ana Lee"));
            EXPECT_FALSE(assignment.is_open_at_for_student(at(c.closed), "Ana Lee"));
            const auto deadline =
                assignment.current_access_deadline_for_student(at(c.started), "Ana Lee", zone);
            ASSERT_TRUE(deadline);
            // Comparing the UTC instants leaves the offset in which the deadline is expressed out
            // of the check.
            EXPECT_EQ(deadline->utc, at(c.deadline).utc);
            // The next week's same day does not open it again.
            EXPECT_FALSE(assignment.is_open_at_for_student(
                support::in_zone(at(c.started).utc + std::chrono::days{7}, zone), "Ana Lee"));
        }

        const auto& letter = config->assignments[1];
        const auto answer = client.fetch_student_assignment(letter.id, "DEMO42", "Ana Lee");
        ASSERT_TRUE(answer) << answer.error();
        // Both optionals are checked before the feedback is dereferenced, and the && keeps the
        // second check from touching an empty assignment.
        ASSERT_TRUE(answer->assignment && answer->assignment->student_feedback);
        const auto& feedback = *answer->assignment->student_feedback;
        EXPECT_FALSE(feedback.teacher_comment.empty());
        ASSERT_EQ(feedback.inline_annotations.size(), 2u);
        // Each annotation's offsets hold its quote in the text the student starts from.
        std::string plain = answer->assignment->starter_document;
        // Offsets count bytes and `end` is exclusive: a start of 4 and an end of 9 would take the
        // five bytes 4 to 8. Editing the letter's text therefore means moving the offsets of its
        // notes too.
        for (const auto& note : feedback.inline_annotations) {
            EXPECT_EQ(plain.substr(note.start, note.end - note.start), note.quote) << note.id;
        }

        // Only the research has resources.
        EXPECT_FALSE(config->assignments[0].browser_policy.browser_enabled);
        EXPECT_FALSE(letter.browser_policy.browser_enabled);
        const auto& research = config->assignments[2];
        EXPECT_TRUE(research.browser_policy.browser_enabled);
        // The allowed domain is the host alone, without scheme or port, while the home address
        // below must carry this server's full origin.
        EXPECT_EQ(research.browser_policy.allowed_domains, std::vector<std::string>{"127.0.0.1"});
        const auto home = research.browser_policy.home_url;
        // The added "/" makes the port match as a whole; otherwise an origin ending in :80 would
        // also accept :8080. The check also has to pass before the origin is cut off below.
        ASSERT_TRUE(home.starts_with(server.origin() + "/")) << home;
        httplib::Client site{server.origin()};
        // The client is already bound to the origin, so only the remaining path, which begins with
        // "/", is requested.
        const auto page = site.Get(home.substr(server.origin().size()));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
        ASSERT_EQ(research.reference_documents.size(), 1u);
        const auto& pdf = research.reference_documents[0];
        EXPECT_EQ(pdf.mime_type, "application/pdf");
        const std::string prefix = "data:application/pdf;base64,";
        // The prefix must be confirmed first, because the decoding below skips exactly that many
        // characters.
        ASSERT_TRUE(pdf.data_url.starts_with(prefix));
        const auto bytes =
            support::base64_decode(std::string_view{pdf.data_url}.substr(prefix.size()));
        ASSERT_TRUE(bytes) << bytes.error();
        // The size counts the decoded bytes, not the longer base64 text.
        EXPECT_EQ(pdf.size_bytes, bytes->size());
        const std::string text{bytes->begin(), bytes->end()};
        // The header at the start and the end marker at the finish show that the PDF was not cut
        // short at either end.
        EXPECT_TRUE(text.starts_with("%PDF-1.4\n") && text.ends_with("%%EOF\n"));
    }
}

TEST(DemoBackend, AcknowledgesTheHistoryItHolds) {
    fake::Backend server;
    fake::serve_demo(server);
    const edu::BackendClient client{server.origin(), 60s};

    edu::LiveStudentSession session;
    session.id = "s1";
    // Builds one history entry; only the time `t` varies, so entries with the same `t` are
    // identical.
    const auto entry = [](std::uint64_t t) {
        return json::Value::object({{"t", t}, {"pos", 0u}, {"del", ""}, {"ins", "x"}});
    };
    session.document_history = {entry(10), entry(20)};
    auto ack = client.submit_live_session(session);
    ASSERT_TRUE(ack) << ack.error();
    // The first number is the count of entries held and the second the latest time: 10 and 20 give
    // 2 and 20.
    EXPECT_EQ(*ack, (edu::LiveSessionPublishAck{2, 20, false, false}));

    // The second batch overlaps the first, as in a resend. Held entries are kept and the repeated
    // one is not counted again, so 10, 20 and 35 give 3 and 35.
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
    // The rule fails the first two matching GET requests and then stops applying. Assignment x1
    // belongs to a classroom that is not listed, so it must stay out of Biology's answers.
    const auto served = fake::serve_scenario(server, R"({
        "classrooms": [{"id": "c1", "name": "Biology", "join_code": "BIO-1"}],
        "assignments": [{"id": "a1", "title": "Cells", "classroom_id": "c1", "schedule_open": false},
                        {"id": "x1", "title": "Elsewhere", "classroom_id": "c2"}],
        "rules": [{"method": "GET", "path": "/api/edu/student/assign*", "status": 503, "times": 2}]})");
    ASSERT_TRUE(served) << served.error();
    const edu::BackendClient client{server.origin(), 60s};

    // The join code is matched without regard to case: "bio-1" finds "BIO-1". This request leaves
    // the rule's two uses untouched, as the loop below still meets both failures.
    const auto config = client.fetch_student_config("bio-1", "Ada Lovelace");
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->assignments.size(), 1u);
    EXPECT_EQ(config->assignments[0].title, "Cells");
    // No request exists yet; the one submitted further down must be what makes it appear.
    EXPECT_FALSE(config->assignments[0].student_access_request);

    for (int i = 0; i < 2; ++i) {
        const auto failed = client.fetch_student_assignment("a1", "BIO-1", "Ada Lovelace");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "student assignment request failed: 503 Service Unavailable");
    }
    // The server has to remember this request, because the next fetch reads the note back from the
    // assignment. That fetch is the third one, so the rule is used up and it succeeds.
    ASSERT_TRUE(client.submit_assignment_access_request("a1", "Ada Lovelace", "please"));
    const auto one = client.fetch_student_assignment("a1", "BIO-1", "Ada Lovelace");
    ASSERT_TRUE(one) << one.error();
    EXPECT_FALSE(one->schedule_open);
    ASSERT_TRUE(one->assignment && one->assignment->student_access_request);
    EXPECT_EQ(one->assignment->student_access_request->note, "please");
    // A valid join code does not open an assignment of another classroom.
    EXPECT_FALSE(client.fetch_student_assignment("x1", "BIO-1", std::nullopt));

    // A rule that names no path is refused, and so is the unfinished JSON on the next line.
    EXPECT_FALSE(fake::serve_scenario(server, R"({"rules": [{"status": 500}]})"));
    EXPECT_FALSE(fake::serve_scenario(server, "[1"));
}

// Queued events reach the next connection to their own stream, as server-sent events that a
// page of another origin may read.
TEST(ScenarioBackend, StreamsQueuedEventsToTheirPathOnly) {
    fake::Backend server;
    ASSERT_TRUE(fake::serve_scenario(server, R"({"classrooms": [], "assignments": []})"));
    httplib::Client http{"127.0.0.1", server.port()};
    // Answers the HTTP status, or -1 when there was no answer at all, which can match neither
    // expected status.
    const auto queue = [&](const char* body) {
        const auto answer = http.Post("/__fake/events", body, "application/json");
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(
        queue(R"({"path": "/api/edu/student/realtime", "event": "student-assignment-invalidated",
                        "data": {"deleted": true, "assignment_id": "a1"}})"),
        200);
    // In the raw string, \n is a JSON escape, so the data holds a real line break once parsed.
    EXPECT_EQ(queue(R"({"path": "/api/edu/student/bootstrap/realtime",
                        "event": "student-bootstrap-invalidated", "data": "one\ntwo"})"),
              200);
    // A path alone is not enough: without an event and its data the entry is refused with 400.
    EXPECT_EQ(queue(R"({"path": "/api/edu/student/realtime"})"), 400);

    // The query is not part of the path that events are queued for. Get returns only when the body
    // is complete, so the service must end the stream after the queued events.
    const auto stream = http.Get("/api/edu/student/realtime?join_code=J&assignment_id=a1");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    EXPECT_EQ(stream->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(stream->get_header_value("Access-Control-Allow-Origin"), "*");
    // `retry` asks the page to reconnect after 250 ms. The object comes out compact and with
    // assignment_id first, so it is written anew from the parsed value, not passed through as
    // sent.
    EXPECT_EQ(stream->body,
              "retry: 250\n\nevent: student-assignment-invalidated\n"
              "data: {\"assignment_id\":\"a1\",\"deleted\":true}\n\n");

    // This event was queued before the other stream was read and must still be waiting. Its two
    // lines of text need a `data:` line each, since a bare line break would end the field.
    const auto bootstrap = http.Get("/api/edu/student/bootstrap/realtime?join_code=J");
    ASSERT_TRUE(bootstrap);
    EXPECT_EQ(bootstrap->body,
              "retry: 250\n\nevent: student-bootstrap-invalidated\ndata: one\ndata: two\n\n");
}

}  // namespace
