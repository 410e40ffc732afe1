/*
 * Starts the student application on a headless shell and checks what set-up, the reveal thread,
 * the watcher and the window and exit handlers do to the window, the flags and the log. Window
 * changes from other threads are queued, so a test has to pump the main tasks before it can see
 * them. Tests that turn lockdown on after start-up first wait for the reveal to finish, because
 * its late work would mix with theirs. The last tests need no shell and check the release id and
 * the application configuration, above all which backend origins the content security policy
 * admits.
 */
#include <algorithm>

#include "app/config.h"
#include "app/flags.h"
#include "app/lockdown.h"
#include "app/student_app.h"
#include "edu/store/backend.h"
#include "tests/app/app_test_support.h"

namespace {

using Ops = std::vector<std::string>;

class StartupTest : public app_test::StudentTest {
  protected:
    void start(platform::AppConfig config = app_test::test_config()) {
        app::StudentApp::Options options;
        // Replaces the close record with a counter, so a test can see how often quitting asks for
        // it.
        options.quit_close_record = [this](platform::Shell&) { ++close_records; };
        open_student(std::move(options), std::move(config));
        shell->start();
    }
    // Starts and waits until the reveal thread has ended and its window changes have run:
    // a lockdown turned on while it still ran would have it queue a reinforcement as well.
    void start_revealed() {
        start();
        student->wait_revealed();
        // The reveal shows the window and then focuses it, so once the focus is recorded both
        // changes have run.
        ASSERT_TRUE(shell->run_until([&] { return has_op("focus main"); }));
    }
    bool has_op(const std::string& op) const {
        // Kept in a local so that begin and end belong to the same list.
        auto ops = shell->operations();
        return std::find(ops.begin(), ops.end(), op) != ops.end();
    }

    int close_records = 0;
};

TEST_F(StartupTest, SetupPreparesHidesAndRevealsTheMainWindow) {
    start();
    // The first four entries come from applying an environment with no assignment, the rest from
    // preparing the window. It ends hidden, so it stays out of sight until the reveal.
    Ops setup_ops{"exit_lockdown_mode",          "content_protected main true",
                  "always_on_top main false",    "fullscreen main false",
                  "text_assistance main",        "title main Inkwarden EDU Student",
                  "content_protected main true", "hide main"};
    // No main task has been pumped yet, so this holds even if the reveal thread has already queued
    // its changes.
    EXPECT_EQ(shell->operations(), setup_ops);
    // The reveal runs on its own thread and queues its window changes to the main thread.
    ASSERT_TRUE(shell->run_until([&] { return has_op("focus main"); }));
    setup_ops.insert(setup_ops.end(), {"show main", "focus main"});
    EXPECT_EQ(shell->operations(), setup_ops);
    auto window = shell->window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->content_protected);
    EXPECT_EQ(window->width, 1400);
    EXPECT_EQ(window->height, 920);

    // The whole log is compared, so an extra line at start-up fails here. An event without details
    // keeps the space after its name.
    EXPECT_EQ(log_lines(), (Ops{
                               "assignment_environment.apply assignment_id=none lockdown=false "
                               "fullscreen=false",
                               "native_text_assistance.configured continuous=true "
                               "correction=false views=1",
                               "run_event.ready ",
                           }));
    EXPECT_TRUE(shell->state<app::StudentRuntime>());
    EXPECT_TRUE(shell->state<app::BrowserRuntime>());
}

TEST_F(StartupTest, WithoutTheMainWebViewTheWatcherStillStarts) {
    auto config = app_test::test_config();
    // With the only window renamed, looking up "main" finds nothing and set-up skips the window
    // steps, leaving just the application-wide one.
    config.windows[0].label = "other";
    start(std::move(config));
    EXPECT_EQ(shell->operations(), (Ops{"exit_lockdown_mode"}));
    EXPECT_TRUE(log_lines("native_text_assistance").empty());

    // The watcher runs: with lockdown off it re-arms the report within a few checks.
    app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED = true;
    ASSERT_TRUE(
        shell->run_until([] { return !app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.load(); }));
}

