#include "app/lockdown.h"

#include <fmt/format.h>

#include "app/config.h"
#include "app/flags.h"
#include "edu/store/debug_log.h"

namespace app {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

bool reinforcement_wanted() {
    return ASSIGNMENT_LOCKDOWN_ACTIVE.load() && !WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE.load();
}

}  // namespace

AssignmentEnvironment environment_for(const edu::Assignment* assignment) {
    if (!assignment) return AssignmentEnvironment{};
    const edu::AssignmentPolicy& policy = assignment->policy;
    return AssignmentEnvironment{
        .lockdown = policy.require_lockdown,
        .fullscreen = policy.require_lockdown || policy.require_fullscreen,
        .assignment_id = assignment->id,
    };
}

std::expected<void, std::string> apply_assignment_environment(platform::Shell& shell,
                                                              const edu::Assignment* assignment) {
    const AssignmentEnvironment env = environment_for(assignment);
    edu::student_debug_log(
        "assignment_environment.apply",
        fmt::format("assignment_id={} lockdown={} fullscreen={}", env.assignment_id,
                    bool_text(env.lockdown), bool_text(env.fullscreen)));
    LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.store(false);
    ASSIGNMENT_LOCKDOWN_ACTIVE.store(env.lockdown);
    if (env.lockdown) {
        shell.enter_lockdown_mode();
    } else {
        shell.exit_lockdown_mode();
    }
    if (!shell.find_window(main_label)) return {};
    (void)shell.set_window_content_protected(main_label, true);
    (void)shell.set_window_always_on_top(main_label, env.lockdown);
    (void)shell.set_window_fullscreen(main_label, env.fullscreen);
    if (env.lockdown) (void)shell.focus_window(main_label);
    return {};
}

std::expected<void, std::string> apply_assignment_environment_on_main(
    platform::Shell& shell, std::optional<edu::Assignment> assignment) {
    LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.store(false);
    ASSIGNMENT_LOCKDOWN_ACTIVE.store(assignment && assignment->policy.require_lockdown);
    auto posted = shell.post_to_main_thread([&shell, assignment = std::move(assignment)] {
        (void)apply_assignment_environment(shell, assignment ? &*assignment : nullptr);
    });
    if (!posted) return std::unexpected(posted.error());
    return {};
}

void reinforce_lockdown_window(platform::Shell& shell) {
    if (!reinforcement_wanted()) return;
    (void)shell.post_to_main_thread([&shell] {
        if (!reinforcement_wanted()) return;
        shell.enter_lockdown_mode();
        shell.activate_ignoring_other_apps();
        if (!shell.find_window(main_label)) return;
        (void)shell.show_window(main_label);
        (void)shell.set_window_always_on_top(main_label, true);
        (void)shell.set_window_fullscreen(main_label, true);
        (void)shell.focus_window(main_label);
        (void)shell.set_window_content_protected(main_label, true);
    });
}

}  // namespace app
