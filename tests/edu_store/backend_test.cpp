/*
 * Checks the backend client from both ends: the exact requests it sends to a fake server, and what
 * it makes of good, broken, cut and missing answers. A fixture pairs a fresh server with a client
 * aimed at it. A test scripts replies by route or by default, calls the client, then inspects the
 * returned result and the recorded requests. One table of exchanges drives the tests that treat
 * the operations alike, so a new operation added there is covered by them together. The live
 * session has its own tests, because it turns some failures into an acknowledgement. URL building,
 * the record readers and the built-in settings are tested without a server.
 */
#include "edu/store/backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/fake_backend.h"

using namespace std::chrono_literals;

namespace {

// Gives the same value on each call, so a test can send one copy and compare the body with the
// JSON of another. The quotes and newline in the text make the body depend on JSON escaping.
edu::LiveStudentSession live_session() {
    edu::LiveStudentSession session;
    session.id = "s1";
    session.assignment_id = "a1";
    session.assignment_title = "Essay";
    session.course = "English";
    session.student_name = "Ana";
    session.current_text = "Hello \"world\"\n";
    session.document_history = {json::Value::object({{"t", json::Value{std::uint64_t{5}}}})};
    session.last_activity_at = "2026-01-05T09:00:00+01:00";
    session.updated_at = "2026-01-05T09:00:01+01:00";
    return session;
}

// Like the live session above, a fixed value that serves both as the argument sent and as the
// source of the expected body.
edu::EduReplayRecord replay_record() {
    edu::EduReplayRecord record;
    record.id = "r1";
    record.live_session_id = "s1";
    record.assignment_id = "a1";
    record.student_name = "Ana";
    record.start_wall_ns = 1767600000000000000ull;
    return record;
}

// GoogleTest builds a new fixture for each test, so replies and recorded requests do not carry
// over from one test to the next.
class Backend : public ::testing::Test {
  protected:
    // Must stay declared before the client: members are initialized in declaration order, and the
    // client's initializer asks the server for its origin.
    fake::Backend server;
    edu::BackendClient client{server.origin(), 60s};  // generous: slow machines, big bodies
};

// The student name is trimmed, and left out when nothing remains, while the join code goes out as
// given: " A B " becomes "+A+B+", but "  Ana Lee\t" becomes "Ana+Lee". Form encoding writes a
// space as "+", so a real plus sign has to become "%2B". The U+3000 literal is split in two
// because a hex escape takes every hex digit after it, and "\x80A" would swallow the A of "Ana".
TEST_F(Backend, ConfigUrlCarriesTheQueryFormEncoded) {
    const std::string base = "https://api.example/api/edu/student/config?";
    // Building the URL sends nothing, so this origin needs no server behind it.
    const edu::BackendClient example{"https://api.example"};
    const struct {
        std::string join_code;
        std::optional<std::string> name;
        bool joining;
        std::string url;
    } cases[] = {
        {"AB12", std::nullopt, false, "join_code=AB12"},
        {"AB12", "   ", true, "join_code=AB12&joining=1"},
        {"AB12", "  Ana Lee\t", false, "join_code=AB12&student_name=Ana+Lee"},
        {" A B ", "Zo\xC3\xAB", true, "join_code=+A+B+&student_name=Zo%C3%AB&joining=1"},
        {"",
         "\xE3\x80\x80"
         "Ana\xE3\x80\x80",
         false, "join_code=&student_name=Ana"},  // U+3000 is white space
        {"a&b=c", "x+y/z", false, "join_code=a%26b%3Dc&student_name=x%2By%2Fz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(example.student_config_url_with_mode(c.join_code, c.name, c.joining),
                  base + c.url);
    }
}

// The failure text of a result, none on success.
template <class T>
std::optional<std::string> failure(const std::expected<T, std::string>& result) {
    // Drops the value, so that calls with different result types fit one signature and compare
    // directly: nullopt means success, and text is the exact error.
    if (result) return std::nullopt;
    return result.error();
}

// One operation with the request it must produce. The prefix is what its error text starts with
// when the status is not a success; path, query and body are compared exactly, as sent in encoded
// form.
struct Exchange {
    std::string failure_prefix;
    std::function<std::optional<std::string>(const edu::BackendClient&)> call;
    std::string method;
    std::string path;
    std::string query;
    std::string body;
};

// The arguments carry stray blanks on purpose, to pin down which operations trim the name and
// which pass it on. The JSON bodies are compared as text, so the alphabetical order of their keys
// matters too.
std::vector<Exchange> every_operation() {
    using Client = edu::BackendClient;
    return {
        {"student config request failed: ",
         [](const Client& c) { return failure(c.fetch_student_config("AB 12", " Ana ")); }, "GET",
         "/api/edu/student/config", "join_code=AB+12&student_name=Ana", ""},
        {"student config request failed: ",
         [](const Client& c) { return failure(c.fetch_student_join_config("AB12", std::nullopt)); },
         "GET", "/api/edu/student/config", "join_code=AB12&joining=1", ""},
        {"student assignment request failed: ",
         [](const Client& c) {
             return failure(c.fetch_student_assignment("a1", "AB12", "Ana Lee"));
         },
         "GET", "/api/edu/student/assignments/a1", "join_code=AB12&student_name=Ana+Lee", ""},
        {"live session publish failed: ",
         [](const Client& c) { return failure(c.submit_live_session(live_session())); }, "POST",
         "/api/edu/live-sessions", "", json::to_string(live_session())},
        {"replay publish failed: ",
         [](const Client& c) { return failure(c.submit_replay_record(replay_record())); }, "POST",
         "/api/edu/replays", "", json::to_string(replay_record())},
        {"student assignment open log failed: ",
         [](const Client& c) {
             // Only the name is trimmed here; the join code keeps its blanks in the expected body.
             return failure(c.record_student_assignment_open("a1", " AB12 ", "  Ana "));
         },
         "POST", "/api/edu/student/assignments/a1/open", "",
         R"({"join_code":" AB12 ","student_name":"Ana"})"},
        {"student assignment close log failed: ",
         [](const Client& c) {
             return failure(c.record_student_assignment_close("a1", "AB12", "Ana\n"));
         },
         "POST", "/api/edu/student/assignments/a1/close", "",
         R"({"join_code":"AB12","student_name":"Ana"})"},
        {"access request failed: ",
         [](const Client& c) {
             // Unlike the open and close logs, this sends the name with its blanks, and an absent
             // note becomes an empty string rather than null or a missing key.
             return failure(c.submit_assignment_access_request("a1", " Ana ", std::nullopt));
         },
         "POST", "/api/edu/assignments/a1/access-requests", "",
         R"({"note":"","student_name":" Ana "})"},
        {"feedback request failed: ",
         [](const Client& c) {
             // The expected body is a raw string, so its \" and \n are the JSON escapes
             // themselves, whereas the argument here holds a real quote and a real newline.
             return failure(c.submit_assignment_feedback_request("a1", "Ana", "Is \"this\" ok?\n"));
         },
         "POST", "/api/edu/assignments/a1/feedback-requests", "",
         R"({"note":"Is \"this\" ok?\n","student_name":"Ana"})"},
        {"feedback resolution failed: ",
         [](const Client& c) {
             // The leading blank of the name survives here as well.
             return failure(c.submit_feedback_annotation_resolution("a1", "AB12", " Ana", "k-1"));
         },
         "POST", "/api/edu/student/assignments/a1/feedback-resolutions", "",
         R"({"annotation_key":"k-1","join_code":"AB12","student_name":" Ana"})"},
    };
}