TEST_F(StartupTest, WatcherReportsALockdownExitFromFullScreen) {
    start_revealed();
    // Applied only after start-up, since set-up applies an environment with no assignment and
    // would switch this lockdown off again.
    auto assignment = app_test::open_assignment("a1", true, true);
    ASSERT_TRUE(app::apply_assignment_environment(*shell, &assignment));
    // The student leaves full screen (again, should a late reinforcement have restored it).
    ASSERT_TRUE(shell->run_until([&] {
        shell->user_set_fullscreen("main", false);
        return !shell->emitted().empty();
    }));
    EXPECT_EQ(shell->emitted()[0].event, "lockdown_violation");
}

TEST_F(StartupTest, CloseRequestClosesUnlessLockdownIsOn) {
    start_revealed();
    // Setting the flag alone leaves the window untouched, so the operations found below come from
    // the refused close and not from applying an assignment.
    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    shell->clear_operations();
    shell->user_close("main");
    // The refusal is immediate, but the reinforcement it asks for is queued and shows only after
    // this.
    shell->run_main_tasks();
    EXPECT_TRUE(shell->find_window("main"));
    EXPECT_TRUE(has_op("enter_lockdown_mode"));
    EXPECT_TRUE(has_op("fullscreen main true"));

    app::ASSIGNMENT_LOCKDOWN_ACTIVE = false;
    shell->clear_operations();
    shell->user_close("main");
    EXPECT_FALSE(shell->find_window("main"));
    EXPECT_FALSE(has_op("enter_lockdown_mode"));
    // Both attempts are logged, the refused one too, whereas destruction is logged once, for the
    // close that went through.
    EXPECT_EQ(log_lines("window_event.close_requested"),
              (Ops{"window_event.close_requested label=main",
                   "window_event.close_requested label=main"}));
    EXPECT_EQ(log_lines("run_event.window.close_requested").size(), 2u);
    EXPECT_EQ(log_lines("window_event.destroyed"), (Ops{"window_event.destroyed label=main"}));
    EXPECT_EQ(log_lines("run_event.window.destroyed"),
              (Ops{"run_event.window.destroyed label=main"}));
    // The last window gone, the application is asked to exit without a code.
    EXPECT_EQ(log_lines("run_event.exit"),
              (Ops{"run_event.exit_requested code=none", "run_event.exit "}));
}

TEST_F(StartupTest, FocusLossReinforcesOnlyUnderLockdown) {
    start_revealed();
    shell->clear_operations();
    shell->user_focus("main", false);
    EXPECT_EQ(shell->run_main_tasks(), 0u);
    EXPECT_EQ(log_lines("window_event.focused"),
              (Ops{"window_event.focused label=main focused=false"}));
    EXPECT_EQ(log_lines("run_event.window.focused"),
              (Ops{"run_event.window.focused label=main focused=false"}));

    // Under lockdown the direction matters: gaining focus posts nothing, losing it posts one
    // reinforcement.
    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    shell->user_focus("main", true);
    EXPECT_EQ(shell->run_main_tasks(), 0u);
    shell->user_focus("main", false);
    EXPECT_EQ(shell->run_main_tasks(), 1u);
    EXPECT_TRUE(has_op("activate_ignoring_other_apps"));
}

TEST_F(StartupTest, ExitRequestSendsTheCloseRecordAndClearsTheEnvironment) {
    start_revealed();
    // Lockdown is switched on first so that the cleared flag and the presentation options of 0
    // below can only come from the exit handling.
    auto assignment = app_test::open_assignment("a1", true, true);
    ASSERT_TRUE(app::apply_assignment_environment(*shell, &assignment));
    shell->clear_operations();
    shell->request_exit(0);
    EXPECT_EQ(close_records, 1);
    EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
    EXPECT_EQ(shell->presentation_options(), 0u);
    EXPECT_EQ(log_lines("run_event.exit"),
              (Ops{"run_event.exit_requested code=0", "run_event.exit "}));
    Ops ops = shell->operations();
    // front() and back() are undefined on an empty list, so this has to stop the test.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "exit_lockdown_mode");
    EXPECT_EQ(ops.back(), "exit_lockdown_mode");  // again on exit
}

