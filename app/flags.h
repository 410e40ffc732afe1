#pragma once
// Process-wide state shared between the main thread, the command threads and the watcher.
// The booleans are read and written with plain atomic loads and stores; only the violation
// report is claimed with an exchange.

#include <atomic>
#include <cstdint>

namespace app {

// Lockdown is on: the last environment applied was for an assignment that requires it.
inline std::atomic<bool> ASSIGNMENT_LOCKDOWN_ACTIVE{false};
// The export's native save dialog is open; lockdown reinforcement waits while it is.
inline std::atomic<bool> WINDOWS_EXPORT_SAVE_DIALOG_ACTIVE{false};
// The full-screen exit of the current lockdown has been reported.
inline std::atomic<bool> LOCKDOWN_FULLSCREEN_VIOLATION_REPORTED{false};
// Moves on at every assignment session start and close.
inline std::atomic<std::uint64_t> ASSIGNMENT_ENVIRONMENT_EPOCH{0};

}  // namespace app