TEST_F(Backend, EachOperationSendsItsRequest) {
    // An empty object satisfies the readers of the config, the assignment and the acknowledgement,
    // so one default reply lets the whole table succeed.
    server.reply_default(fake::Reply::json(200, "{}"));
    for (const auto& exchange : every_operation()) {
        // Without this, requests of earlier exchanges would still be counted and the size check
        // below would fail from the second round on.
        server.clear_requests();
        EXPECT_EQ(exchange.call(client), std::nullopt) << exchange.path;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << exchange.path;
        const auto& request = requests[0];
        EXPECT_EQ(request.method, exchange.method) << exchange.path;
        EXPECT_EQ(request.path, exchange.path);
        EXPECT_EQ(request.query, exchange.query) << exchange.path;
        EXPECT_EQ(request.body, exchange.body) << exchange.path;
        // A GET has no body, so it must not announce a content type either.
        EXPECT_EQ(request.content_type, exchange.method == "POST" ? "application/json" : "")
            << exchange.path;
    }
}

// A redirect is reported as a failure like the others, and a code without a standard reason phrase
// gets a placeholder text. 409 is not in the list because the live session answers it with an
// acknowledgement instead of an error.
TEST_F(Backend, StatusesOutsideSuccessNameTheOperation) {
    const std::pair<int, std::string> statuses[] = {{404, "404 Not Found"},
                                                    {500, "500 Internal Server Error"},
                                                    {302, "302 Found"},
                                                    {599, "599 <unknown status code>"}};
    for (const auto& [status, text] : statuses) {
        // A readable body changes nothing: it is not read.
        server.reply_default(fake::Reply::json(status, R"({"accepted_history_count":1})"));
        for (const auto& exchange : every_operation()) {
            EXPECT_EQ(exchange.call(client), exchange.failure_prefix + text);
        }
    }
}

