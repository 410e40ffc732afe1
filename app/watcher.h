#pragma once
// The full-screen watcher, which reports the first exit from full screen of each lockdown to
// the page, and the reveal of the main window after start-up.

#include <stop_token>
#include <string>
#include <tuple>

#include "platform/shell/shell.h"
#include "support/json/json.h"

namespace app {

inline constexpr std::string_view lockdown_violation_event = "lockdown_violation";

struct LockdownViolationPayload {
    std::string state = "fullscreen-exited";
    std::string reason = "Attempted to leave fullscreen.";
};

// One check: with lockdown on and the main window out of full screen, reports once per
// lockdown (a log line and the "lockdown_violation" event). With lockdown off it only re-arms
// the report.
void maybe_emit_fullscreen_violation(platform::Shell& shell);

// Checks every 50 ms, the first check 50 ms after the start, until stop is requested.
void fullscreen_watch_loop(platform::Shell& shell, std::stop_token stop);

// Shows and focuses the main window, then reinforces the lockdown.
void reveal_main_window(platform::Shell& shell);

}  // namespace app

template <>
struct json::Record<app::LockdownViolationPayload> {
    using T = app::LockdownViolationPayload;
    static constexpr std::string_view name = "LockdownViolationPayload";
    static constexpr auto members = std::tuple{
        json::member("state", &T::state),
        json::member("reason", &T::reason),
    };
};