TEST(ReleaseId, BlankTagFallsBackToTheVersion) {
    EXPECT_EQ(app::release_id_from("0.1.1-20260517.025420"), "0.1.1-20260517.025420");
    EXPECT_EQ(app::release_id_from(""), "0.1.1");
    EXPECT_EQ(app::release_id_from(" \t\n"), "0.1.1");
    // These are 2 and 3 bytes long in UTF-8, so blankness has to be judged by character; a test
    // for ASCII spaces would take them for a real tag.
    EXPECT_EQ(app::release_id_from("\xC2\xA0\xE3\x80\x80"), "0.1.1");  // no-break, ideographic
    EXPECT_EQ(app::release_id_from(" tag "), " tag ");  // used unchanged when not blank
    // The build's own tag reaches the program.
    EXPECT_EQ(app::release_id(), app::release_id_from(INKWARDEN_BUILD_TAG));
}

TEST(AppConfig, MainWindowAndPolicy) {
    auto config = app_test::test_config();
    // Guards the indexing below.
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].label, "main");
    EXPECT_EQ(config.windows[0].title, "Inkwarden EDU Student");
    EXPECT_EQ(config.windows[0].width, 1400);
    EXPECT_EQ(config.windows[0].height, 920);
    EXPECT_FALSE(config.automation);
    const std::string& csp = config.content_security_policy;
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self'; "));
    // The backend's origin is the one connection the page may open besides the bridge.
    EXPECT_NE(csp.find("; connect-src ipc: " + std::string(edu::built_in_backend_origin()) + ";"),
              std::string::npos);
    EXPECT_TRUE(csp.ends_with("; base-uri 'self'; frame-ancestors 'none'"));

    // An empty asset list gives an error instead of a configuration with nothing to show.
    EXPECT_FALSE(app::build_app_config({}, false));  // no page
}

TEST(AppConfig, PolicyAdmitsOnlyAPlainBackendOrigin) {
    const struct {
        std::string_view origin;
        std::string_view connect;
    } cases[] = {
        {"https://backend.inkwarden.example",
         "connect-src ipc: https://backend.inkwarden.example;"},
        {"http://127.0.0.1:8765", "connect-src ipc: http://127.0.0.1:8765;"},
        {"", "connect-src ipc:;"},
        {"https://", "connect-src ipc:;"},
        {"https://a.example; script-src *", "connect-src ipc:;"},
        {"https://a.example *", "connect-src ipc:;"},
        {"https://a.example/path", "connect-src ipc:;"},
        {"https://a.example:", "connect-src ipc:;"},
        {"https://a.example:80a", "connect-src ipc:;"},
        {"ftp://a.example", "connect-src ipc:;"},
        {"wss://a.example", "connect-src ipc:;"},
    };
    for (const auto& c : cases) {
        const std::string policy = app::content_security_policy_for(c.origin);
        // The expected text includes the closing semicolon, so it matches only if nothing follows
        // the listed sources.
        EXPECT_NE(policy.find(c.connect), std::string::npos) << c.origin << " -> " << policy;
        EXPECT_EQ(policy.find("script-src *"), std::string::npos) << c.origin;
    }
}

TEST(AppConfig, IdentifierAndTheLogoAsTheWindowIcon) {
    const platform::ServedAsset page{"/index.html", "text/html", "<p>"};
    const platform::ServedAsset logo{"/icon.png", "image/png", "\x89PNG"};
    auto config = app::build_app_config(std::vector{page, logo}, false);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->identifier, "com.inkwarden.edu.student");
    EXPECT_EQ(config->icon, "/icon.png");
    // The logo is optional: without it the build still succeeds and the icon path is empty, so
    // callers have to allow for that.
    auto without_logo = app::build_app_config(std::vector{page}, false);
    ASSERT_TRUE(without_logo);
    EXPECT_EQ(without_logo->icon, "");
}

}  // namespace