TEST_F(Backend, ABodyIsAwaitedOnlyWhereItIsRead) {
    // Each answer announces a body and drops the connection part-way through
    // it. A status that fails the operation is its whole answer; so is every
    // answer to the POSTs that ignore their bodies.
    const auto cut_reply = [](int status) {
        // The announced length is 100000 while the connection drops after 10, so a client that
        // waited for the whole body would report a network error instead of the status.
        fake::Reply reply = fake::Reply::json(status, std::string(100000, ' '));
        reply.cut_after = 10;
        return reply;
    };
    for (const auto& [status, text] :
         {std::pair{404, "404 Not Found"}, std::pair{500, "500 Internal Server Error"}}) {
        server.reply_default(cut_reply(status));
        for (const auto& exchange : every_operation()) {
            EXPECT_EQ(exchange.call(client), exchange.failure_prefix + text) << exchange.path;
        }
    }

    server.reply_default(cut_reply(200));
    for (const auto& exchange : every_operation()) {
        // The result holds the failure text, so a true value below means that the call failed.
        const auto result = exchange.call(client);
        if (exchange.method == "GET") {
            ASSERT_TRUE(result) << exchange.path;
            EXPECT_TRUE(result->starts_with("network error: ")) << *result;
        } else {
            EXPECT_EQ(result, std::nullopt) << exchange.path;  // the live session: see below
        }
    }

    // A live-session acknowledgement that does not arrive whole reads as none.
    server.reply("POST", "/api/edu/live-sessions", cut_reply(200));
    // Comparing the result with a plain acknowledgement also checks that it holds a value: an
    // error would compare unequal. The reply set for this route takes precedence over the default
    // one.
    EXPECT_EQ(client.submit_live_session(live_session()), edu::LiveSessionPublishAck{});
    // The same cut under 409 asks for a checkpoint, the third field, since the client learns of
    // the conflict but not how much history was accepted.
    server.reply("POST", "/api/edu/live-sessions", cut_reply(409));
    EXPECT_EQ(client.submit_live_session(live_session()),
              (edu::LiveSessionPublishAck{0, 0, true, false}));
}

// A name that is empty after trimming counts as success with nothing to log. The request list is
// checked as well, because the return value alone could not tell a skipped call from one that was
// sent.
TEST_F(Backend, OpeningAndClosingWithoutANameSendNothing) {
    EXPECT_TRUE(client.record_student_assignment_open("a1", "AB12", "  \t "));
    EXPECT_TRUE(client.record_student_assignment_close("a1", "AB12", ""));
    EXPECT_TRUE(server.requests().empty());
}

