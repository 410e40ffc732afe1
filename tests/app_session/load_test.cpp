/*
 * Tests what load_assignment answers and what it leaves behind, by calling it through the shell
 * and then looking at the answer, the log, the requests that reached the fake backend and the
 * active close record. The usual path is to store an assignment, optionally store a membership and
 * backend replies, load, and then check. Work queued for the main thread shows up only after
 * run_main_tasks, and the opening record arrives in the background, so tests wait for it. The last
 * test needs no application and checks the home address functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/flags.h"
#include "app/session.h"
#include "edu/store/paths.h"
#include "tests/app_session/session_test_support.h"

namespace {

using session_test::assignment_answer_body;
using session_test::assignment_path;
using session_test::AssignmentAnswer;
using session_test::classroom_assignment;
using session_test::closed_assignment;
using session_test::request_args;

class LoadTest : public session_test::SessionTest {
  protected:
    // Calls load_assignment and reads its answer; fails the test on a refusal.
    app::LoadedAssignment load(std::string_view id, std::string_view name = "Ada") {
        // The helper returns a value, so it can use only non-fatal EXPECT checks. After a refusal
        // or an unreadable answer the caller gets a default LoadedAssignment, and its own checks
        // then fail as well.
        auto answer = call("load_assignment", request_args(id, name));
        EXPECT_TRUE(answer.ok) << answer.text;
        auto loaded = json::from_str<app::LoadedAssignment>(answer.text);
        EXPECT_TRUE(loaded.has_value()) << loaded.error() << "\n" << answer.text;
        // The answer is written with its members in declaration order.
        if (loaded) {
            EXPECT_EQ(json::to_string(*loaded), answer.text);
        }
        // A load that found a membership records the opening in the background: let it arrive
        // while the backend is still there.
        if (auto record = app::active_assignment_close_record(); answer.ok && record) {
            EXPECT_TRUE(wait_for_request(
                "POST", "/api/edu/student/assignments/" + record->assignment_id + "/open"));
        }
        return loaded ? *loaded : app::LoadedAssignment{};
    }
    // Compares the whole line, so it suits only lines whose full text is known in advance.
    bool has_line(std::string_view line) const {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The argument may be an event name alone or an event with its first details, which suits
    // lines that end in a varying elapsed time.
    bool has_event(std::string_view event) const { return !log_lines(event).empty(); }
};

// The opening record is work of the application's run time: closing the application waits
// for its answer, so no backend call is left running while the program ends.
TEST_F(LoadTest, ClosingTheApplicationWaitsForTheOpenRecord) {
    store(classroom_assignment("a1"));
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    fake::Reply slow = fake::Reply::json(500, "");
    // The 600 ms delay keeps the open request unanswered after load_assignment has returned. If
    // closing did not wait for the reply, the failure line checked at the end would be missing
    // from the log.
    slow.delay = std::chrono::milliseconds(600);
    backend->reply("POST", "/api/edu/student/assignments/a1/open", slow);

    // Uses call instead of load, because load would itself wait for the open request to arrive and
    // so take over part of the waiting that close_student has to do.
    auto answer = call("load_assignment", request_args("a1", "Ada"));
    // The load succeeds although recording the opening will fail: that failure is only logged and
    // does not turn into a refusal.
    ASSERT_TRUE(answer.ok) << answer.text;
    close_student();
    EXPECT_TRUE(
        has_line("load_assignment.record_open_failed assignment_id=a1 "
                 "error=student assignment open log failed: 500 Internal Server Error"));
}

TEST_F(LoadTest, OpenAssignmentWithoutADocumentLoadsFromTheCacheAndRemembersTheSession) {
    auto assignment = classroom_assignment("a1");
    // The text is 20 characters long: 7 for the heading, 2 line breaks and 11 for the sentence.
    // The log details below expect this as starter_len=20 and markdown_len=20.
    assignment.starter_document = "# Start\n\nWrite here.";
    assignment.browser_policy.home_url = "  example.org/reading ";
    store(assignment);
    // The membership's name differs from the requested "Ada", so the checks below show which one
    // is used: the answer, the close record and the open request all carry the requested name.
    store_membership("c1", "Period 1", "JOIN1", "Ada L.");

    const app::LoadedAssignment loaded = load("a1", "Ada");

    EXPECT_EQ(loaded.assignment, assignment);
    EXPECT_EQ(loaded.student_name, "Ada");
    EXPECT_EQ(loaded.markdown, assignment.starter_document);
    // A new document already holds one history entry, at time 0, so the count is 1 and not 0.
    EXPECT_EQ(loaded.doc_history_count, 1u);
    EXPECT_EQ(loaded.doc_history_last_t_ms, 0u);
    EXPECT_TRUE(loaded.url_history.empty());
    EXPECT_TRUE(loaded.violations.empty());
    EXPECT_EQ(loaded.current_url, "https://example.org/reading");
    EXPECT_EQ(loaded.current_url_title, std::nullopt);
    EXPECT_EQ(loaded.browser_page.url, "https://example.org/reading");
    EXPECT_EQ(loaded.browser_page.title, "Study browser ready");
    EXPECT_EQ(loaded.browser_page.body_preview,
              "The embedded browser will open here when the student enables the research pane.");
    EXPECT_TRUE(loaded.schedule_open);
    // The temporary access's end, in the machine's offset then.
    EXPECT_EQ(loaded.session_end_at, app::schedule_state_for(assignment, "Ada").session_end_at);
    ASSERT_TRUE(loaded.session_end_at.has_value());
    EXPECT_EQ(loaded.input_monitoring, "Software input blocking unavailable");
    EXPECT_FALSE(loaded.hid_active);

    // Nothing written: a new document reaches the disk only with the first save.
    EXPECT_FALSE(std::filesystem::exists(document_path("a1")));
    // Not refreshed: open now and no rule asks for it.
    EXPECT_TRUE(requests_to("GET", assignment_path("a1")).empty());
    EXPECT_TRUE(has_line("load_assignment.refresh_deferred assignment_id=a1"));
    EXPECT_EQ(app::active_assignment_close_record(),
              (app::ActiveAssignmentCloseRecord{"a1", "JOIN1", "Ada"}));
    ASSERT_TRUE(wait_for_request("POST", "/api/edu/student/assignments/a1/open"));
    // Indexing the first request is allowed because the fatal wait above has already seen one
    // arrive.
    EXPECT_EQ(requests_to("POST", "/api/edu/student/assignments/a1/open")[0].body,
              R"({"join_code":"JOIN1","student_name":"Ada"})");

    // The environment of the assignment was queued for the main thread.
    shell->run_main_tasks();
    EXPECT_TRUE(
        has_line("assignment_environment.apply assignment_id=a1 lockdown=false "
                 "fullscreen=false"));
    for (const char* event : {"load_assignment.start", "load_assignment.assignment_found",
                              "load_assignment.browser_configured",
                              "load_assignment.payload_loaded", "load_assignment.ready"})
        EXPECT_TRUE(has_event(event)) << event;
    EXPECT_FALSE(has_event("load_assignment.record_open_failed"));
    // The details of each step, up to the elapsed time that ends them.
    const std::pair<const char*, const char*> details[] = {
        {"load_assignment.start", "assignment_id=a1"},
        {"load_assignment.assignment_found",
         "assignment_id=a1 browser_enabled=true lockdown=false fullscreen=false starter_len=20 "
         "elapsed_ms="},
        {"load_assignment.browser_configured", "assignment_id=a1 reset_browser=true elapsed_ms="},
        {"load_assignment.payload_loaded",
         "assignment_id=a1 markdown_len=20 url_history=0 violations=0 elapsed_ms="},
        {"load_assignment.ready", "assignment_id=a1 linked_refs=0 schedule_open=true elapsed_ms="},
    };
    for (const auto& [event, detail] : details) {
        auto lines = log_lines(event);
        // Fatal, because the lines below index the first element. It also proves that a single
        // load logs each of these events exactly once.
        ASSERT_EQ(lines.size(), 1u) << event;
        const std::string expected = std::string(event) + " " + detail;
        EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
        // The min keeps substr from throwing when the logged line is shorter than the expected
        // text. What remains after the expected prefix must be digits only, which is the elapsed
        // time; for the start event nothing remains, and all_of accepts an empty rest.
        const std::string rest = lines[0].substr(std::min(expected.size(), lines[0].size()));
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) << lines[0];
    }
}

TEST_F(LoadTest, StoredDocumentIsAnsweredAsStored) {
    auto assignment = classroom_assignment("a1");
    assignment.starter_document = "Starter";
    store(assignment);
    edu::EduDocumentPayload payload = edu::new_edu_document_payload(assignment, "Ada L.", "Mine");
    // The third entry has a text where a time belongs. It still counts, giving 3 entries, but it
    // offers no usable time, so the last time comes from the second entry and is 9.
    payload.document.doc_history = {
        json::Value::object({{"t", 5u}, {"pos", 0u}, {"del", ""}, {"ins", "M"}}),
        json::Value::object({{"t", 9u}, {"pos", 1u}, {"del", ""}, {"ins", "ine"}}),
        json::Value::object({{"t", "late"}, {"pos", 4u}, {"del", ""}, {"ins", ""}}),
    };
    payload.url_history = {{1, "https://example.org/", true, "home"}};
    payload.violations = {{2, "focus_lost", "left the window"}};
    ASSERT_TRUE(edu::save_edu_document(document_path("a1"), payload).has_value());

    const app::LoadedAssignment loaded = load("a1", "Ada");
    // With a stored document the name inside it wins over the requested "Ada", unlike a new
    // document, which takes the requested name. In the same way the stored "Mine" wins over the
    // starter text.
    EXPECT_EQ(loaded.student_name, "Ada L.");
    EXPECT_EQ(loaded.markdown, "Mine");
    EXPECT_EQ(loaded.doc_history_count, 3u);
    EXPECT_EQ(loaded.doc_history_last_t_ms, 9u);
    EXPECT_EQ(loaded.url_history, payload.url_history);
    EXPECT_EQ(loaded.violations, payload.violations);
}

TEST_F(LoadTest, RefreshIsAskedForByLockdownRejoinOrAClosedCache) {
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    struct Case {
        const char* id;
        bool lockdown;
        bool rejoin;
        bool open;
        bool refreshed;
    };
    // Each of the last three rows changes one condition from the plain row, so a refresh can be
    // traced to lockdown, to the rejoin rule or to the closed cache alone.
    const Case cases[] = {
        {"plain", false, false, true, false},
        {"locked", true, false, true, true},
        {"rejoin", false, true, true, true},
        {"closed", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto assignment = c.open ? classroom_assignment(c.id) : closed_assignment(c.id);
        assignment.policy.require_lockdown = c.lockdown;
        assignment.policy.require_permission_to_rejoin = c.rejoin;
        store(assignment);
        // The backend's copy differs in its title, so the answer shows which copy was used.
        auto fresh = assignment;
        fresh.title = "Refreshed";
        AssignmentAnswer reply;
        reply.assignment = fresh;
        // The closed row depends on this: its cached copy is closed, and so is the refreshed copy
        // made from it, so it loads only because the backend says the schedule is open.
        reply.schedule_open = true;
        reply.session_end_at = "2030-01-01T10:00:00+00:00";
        // The reply is registered for the plain row too. A needless refresh would then succeed and
        // show up as a request and a changed title, not hide behind a failed call.
        backend->reply("GET", assignment_path(c.id),
                       fake::Reply::json(200, assignment_answer_body(reply)));

        const app::LoadedAssignment loaded = load(c.id);
        // Each row has its own id and therefore its own path, so requests from earlier rows do not
        // add to this count.
        EXPECT_EQ(requests_to("GET", assignment_path(c.id)).size(), c.refreshed ? 1u : 0u);
        EXPECT_EQ(loaded.assignment.title, c.refreshed ? "Refreshed" : assignment.title);
        EXPECT_TRUE(loaded.schedule_open);
        // After a refresh the end time is the backend's text, passed on unchanged; without one it
        // is what the local schedule rule computes from the cached assignment.
        EXPECT_EQ(loaded.session_end_at,
                  c.refreshed ? std::optional<std::string>("2030-01-01T10:00:00+00:00")
                              : app::schedule_state_for(assignment, "Ada").session_end_at);
        EXPECT_EQ(has_line(std::string("load_assignment.refresh_deferred assignment_id=") + c.id),
                  !c.refreshed);
    }
}

TEST_F(LoadTest, FailedRefreshFallsBackToTheCacheWhichMayBeClosed) {
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    auto locked = classroom_assignment("locked");
    locked.policy.require_lockdown = true;
    store(locked);
    store(closed_assignment("closed"));
    // Both refreshes fail alike, so the different outcomes come from the cached copies: the locked
    // one is open and loads, the closed one is refused.
    backend->reply("GET", assignment_path("locked"), fake::Reply::json(500, ""));
    backend->reply("GET", assignment_path("closed"), fake::Reply::json(500, ""));

    const app::LoadedAssignment loaded = load("locked");
    EXPECT_EQ(loaded.assignment, locked);
    ASSERT_EQ(log_lines("load_assignment.refresh_failed").size(), 1u);
    EXPECT_EQ(log_lines("load_assignment.refresh_failed")[0],
              "load_assignment.refresh_failed assignment_id=locked error=student assignment "
              "request failed: 500 Internal Server Error");
    // Lets the queued environment work run before the lockdown flag is read.
    shell->run_main_tasks();
    EXPECT_TRUE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
    ASSERT_TRUE(app::active_assignment_close_record().has_value());

    // A closed cached assignment is not loaded: the session before it ends with the refusal.
    shell->clear_operations();
    auto refused = call("load_assignment", request_args("closed", "Ada"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "Assignment is closed right now.");
    // The record left by the "locked" load is gone, so the refused load cannot leave the earlier
    // assignment counted as active.
    EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);
    // The flag is already down when the call returns, before the main thread's queue is run.
    EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
    shell->run_main_tasks();
    const auto ops = shell->operations();
    EXPECT_NE(std::find(ops.begin(), ops.end(), "exit_lockdown_mode"), ops.end());
    EXPECT_EQ(log_lines("load_assignment.closed").size(), 1u);
    EXPECT_EQ(log_lines("load_assignment.payload_loaded").size(), 1u);  // the first load only
}

TEST_F(LoadTest, RefreshThatReportsOpenWinsOverTheLocalRule) {
    store_membership("c1", "Period 1", "JOIN1", "Ada");
    // By the local rule this assignment is closed, so the load can succeed only if the backend's
    // schedule_open is believed.
    auto assignment = closed_assignment("a1");
    store(assignment);
    AssignmentAnswer reply;
    reply.schedule_open = true;
    backend->reply("GET", assignment_path("a1"),
                   fake::Reply::json(200, assignment_answer_body(reply)));
    const app::LoadedAssignment loaded = load("a1");
    EXPECT_TRUE(loaded.schedule_open);
    // The reply sets no end time, and none is made up from the local schedule.
    EXPECT_EQ(loaded.session_end_at, std::nullopt);
    // The test puts no assignment into the reply and expects the answer to equal the cached copy.
    EXPECT_EQ(loaded.assignment, assignment);
}

TEST_F(LoadTest, WithoutAMembershipNoCloseRecordRemainsAndNothingIsSent) {
    // The two ids cover two ways to have no membership: a1 names no classroom at all, while a2
    // names one for which none is stored.
    auto without_classroom = classroom_assignment("a1");
    without_classroom.classroom_id.reset();
    store(without_classroom);
    store(classroom_assignment("a2"));  // classroom c1, of which no membership is stored
    for (const char* id : {"a1", "a2"}) {
        SCOPED_TRACE(id);
        // Planting a record first makes the check meaningful: an empty result then proves that the
        // load cleared it, not merely that nothing was ever set.
        app::remember_active_assignment_close_record("earlier", "J0", "Ada");
        load(id);
        EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);
    }
    // Covers both kinds of traffic: no opening is recorded without a membership, and no refresh is
    // asked for because both assignments are open and have no rule that needs one.
    EXPECT_TRUE(backend->requests().empty());
}

TEST_F(LoadTest, RefusalsEndTheLoadWithTheirText) {
    auto slashed = classroom_assignment("a/b");
    // The assignment is in the cache, so the refusal comes from the slash in its id and not from a
    // failed lookup.
    store(slashed);
    auto answer = call("load_assignment", request_args("a/b", "Ada"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, app::invalid_document_id_error("a/b"));

    answer = call("load_assignment", request_args("missing", "Ada"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Assignment not found: missing");

    // Clears the shell so that the final check sees only what the malformed call does.
    shell->clear_operations();
    answer = call("load_assignment", "{}");
    EXPECT_FALSE(answer.ok);
    // Searches for a part of the text, since the parse error may have more around it.
    EXPECT_NE(answer.text.find("missing field `request`"), std::string::npos) << answer.text;
    shell->run_main_tasks();
    // Arguments that cannot be read end the call before any environment work is queued, so even
    // running the main tasks leaves the shell untouched.
    EXPECT_TRUE(shell->operations().empty());
}

TEST_F(LoadTest, AnExistingStudyBrowserIsBlankedWhenTheConfigurationChanges) {
    store(classroom_assignment("a1"));
    auto other = classroom_assignment("a2");
    store(other);
    // The view has to exist before the first load, because the reset being tested acts on an
    // existing view.
    create_browser_view();

    load("a1");
    // The order matters in this check: the view is hidden first and then sent to the blank page.
    // The first load counts as a change because no assignment was configured before it.
    EXPECT_EQ(view_operations(), (std::vector<std::string>{"hide_view student-browser",
                                                           "navigate_view student-browser "
                                                           "about:blank"}));
    EXPECT_EQ(log_lines("load_assignment.browser_reset_existing").size(), 1u);

    // Only the shell's operations are cleared here; the log keeps growing, which is why the reset
    // count at the end is still 1, from the first load.
    shell->clear_operations();
    load("a1");  // the same assignment and policy: the view is left alone
    EXPECT_TRUE(view_operations().empty());
    EXPECT_TRUE(
        has_event("load_assignment.browser_configured assignment_id=a1 "
                  "reset_browser=false"));
    EXPECT_EQ(log_lines("load_assignment.browser_reset_existing").size(), 1u);
}

TEST(BrowserPlaceholder, HomeAddressDecidesThePage) {
    struct Case {
        const char* name;
        bool enabled;
        const char* home;
        std::optional<std::string> expected;
    };
    // Trimming covers the wide space U+3000 as well as ASCII blanks. A space inside the path is
    // encoded, so "/a b" becomes "/a%20b", but a space inside the host makes the address unusable.
    // A disabled browser gives no address even when the host is good.
    const Case cases[] = {
        {"bare host", true, "example.org", "https://example.org/"},
        {"trimmed", true, "\u3000 https://example.org/a b \n", "https://example.org/a%20b"},
        {"disabled", false, "example.org", std::nullopt},
        {"blank", true, " \t ", std::nullopt},
        {"does not parse", true, "http://exa mple.org", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edu::BrowserPolicy policy;
        policy.browser_enabled = c.enabled;
        policy.home_url = c.home;
        const auto home = app::browser_home_url(policy);
        EXPECT_EQ(home, c.expected);
        const edu::BrowserPage page = app::browser_placeholder_page(home);
        if (!c.expected) {
            // Without an address the placeholder is a default page. Its JSON is compared in full
            // because every member must still be written, with empty lists and nulls, and none
            // left out.
            EXPECT_EQ(page, edu::BrowserPage{});
            EXPECT_EQ(json::to_string(page),
                      R"({"url":"","title":"","body_preview":"","sections":[],"links":[],)"
                      R"("byline":null,"excerpt":null,"site_name":null,"content_type":null,)"
                      R"("read_time_minutes":null})");
            continue;
        }
        EXPECT_EQ(page.url, *c.expected);
        EXPECT_EQ(page.title, "Study browser ready");
        EXPECT_TRUE(page.sections.empty() && page.links.empty());
        EXPECT_EQ(page.read_time_minutes, std::nullopt);
    }
}

}  // namespace
