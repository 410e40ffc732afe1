/*
 * Checks the start and the close of an assignment session through the shell's commands, and what
 * happens to the remembered close record when the application quits. A start answers at once and
 * applies its environment after a delay, and a later start or a close makes a waiting one stale.
 * The tests follow this through log lines, the shell's recorded operations and the requests that
 * reach the fake backend. The lockdown flag, the epoch and the close record are shared by the
 * whole process, so tests set the values they depend on themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/browser.h"
#include "app/flags.h"
#include "app/session.h"
#include "tests/app_session/session_test_support.h"

namespace {

using session_test::classroom_assignment;
using session_test::closed_assignment;
using session_test::request_args;

class LifecycleTest : public session_test::SessionTest {
  protected:
    // Searches the operations recorded since they were last cleared. It tells whether lockdown was
    // entered at some point, not whether it is still on.
    bool entered_lockdown() const {
        auto ops = shell->operations();
        return std::find(ops.begin(), ops.end(), "enter_lockdown_mode") != ops.end();
    }
    // Waits for the delayed applies of the starts to have decided.
    bool wait_for_log_lines(std::string_view prefix, std::size_t count) {
        // The count is a total: log lines from earlier in the same test are included, so a second
        // wait for the same prefix has to ask for one more.
        return shell->run_until([&] { return log_lines(prefix).size() >= count; });
    }
    std::shared_ptr<app::BrowserRuntime> browser() const {
        return shell->state<app::BrowserRuntime>();
    }
};

// Only lockdown is demanded, not full screen, which is what the queued log line below reports.
edu::Assignment locked_assignment(std::string id) {
    auto assignment = classroom_assignment(std::move(id));
    assignment.policy.require_lockdown = true;
    return assignment;
}

TEST_F(LifecycleTest, StartAppliesTheEnvironmentAfterItsDelay) {
    store(locked_assignment("a1"));
    auto answer = call("start_assignment_session", request_args("a1", "Ada"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(
        log_lines("start_assignment_session.queued"),
        (std::vector<std::string>{"start_assignment_session.queued assignment_id=a1 lockdown=true "
                                  "fullscreen=false"}));
    // The command has already answered by now. Lockdown shows up only once the loop has run past
    // the delay, so it has to be waited for.
    ASSERT_TRUE(shell->run_until([&] { return entered_lockdown(); }));
    EXPECT_EQ(log_lines("start_assignment_session.apply"),
              (std::vector<std::string>{"start_assignment_session.apply assignment_id=a1"}));
    EXPECT_TRUE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
}

TEST_F(LifecycleTest, ALaterStartOrACloseCancelsAPendingApply) {
    store(locked_assignment("a1"));
    store(classroom_assignment("a2"));

    // Two starts in quick succession: only the second applies.
    ASSERT_TRUE(call("start_assignment_session", request_args("a1", "Ada")).ok);
    ASSERT_TRUE(call("start_assignment_session", request_args("a2", "Ada")).ok);
    ASSERT_TRUE(wait_for_log_lines("start_assignment_session.apply", 1));
    // Both decisions are waited for, so the test does not depend on which of the two delayed
    // applies comes up first.
    ASSERT_TRUE(wait_for_log_lines("start_assignment_session.stale", 1));
    shell->run_main_tasks();
    EXPECT_EQ(log_lines("start_assignment_session.stale"),
              (std::vector<std::string>{"start_assignment_session.stale assignment_id=a1"}));
    EXPECT_EQ(log_lines("start_assignment_session.apply"),
              (std::vector<std::string>{"start_assignment_session.apply assignment_id=a2"}));
    // The second assignment asks for no lockdown, so an entry into it could only come from the
    // cancelled first start.
    EXPECT_FALSE(entered_lockdown());

    // A start closed again at once never locks the window.
    shell->clear_operations();
    ASSERT_TRUE(call("start_assignment_session", request_args("a1", "Ada")).ok);
    ASSERT_TRUE(call("close_assignment_session", "{}").ok);
    // Two, because the stale line of the first part is still in the log. The single apply line
    // checked below is likewise the one from a2.
    ASSERT_TRUE(wait_for_log_lines("start_assignment_session.stale", 2));
    shell->run_main_tasks();
    EXPECT_EQ(log_lines("start_assignment_session.apply").size(), 1u);
    EXPECT_FALSE(entered_lockdown());
    EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
}

TEST_F(LifecycleTest, StartOfAClosedOrUnknownAssignment) {
    store(closed_assignment("shut"));
    // Set beforehand, so that finding it off afterwards shows that starting a closed assignment
    // clears it.
    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    const auto epoch = app::ASSIGNMENT_ENVIRONMENT_EPOCH.load();
    auto answer = call("start_assignment_session", request_args("shut", "Ada"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    // Starting a closed assignment succeeds and raises the epoch by exactly one. The unknown
    // assignment further down fails before that point and leaves the number alone.
    EXPECT_EQ(app::ASSIGNMENT_ENVIRONMENT_EPOCH.load(), epoch + 1);
    EXPECT_EQ(log_lines("start_assignment_session.closed"),
              (std::vector<std::string>{"start_assignment_session.closed assignment_id=shut"}));
    EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
    EXPECT_TRUE(log_lines("start_assignment_session.queued").empty());

    answer = call("start_assignment_session", request_args("nowhere", "Ada"));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Assignment not found: nowhere");
    EXPECT_EQ(app::ASSIGNMENT_ENVIRONMENT_EPOCH.load(), epoch + 1);
}

// An empty object, a null request and an object with only an unknown key all count as no request.
// Each round first sets up all that a close has to clear: the browser's assignment and queued
// source, the close record and the lockdown flag.
TEST_F(LifecycleTest, CloseWithoutARequestEndsTheSessionLocally) {
    for (const char* args : {"{}", R"({"request":null})", R"({"other":1})"}) {
        SCOPED_TRACE(args);
        create_browser_view();
        app::configure_browser_assignment(*browser(), classroom_assignment("a1"));
        app::queue_browser_source(*browser(), "link");
        app::remember_active_assignment_close_record("a1", "JOIN1", "Ada");
        app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;

        auto answer = call("close_assignment_session", args);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);
        EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
        {
            // The state is read under the runtime's mutex, and the block lets go of it before the
            // next round configures the same browser.
            std::lock_guard lock(browser()->mutex);
            const app::BrowserSessionState& state = browser()->state;
            EXPECT_FALSE(state.current_assignment_id || state.browser_policy ||
                         state.queued_source || state.presentation);
        }
        EXPECT_EQ(view_operations(),
                  (std::vector<std::string>{"hide_view student-browser",
                                            "navigate_view student-browser about:blank"}));
        // Emptied so that the next round's exact comparison does not see this round's operations.
        shell->clear_operations();
    }
    // A record was remembered in each round and is gone after it, yet nothing was sent: without a
    // request the close drops the record.
    EXPECT_TRUE(backend->requests().empty());
}

TEST_F(LifecycleTest, CloseRecordsWithTheMembershipFoundNow) {
    store(classroom_assignment("a1"));
    store_membership("c1", "Period 1", "NOW1", "Ada");
    // The remembered join code differs from the stored one, so the body sent below tells which was
    // used. It must be the membership's NOW1.
    app::remember_active_assignment_close_record("a1", "THEN1", "Ada");
    backend->reply("POST", "/api/edu/student/assignments/a1/close", fake::Reply::json(200, "{}"));

    ASSERT_TRUE(call("close_assignment_session", request_args("a1", "Ada Lovelace")).ok);
    auto sent = requests_to("POST", "/api/edu/student/assignments/a1/close");
    ASSERT_EQ(sent.size(), 1u);
    // The name comes from the request, although the membership found is stored under "Ada": the
    // lookup goes by classroom.
    EXPECT_EQ(sent[0].body, R"({"join_code":"NOW1","student_name":"Ada Lovelace"})");
    EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);

    // A failed record is logged and the close goes on.
    backend->reply("POST", "/api/edu/student/assignments/a1/close", fake::Reply::json(503, ""));
    auto answer = call("close_assignment_session", request_args("a1", "Ada"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(log_lines("close_assignment_session.record_failed"),
              (std::vector<std::string>{"close_assignment_session.record_failed assignment_id=a1 "
                                        "error=student assignment close log failed: 503 Service "
                                        "Unavailable"}));

    // Nothing to record for an assignment that is not cached or has no membership.
    backend->clear_requests();
    auto elsewhere = classroom_assignment("a2");
    elsewhere.classroom_id = "c2";
    store(elsewhere);
    // "gone" is not cached, and the classroom of "a2" has no membership. Both closes succeed
    // without a request and without a log line, so the count of failures stays at the one from the
    // 503.
    for (const char* id : {"gone", "a2"}) {
        SCOPED_TRACE(id);
        answer = call("close_assignment_session", request_args(id, "Ada"));
        ASSERT_TRUE(answer.ok) << answer.text;
    }
    EXPECT_TRUE(backend->requests().empty());
    EXPECT_EQ(log_lines("close_assignment_session.record_failed").size(), 1u);
}

TEST_F(LifecycleTest, CloseFailsWhenTheEnvironmentCannotBeQueued) {
    app::remember_active_assignment_close_record("a1", "JOIN1", "Ada");
    shell->fail_posts(true);
    auto answer = call("close_assignment_session", "{}");
    // Put back before the checks, so the rest of the test and its clean-up can post to the main
    // loop again.
    shell->fail_posts(false);
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    // The record is gone even though the command failed, so a later quit has nothing left to send.
    EXPECT_EQ(app::active_assignment_close_record(), std::nullopt);
}

// The quit runs once per shell, so each case has an application of its own.
TEST_F(LifecycleTest, QuitSendsTheRememberedRecordOnlyUnderLockdown) {
    // The outcome is chosen by the record itself: a join code of FAIL appears in the body and gets
    // a 500, any other a 200.
    backend->handle("POST", "/api/edu/student/assignments/a1/close",
                    [](const fake::Request& request) {
                        return fake::Reply::json(
                            request.body.find("FAIL") != std::string::npos ? 500 : 200, "{}");
                    });
    struct Case {
        const char* name;
        bool lockdown;
        std::optional<app::ActiveAssignmentCloseRecord> record;
        std::size_t sent;
        const char* log;  // the one exit line about the record; none: no such line
        bool record_survives;
    };
    // Without lockdown the record is neither sent nor cleared, and nothing is logged. Under
    // lockdown it is used up whether or not the backend accepts it, so a failed send is not kept
    // for another try. A missing record is only logged.
    const Case cases[] = {
        {"lockdown off", false, app::ActiveAssignmentCloseRecord{"a1", "JOIN1", "Ada"}, 0, nullptr,
         true},
        {"no record", true, std::nullopt, 0,
         "run_event.exit_assignment_close_missing lockdown_active=true", false},
        {"recorded", true, app::ActiveAssignmentCloseRecord{"a1", "JOIN1", "Ada"}, 1,
         "run_event.exit_assignment_close_recorded assignment_id=a1", false},
        {"failed", true, app::ActiveAssignmentCloseRecord{"a1", "FAIL", "Ada"}, 1,
         "run_event.exit_assignment_close_failed assignment_id=a1 error=student assignment close "
         "log failed: 500 Internal Server Error",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clear_requests();
        app::StudentApp::Options options;
        // This application is built by the test and not by the fixture, so it needs its own client
        // aimed at the fake backend.
        options.backend = edu::BackendClient(backend->origin(), std::chrono::seconds(5));
        auto app = std::make_unique<app::StudentApp>(std::move(options));
        platform::AppHooks hooks = app->hooks();
        hooks.setup = nullptr;
        auto quitting = std::make_unique<platform::HeadlessShell>(app_test::test_config(), hooks);
        app->manage_states(*quitting);
        quitting->start();

        // The record outlives each application, so it is cleared to keep one case from handing its
        // record to the next.
        app::clear_active_assignment_close_record();
        if (c.record)
            app::remember_active_assignment_close_record(
                c.record->assignment_id, c.record->join_code, c.record->student_name);
        app::ASSIGNMENT_LOCKDOWN_ACTIVE = c.lockdown;
        // The log runs on through all the cases, so each one compares with the number of lines
        // before its own quit.
        const auto before = log_lines("run_event.exit_assignment_close").size();

        quitting->request_exit(0);

        // Nothing is waited for here: the request must have been sent and answered by the time the
        // exit call returns.
        EXPECT_EQ(requests_to("POST", "/api/edu/student/assignments/a1/close").size(), c.sent);
        auto lines = log_lines("run_event.exit_assignment_close");
        ASSERT_EQ(lines.size(), before + (c.log ? 1 : 0));
        if (c.log) {
            EXPECT_EQ(lines.back(), c.log);
        }
        EXPECT_EQ(app::active_assignment_close_record().has_value(), c.record_survives);
        // Destroys the application before its shell. Left to the end of the scope, the shell would
        // go first, since it is declared later.
        app.reset();
        quitting.reset();
    }
}

}  // namespace