// A readable acknowledgement is returned as sent, even under 409, where counts 3 and 9 come back
// with no checkpoint asked for. An unreadable one depends on the status: under 409 it becomes a
// request for a checkpoint, under a success status the default value. So -1 for an unsigned count
// under 200 gives an empty acknowledgement, not an error. The array form fills the fields by
// position, and [4, 5, true] leaves the last one false.
TEST_F(Backend, LiveSessionAnswersDecideTheAcknowledgement) {
    using Ack = edu::LiveSessionPublishAck;
    const struct {
        int status;
        std::string body;
        Ack ack;
    } cases[] = {
        {409, R"({"accepted_history_count":3,"latest_history_t":9})", Ack{3, 9, false, false}},
        {409, "", Ack{0, 0, true, false}},
        {409, "conflict", Ack{0, 0, true, false}},
        {200, "", Ack{}},
        {200, R"({"accepted_history_count": 12})", Ack{12, 0, false, false}},
        {201, R"({"needs_checkpoint":true,"used_checkpoint":true,"extra":[1,{}]})",
         Ack{0, 0, true, true}},
        {200, R"({"latest_history_t": -1})", Ack{}},
        {200, R"({"accepted_history_count": 1.5})", Ack{}},
        {204, "", Ack{}},
        {200, R"([4, 5, true])", Ack{4, 5, true, false}},
    };
    for (const auto& c : cases) {
        server.reply("POST", "/api/edu/live-sessions", fake::Reply::json(c.status, c.body));
        const auto ack = client.submit_live_session(live_session());
        // The streamed error is evaluated only when the check fails, which matters because a
        // result that holds a value has no error to read.
        ASSERT_TRUE(ack) << c.status << " " << c.body << ": " << ack.error();
        EXPECT_EQ(*ack, c.ack) << c.status << " " << c.body;
    }
}

TEST_F(Backend, LiveSessionOriginIsCleanedOrRefused) {
    server.reply("POST", "/api/edu/live-sessions", fake::Reply::json(200, "{}"));
    // Blanks and slashes are stripped from the origin, Unicode white space such as U+2003
    // included, and each of these has nothing left.
    for (const std::string origin : {"", "   ", " / ", "\t///\n", "\xE2\x80\x83/"}) {
        const auto refused = client.submit_live_session_to_origin(live_session(), origin);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "live session publish failed: empty API origin");
    }
    // The refusals must come before any sending; this also makes the count of one below belong to
    // the accepted origin alone.
    EXPECT_TRUE(server.requests().empty());

    // Trailing slashes have to go before the path is appended, or the request would reach the
    // server with a path starting "////api".
    EXPECT_TRUE(
        client.submit_live_session_to_origin(live_session(), "  " + server.origin() + "///  "));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/edu/live-sessions");
}

TEST_F(Backend, ConfigAndAssignmentBodiesAreReadAsRecords) {
    server.reply("GET", "/api/edu/student/config", fake::Reply::json(200, "{}"));
    auto config = client.fetch_student_config("AB", std::nullopt);
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->classroom);
    EXPECT_TRUE(config->assignments.empty());
    EXPECT_FALSE(config->canonical_student_name);

    // The array form of the config needs only its first element, the classroom, and that may be
    // null.
    server.reply("GET", "/api/edu/student/config", fake::Reply::json(200, "[null]"));
    EXPECT_TRUE(client.fetch_student_config("AB", std::nullopt));

    // Shared by both answers below: as an element of the config's list and as the assignment
    // answer's single record.
    const std::string assignment =
        R"({"id":"a1","title":"T","course":"C","prompt":"P","instructions":"I","windows":[],)"
        R"("created_at":"x","updated_at":"y"})";
    server.reply(
        "GET", "/api/edu/student/config",
        fake::Reply::json(
            200, R"({"classroom":{"id":"c1","name":"N","join_code":"AB","teacher_name":"T",)"
                 R"("created_at":"x","updated_at":"y"},"assignments":[)" +
                     assignment + R"(],"canonical_student_name":"Ana"})"));
    config = client.fetch_student_config("AB", std::nullopt);
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(config->classroom);
    EXPECT_EQ(config->classroom->id, "c1");
    ASSERT_EQ(config->assignments.size(), 1u);
    EXPECT_EQ(config->assignments[0].id, "a1");
    EXPECT_EQ(config->canonical_student_name, "Ana");

    server.reply("GET", "/api/edu/student/assignments/a1",
                 fake::Reply::json(200, R"({"assignment":)" + assignment +
                                            R"(,"session_end_at":"2026-01-05T10:00:00+01:00"})"));
    const auto answer = client.fetch_student_assignment("a1", "AB", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->classroom);
    ASSERT_TRUE(answer->assignment);
    // The answer leaves this field out, so it reads as false rather than failing.
    EXPECT_FALSE(answer->schedule_open);
    EXPECT_TRUE(answer->linked_references.empty());
    // The time is kept as text with its offset, not converted to another zone.
    EXPECT_EQ(answer->session_end_at, "2026-01-05T10:00:00+01:00");

    // The array form: classroom and assignment must be there, the rest may not.
    server.reply("GET", "/api/edu/student/assignments/a1", fake::Reply::json(200, "[null, null]"));
    EXPECT_TRUE(client.fetch_student_assignment("a1", "AB", std::nullopt));
    server.reply("GET", "/api/edu/student/assignments/a1", fake::Reply::json(200, "[null]"));
    const auto short_array = client.fetch_student_assignment("a1", "AB", std::nullopt);
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().find("invalid length 1"), std::string::npos)
        << short_array.error();
}

