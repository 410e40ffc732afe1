/*
 * Runs the assignment lockdown functions against a headless shell that records each window and
 * application operation as text, then compares those records with process-wide flags, emitted
 * events and log lines. Applying an assignment sets the flags and the window, reinforcement
 * restores a lockdown that has slipped, and the violation check reports a window that left full
 * screen. The three meet in the atomic flags, which the tests also set directly to reach a state
 * without its side effects. Work posted to the main thread stays queued until a test calls
 * run_main_tasks, so the state before and after it can be checked separately.
 */
#include <thread>

#include "app/flags.h"
#include "app/lockdown.h"
#include "app/watcher.h"
#include "tests/app/app_test_support.h"

namespace {

using app_test::open_assignment;
using Ops = std::vector<std::string>;

// Gives each test a started shell with an empty operation record, so the exact list comparisons
// below hold only what the test itself caused.
class EnvironmentTest : public app_test::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        shell.start();
        // Must follow start(), or operations recorded during start-up would count as the test's
        // own.
        shell.clear_operations();
    }
    platform::HeadlessShell shell{app_test::test_config(), {}};
};

TEST_F(EnvironmentTest, ApplySetsFlagPresentationAndWindowInOrder) {
    struct Case {
        const char* name;
        std::optional<edu::Assignment> assignment;
        bool lockdown;
        std::uint64_t options;
        Ops ops;
        const char* log;
    };
    // The rows share one shell, so each also starts from the state the row before left. Lockdown
    // implies full screen: "a2" does not ask for it, yet both its operations and its log line have
    // it on. Content protection stays on in every row, even with no assignment, and focus is taken
    // only under lockdown.
    const Case cases[] = {
        {"none",
         std::nullopt,
         false,
         0,
         {"exit_lockdown_mode", "content_protected main true", "always_on_top main false",
          "fullscreen main false"},
         "assignment_environment.apply assignment_id=none lockdown=false fullscreen=false"},
        {"fullscreen only",
         open_assignment("a1", false, true),
         false,
         0,
         {"exit_lockdown_mode", "content_protected main true", "always_on_top main false",
          "fullscreen main true"},
         "assignment_environment.apply assignment_id=a1 lockdown=false fullscreen=true"},
        {"lockdown",
         open_assignment("a2", true, false),
         true,
         0x13FA,
         {"enter_lockdown_mode", "content_protected main true", "always_on_top main true",
          "fullscreen main true", "focus main"},
         "assignment_environment.apply assignment_id=a2 lockdown=true fullscreen=true"},
        {"lockdown and fullscreen",
         open_assignment("a3", true, true),
         true,
         0x13FA,
         {"enter_lockdown_mode", "content_protected main true", "always_on_top main true",
          "fullscreen main true", "focus main"},
         "assignment_environment.apply assignment_id=a3 lockdown=true fullscreen=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.clear_operations();
        // Set beforehand so that finding it false afterwards proves that applying an environment
        // clears it, with or without lockdown.
        app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED = true;
        // A null pointer stands for no assignment, which is how an earlier environment is taken
        // down.
        auto applied =
            app::apply_assignment_environment(shell, c.assignment ? &*c.assignment : nullptr);
        ASSERT_TRUE(applied);
        EXPECT_EQ(shell.operations(), c.ops);
        EXPECT_EQ(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load(), c.lockdown);
        EXPECT_FALSE(app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.load());
        EXPECT_EQ(shell.presentation_options(), c.options);
        // Log lines pile up over the rows, so only the last one belongs to this row.
        EXPECT_EQ(log_lines("assignment_environment.apply").back(), c.log);
    }
}

// A missing window is no error: the call succeeds, the window steps are skipped, and the
// application-wide lockdown still takes hold.
TEST_F(EnvironmentTest, WithoutTheMainWindowOnlyFlagsAndPresentationChange) {
    shell.remove_window("main");
    auto assignment = open_assignment("a1", true, true);
    ASSERT_TRUE(app::apply_assignment_environment(shell, &assignment));
    EXPECT_EQ(shell.operations(), (Ops{"enter_lockdown_mode"}));
    EXPECT_TRUE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
}

TEST_F(EnvironmentTest, ApplyOnMainSetsTheFlagAtOnceAndTheWindowLater) {
    // The call comes from a second thread, and joining it fixes the moment of the checks: after
    // the post, before the queued task. The assignment is a temporary that is gone by then, so the
    // task cannot depend on a reference to it.
    std::thread([&] {
        ASSERT_TRUE(
            app::apply_assignment_environment_on_main(shell, open_assignment("a1", true, true)));
    }).join();
    EXPECT_TRUE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
    EXPECT_TRUE(shell.operations().empty());
    EXPECT_FALSE(shell.window("main")->fullscreen);
    shell.run_main_tasks();
    EXPECT_TRUE(shell.window("main")->fullscreen);
    EXPECT_TRUE(shell.window("main")->always_on_top);

    // A failed post is reported; the flag is already set.
    shell.fail_posts(true);
    auto failed = app::apply_assignment_environment_on_main(shell, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the event loop is not running");
    // It was true from the first half, so an error returned here does not mean that nothing
    // changed.
    EXPECT_FALSE(app::ASSIGNMENT_LOCKDOWN_ACTIVE.load());
}

// The conditions are tested twice, once before posting and again when the task runs, because the
// dialog can open in between. A count of 0 tasks means nothing was posted; 1 task with no
// operations means the second test stopped it.
TEST_F(EnvironmentTest, ReinforcementOnlyUnderLockdownAndNotOverTheExportDialog) {
    app::reinforce_lockdown_window(shell);
    EXPECT_EQ(shell.run_main_tasks(), 0u);

    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE = true;
    app::reinforce_lockdown_window(shell);
    EXPECT_EQ(shell.run_main_tasks(), 0u);

    // Posted while wanted, but the dialog opened before the task ran.
    app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE = false;
    app::reinforce_lockdown_window(shell);
    app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE = true;
    EXPECT_EQ(shell.run_main_tasks(), 1u);
    EXPECT_TRUE(shell.operations().empty());

    app::WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE = false;
    (void)shell.hide_window("main");
    // Drops the hide just made, so the list below begins with the reinforcement.
    shell.clear_operations();
    app::reinforce_lockdown_window(shell);
    shell.run_main_tasks();
    // The hidden window is shown before it is given focus. Unlike the apply sequence, content
    // protection comes last here.
    EXPECT_EQ(shell.operations(),
              (Ops{"enter_lockdown_mode", "activate_ignoring_other_apps", "show main",
                   "always_on_top main true", "fullscreen main true", "focus main",
                   "content_protected main true"}));
    EXPECT_EQ(shell.presentation_options(), 0x13FAu);
}

TEST_F(EnvironmentTest, OneViolationPerLockdownHoweverOftenTheWindowLeavesFullScreen) {
    auto assignment = open_assignment("a1", true, false);
    ASSERT_TRUE(app::apply_assignment_environment(shell, &assignment));
    app::maybe_emit_fullscreen_violation(shell);
    EXPECT_TRUE(shell.emitted().empty());  // still in full screen

    shell.user_set_fullscreen("main", false);
    // The first of the five checks reports and claims the flag; the other four find it claimed.
    // Going back to full screen and leaving again, as below, does not release it.
    for (int i = 0; i < 5; ++i) app::maybe_emit_fullscreen_violation(shell);
    shell.user_set_fullscreen("main", true);
    app::maybe_emit_fullscreen_violation(shell);
    shell.user_set_fullscreen("main", false);
    app::maybe_emit_fullscreen_violation(shell);

    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].event, "lockdown_violation");
    EXPECT_EQ(shell.emitted()[0].payload,
              R"({"state":"fullscreen-exited","reason":"Attempted to leave fullscreen."})");
    EXPECT_EQ(log_lines("lockdown_violation"),
              (Ops{"lockdown_violation.detected state=fullscreen-exited "
                   "reason=Attempted to leave fullscreen."}));

    // Applying the environment again re-arms the report.
    ASSERT_TRUE(app::apply_assignment_environment(shell, &assignment));
    // Applying the lockdown put the window back in full screen, so it has to leave once more
    // before there is anything to report.
    shell.user_set_fullscreen("main", false);
    app::maybe_emit_fullscreen_violation(shell);
    EXPECT_EQ(shell.emitted().size(), 2u);
}

TEST_F(EnvironmentTest, NoViolationWithoutLockdownOrWithoutTheWindow) {
    auto fullscreen_only = open_assignment("a1", false, true);
    ASSERT_TRUE(app::apply_assignment_environment(shell, &fullscreen_only));
    shell.user_set_fullscreen("main", false);
    // Starts as already reported, so the check itself must be what resets it when lockdown is off.
    app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED = true;
    app::maybe_emit_fullscreen_violation(shell);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_FALSE(app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.load());  // re-armed

    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    // With no window to inspect, the report must not be used up, or a real exit later in the same
    // lockdown would go unreported.
    shell.remove_window("main");
    app::maybe_emit_fullscreen_violation(shell);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_FALSE(app::LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.load());  // not claimed
}

// Eight threads make 20 checks each, 160 in all, and one event may come out. That needs the flag
// to be tested and claimed in one atomic step; with a separate read and write, two threads could
// both see it unclaimed.
TEST_F(EnvironmentTest, ConcurrentChecksReportOnce) {
    app::ASSIGNMENT_LOCKDOWN_ACTIVE = true;
    shell.user_set_fullscreen("main", false);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j) app::maybe_emit_fullscreen_violation(shell);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shell.emitted().size(), 1u);
}

}  // namespace
