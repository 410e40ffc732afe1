#pragma once
// The student application on a shell: its managed states, the setup hook that prepares the
// main window and starts the watcher, the run-event and window-event callbacks, and the
// command dispatcher. Main thread, except where noted.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/async_runtime.h"
#include "app/dispatcher.h"
#include "edu/store/backend.h"
#include "platform/shell/shell.h"
#include "platform/spell/spell_checker.h"

namespace app {

// Ends the program with a message on standard error; for broken invariants only.
[[noreturn]] void fatal(std::string_view message);

class StudentApp {
  public:
    struct Options {
        // Opens the support e-mail link; the desktop's handler by default.
        OpenLink open_link;
        // The built-in support address by default.
        std::optional<std::string> support_email;
        // The backend the session commands call; the built-in origin when none.
        std::optional<edu::BackendClient> backend;
        // Sends the open session's close record when the application is asked to exit; by
        // default the remembered record goes to `backend` while lockdown is on.
        std::function<void(platform::Shell&)> quit_close_record;
    };

    StudentApp();
    explicit StudentApp(Options options);
    // Stops the watcher and waits for command tasks; the shell must still exist.
    ~StudentApp();
    StudentApp(const StudentApp&) = delete;
    StudentApp& operator=(const StudentApp&) = delete;

    // Registers StudentRuntime and an empty BrowserRuntime; before the loop runs.
    void manage_states(platform::Shell& shell);
    // Callbacks bound to this object, for the shell.
    platform::AppHooks hooks();

    void setup(platform::Shell& shell);
    void handle_run_event(platform::Shell& shell, const platform::RunEvent& event);
    void handle_window_event(platform::Shell& shell, std::string_view label,
                             platform::WindowEvent& event);
    bool dispatch_command(platform::Shell& shell, platform::CommandCall& call);

    Dispatcher& dispatcher() { return dispatcher_; }

    // Waits until the thread that shows the main window after setup has queued its window
    // changes and decided on a lockdown reinforcement; those then wait on the main thread.
    // Safe there, since the thread only queues work for it and never waits on it.
    void wait_revealed();

  private:
    Options options_;
    platform::SpellChecker spell_checker_;
    Dispatcher dispatcher_;
    std::optional<CommandContext> context_;
    std::jthread watcher_;
    std::jthread reveal_;
    // Last, so that command tasks end before what they use goes away.
    AsyncRuntime runtime_;
};

}  // namespace app