// Once a success status has arrived, a bad body is reported with the decoding text and without the
// operation's prefix, so callers cannot expect that prefix on every error. The list mixes broken
// JSON with valid JSON of the wrong shape, such as a null list, a repeated key, or a second
// assignment lacking required fields after a good one.
TEST_F(Backend, ABodyThatIsNotTheRecordFailsWithTheDecodingTextAlone) {
    const std::string good_assignment =
        R"({"id":"a1","title":"T","course":"C","prompt":"P","instructions":"I","windows":[],)"
        R"("created_at":"x","updated_at":"y"})";
    const std::string bodies[] = {
        "not json",
        "",
        "[]",
        R"({"assignments":null})",
        R"({"assignments":[)" + good_assignment + R"(,{"id":"a2"}]})",
        R"({"classroom":null,"classroom":null})",
        R"({"canonical_student_name":7})",
        "{\"canonical_student_name\":\"\xFF\xFE\"}",
        std::string{"{\"canonical_student_name\":\"a\0b\"}", 30},
        std::string(200, '[') + std::string(200, ']'),
        R"({"assignments":[)" + good_assignment + "]",
        "{} trailing",
    };
    for (const auto& body : bodies) {
        server.reply("GET", "/api/edu/student/config", fake::Reply::json(200, body));
        const auto config = client.fetch_student_config("AB", std::nullopt);
        ASSERT_FALSE(config) << body;
        EXPECT_TRUE(config.error().starts_with("error decoding response body: ")) << config.error();
        EXPECT_EQ(config.error().find("student config request failed"), std::string::npos);
    }
}

TEST_F(Backend, HostileAnswersNeverCrashTheClient) {
    // 8 << 20 is 8 MiB, so the answer must arrive and be read in full at that size.
    std::string huge_name(8 << 20, 'x');
    const std::string big = R"({"canonical_student_name":")" + huge_name + R"("})";
    server.reply("GET", "/api/edu/student/config", fake::Reply::json(200, big));
    const auto config = client.fetch_student_config("AB", std::nullopt);
    // Limits the printed error, which could otherwise repeat a large part of the body.
    ASSERT_TRUE(config) << config.error().substr(0, 200);
    EXPECT_EQ(config->canonical_student_name->size(), huge_name.size());

    // The same body dropped part-way is a network error, not a decoding error, although a success
    // status had already come.
    fake::Reply cut = fake::Reply::json(200, big);
    cut.cut_after = 1000;
    server.reply("GET", "/api/edu/student/config", cut);
    const auto reset = client.fetch_student_config("AB", std::nullopt);
    ASSERT_FALSE(reset);
    EXPECT_TRUE(reset.error().starts_with("network error: ")) << reset.error();

    // A megabyte of opening braces is not an acknowledgement, so the 409 rule applies and a
    // checkpoint is asked for.
    server.reply("POST", "/api/edu/live-sessions",
                 fake::Reply::json(409, std::string(1 << 20, '{')));
    const auto ack = client.submit_live_session(live_session());
    ASSERT_TRUE(ack);
    EXPECT_TRUE(ack->needs_checkpoint);
}

