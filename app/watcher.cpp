/*
 * Polls the main window from a background thread and reports when it is found out of full screen
 * during lockdown. A shared flag remembers that the report was made, until a check finds lockdown
 * off.
 */
#include "app/watcher.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/config.h"
#include "app/flags.h"
#include "app/lockdown.h"
#include "edu/store/debug_log.h"

namespace app {

void maybe_emit_fullscreen_violation(platform::Shell& shell) {
    if (!ASSIGNMENT_LOCKDOWN_ACTIVE.load()) {
        LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.store(false);
        return;
    }
    if (!shell.find_window(main_label)) return;
    auto fullscreen = shell.query_window_fullscreen(main_label);
    // A failed query counts as no violation; the next round asks again.
    if (!fullscreen || *fullscreen) return;
    // Tests and sets in one step, so concurrent checks cannot both report.
    if (LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED.exchange(true)) return;
    const LockdownViolationPayload payload;
    edu::student_debug_log("lockdown_violation.detected",
                           fmt::format("state={} reason={}", payload.state, payload.reason));
    (void)shell.emit_event(lockdown_violation_event, json::to_string(payload));
}

void fullscreen_watch_loop(platform::Shell& shell, std::stop_token stop) {
    // Guards no shared data; the timed wait needs a lock.
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            // Returns early only when stop is requested.
            wake.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        }
        // Tested after the wait, so a stop request during it prevents another check.
        if (stop.stop_requested()) return;
        maybe_emit_fullscreen_violation(shell);
    }
}

void reveal_main_window(platform::Shell& shell) {
    (void)shell.show_window(main_label);
    (void)shell.focus_window(main_label);
    reinforce_lockdown_window(shell);
}

}  // namespace app
