#pragma once
// The assignment environment of the main window: lockdown (the kiosk presentation, always on
// top, full screen and focus) and full screen as the open assignment's policy asks, cleared
// when none is open; and its reinforcement after the window lost focus or a close was refused.

#include <expected>
#include <optional>
#include <string>

#include "edu/records/assignment.h"
#include "platform/shell/shell.h"

namespace app {

struct AssignmentEnvironment {
    bool lockdown = false;
    bool fullscreen = false;
    std::string assignment_id = "none";
};

// What the assignment asks for; none: no lockdown, no full screen, id "none".
AssignmentEnvironment environment_for(const edu::Assignment* assignment);

// Main thread. Sets the lockdown flag, enters or leaves the kiosk presentation and sets up the
// main window (content protection always on). Window failures are ignored; it always succeeds.
std::expected<void, std::string> apply_assignment_environment(platform::Shell& shell,
                                                              const edu::Assignment* assignment);

// Any thread. Sets the lockdown flag at once, then posts the apply to the main thread; fails
// only when the post fails.
std::expected<void, std::string> apply_assignment_environment_on_main(
    platform::Shell& shell, std::optional<edu::Assignment> assignment);

// Any thread. While lockdown is on and no export dialog is open, posts a task that puts the
// lockdown back: kiosk presentation, activation, and the main window shown, on top, in full
// screen, focused and protected. The task checks both flags again when it runs.
void reinforce_lockdown_window(platform::Shell& shell);

}  // namespace app