TEST_F(Backend, IdentifiersStayOnePathSegment) {
    // An identifier is one segment of the address: it can neither climb to
    // another path, add a query or fragment, nor split the request.
    server.reply_default(fake::Reply::json(200, "{}"));
    // Slashes are encoded, so "../../../x" stays a single segment, and its dots may remain because
    // they no longer stand alone. An identifier that is exactly "." or ".." has its dots encoded
    // too. A percent sign becomes "%25", which keeps "%2e%2e" from being taken as already encoded.
    // The last case passes its length of 12 explicitly, since a plain C string would end at the
    // NUL and lose the rest.
    const struct {
        std::string id;
        std::string segment;
    } cases[] = {
        {"a1-B_2.c~", "a1-B_2.c~"},
        {"a b", "a%20b"},
        {"a\r\nX-Injected: 1", "a%0D%0AX-Injected%3A%201"},
        {"../../../x", "..%2F..%2F..%2Fx"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"x?join_code=other#frag", "x%3Fjoin_code%3Dother%23frag"},
        {"%2e%2e", "%252e%252e"},
        {"\xFF\xFE", "%FF%FE"},
        {std::string{"a1\0/../other", 12}, "a1%00%2F..%2Fother"},
    };
    // Two operations are called per identifier because their paths differ both before and after
    // it.
    for (const auto& [id, segment] : cases) {
        server.clear_requests();
        ASSERT_FALSE(failure(client.record_student_assignment_open(id, "J", "S")));
        ASSERT_FALSE(failure(client.submit_assignment_access_request(id, "S", std::nullopt)));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].path, "/api/edu/student/assignments/" + segment + "/open");
        EXPECT_EQ(requests[1].path, "/api/edu/assignments/" + segment + "/access-requests");
    }

    // A very long identifier is sent or refused by the server, never a crash.
    const std::string long_id(100000, 'a');
    // Success, a dropped connection and a 414 are all accepted. The status is matched at the end
    // of the text because the operation's prefix comes first.
    const auto error = failure(client.record_student_assignment_open(long_id, "J", "S"));
    if (error) {
        EXPECT_TRUE(error->starts_with("network error: ") || error->ends_with("414 URI Too Long"))
            << *error;
    }
}

TEST_F(Backend, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
    server.reply_default(fake::Reply::silence());
    // Uses its own client, as the fixture's limit of 60 seconds would make each of these calls
    // hold up the test for a minute.
    const edu::BackendClient hasty{server.origin(), 250ms};
    const auto config = hasty.fetch_student_config("AB", std::nullopt);
    ASSERT_FALSE(config);
    EXPECT_TRUE(config.error().starts_with("network error: Timeout was reached")) << config.error();
    // The leniency towards a cut acknowledgement needs a status first; with no answer at all, the
    // live session fails like the other operations.
    const auto live = hasty.submit_live_session(live_session());
    ASSERT_FALSE(live);
    EXPECT_TRUE(live.error().starts_with("network error: ")) << live.error();
}

// Which answers each record's reader takes: "" when it reads, else a piece of
// its failure text.
struct Reading {
    std::string body;
    std::string refused;
};

// Calls the JSON reader directly, so the exact reason for a refusal can be checked where the
// client may hide it, as it does for an unreadable acknowledgement.
template <class T>
void expect_readings(std::initializer_list<Reading> readings) {
    for (const auto& reading : readings) {
        const auto read = json::from_str<T>(reading.body);
        if (reading.refused.empty()) {
            EXPECT_TRUE(read) << reading.body << ": " << read.error();
        } else {
            // A failed assertion returns only from this helper: the remaining readings of the list
            // are skipped, but the calling test goes on with its next list.
            ASSERT_FALSE(read) << reading.body;
            EXPECT_NE(read.error().find(reading.refused), std::string::npos)
                << reading.body << ": " << read.error();
        }
    }
}

TEST(BackendAnswers, WhatEachReaderTakesAndRefuses) {
    // Null is fine for the optional classroom and name but not for the list, which may be missing
    // yet not null. In the array form, elements after the first may be left out, and a fourth is
    // refused.
    expect_readings<edu::StudentConfigResponse>({
        {"{}", ""},
        {R"({"classroom":null,"canonical_student_name":null,"other":[1]})", ""},
        {"[null]", ""},
        {"[null, [], \"Ana\"]", ""},
        {"[]", "invalid length 0"},
        {"[null, [], null, 1]", "trailing characters"},
        {R"({"assignments":null})", "invalid type: null"},
        {R"({"canonical_student_name":7})", "invalid type"},
        {R"({"assignments":[],"assignments":[]})", "duplicate field"},
    });
    // The array form needs two elements here, so "[null]" fails with length 1 although the empty
    // object reads.
    expect_readings<edu::StudentAssignmentResponse>({
        {"{}", ""},
        {R"({"session_end_at":null,"classroom":null,"assignment":null})", ""},
        {"[null, null]", ""},
        {"[null, null, [], true, \"later\", \"Ana\"]", ""},
        {"[null]", "invalid length 1"},
        {"[null, null, [], true, null, null, 0]", "trailing characters"},
        {R"({"schedule_open":null})", "invalid type: null"},
        {R"({"linked_references":null})", "invalid type: null"},
        {R"({"session_end_at":5})", "invalid type"},
    });
    // No field is required, so even an empty array reads. Negative, fractional and null values are
    // refused here, while the client turns such refusals into a default or a checkpoint request.
    expect_readings<edu::LiveSessionPublishAck>({
        {"{}", ""},
        {"[]", ""},
        {"[1, 2, true, false]", ""},
        {"[1, 2, true, false, true]", "trailing characters"},
        {R"({"latest_history_t":-1})", "invalid value"},
        {R"({"accepted_history_count":1.5})", "invalid type"},
        {R"({"needs_checkpoint":null})", "invalid type: null"},
        {R"({"used_checkpoint":"true"})", "invalid type"},
    });

    // Defaults and values as read, text kept as the backend wrote it.
    const auto answer = json::from_str<edu::StudentAssignmentResponse>(
        R"({"session_end_at":"not parsed","canonical_student_name":"Ana"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(answer->classroom);
    EXPECT_FALSE(answer->assignment);
    EXPECT_TRUE(answer->linked_references.empty());
    EXPECT_FALSE(answer->schedule_open);
    EXPECT_EQ(answer->session_end_at, "not parsed");
    EXPECT_EQ(answer->canonical_student_name, "Ana");
    // This count is 2^64 - 1, the largest an unsigned 64-bit field can hold; it must come through
    // exactly, without a detour through a floating-point number.
    EXPECT_EQ(json::from_str<edu::LiveSessionPublishAck>(
                  R"({"accepted_history_count":18446744073709551615,"needs_checkpoint":true})"),
              (edu::LiveSessionPublishAck{18446744073709551615ull, 0, true, false}));
}

TEST(BackendClient, ReleaseClientUsesTheBuiltInOriginAndTenSeconds) {
    const auto client = edu::BackendClient::built_in();
    EXPECT_EQ(client.origin(), edu::built_in_backend_origin());
    EXPECT_TRUE(client.origin().starts_with("https://")) << client.origin();
    // Paths are appended starting with a slash, so the origin must not end with one.
    EXPECT_FALSE(client.origin().ends_with("/"));
    EXPECT_EQ(client.time_limit(), std::chrono::seconds{10});
}

TEST(BackendClient, NobodyListeningIsANetworkError) {
    std::string origin;
    {
        // The inner scope destroys the server before the client is used, while the origin, copied
        // out, still names an address where nothing listens any more.
        fake::Backend gone;
        origin = gone.origin();
    }
    const edu::BackendClient client{origin, 60s};
    // With no status to report, the error carries the network prefix instead of the operation's
    // own.
    const auto sent = client.submit_replay_record(replay_record());
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("network error: ")) << sent.error();
}

}  // namespace
